// A test program: the client's UI-bundle manager over a bundles root named on the command line, with the test
// build's bundle key and the test deployment (the stand-in operator servers), driven by JSON lines on standard
// input: the page's bundle commands, "restore-ui", "asset", "extract" and "sync". Its watchdogs and, with --remote,
// its sync task run on the real clock as in the client; the shell's events and reloads are printed as lines.
#include <iostream>
#include <string>
#include <thread>

#include "corvent/auth/deployment.hpp"
#include "corvent/bundle/bundle_watchdogs.hpp"
#include "corvent/bundle/operator_gateway.hpp"
#include "host.hpp"
#ifndef _WIN32
#include "portable_files.hpp"
#endif

namespace {

using namespace corvent;

bundle::BundleFiles& host_files() {
#ifdef _WIN32
    return bundle::system_bundle_files();
#else
    return bundle_host::portable_bundle_files();
#endif
}


}  // namespace

int main(int argc, char** argv) {
    auto options = bundle_host::parse_host_options(argc, argv);
    if (!options) {
        std::cerr << "bundle-host: " << options.error() << '\n';
        return 2;
    }
    bundle_host::LineWriter out(std::cout, R"({"ok":false,"error":"unprintable line"})");
    bundle_host::PrintingShell shell(out);
    auto manager = bundle::BundleManager::create(
        bundle::BundleOptions{options->root, options->install, options->remote,
                              std::string(auth::operator_deployment().download_host)},
        {update::TrustedKey{std::string(update::kUiBundleKeyId), CORVENT_TEST_BUNDLE_PUBLIC_KEY}}, host_files(),
        runtime::steady_clock_source());
    std::shared_ptr<http::HttpTransport> packages = bundle::make_bundle_package_client();
    bundle::RemoteContext context{*manager, bundle::operator_bundle_gateway(), *packages, shell};
    const auto commands = bundle_host::bundle_commands(context);
    {
        const bool background = options->background;
        std::jthread ready([&](std::stop_token stop) {
            bundle::bundle_ready_timeout_task(*manager, shell, background, stop);
        });
        std::jthread health([&](std::stop_token stop) { bundle::bundle_health_monitor(*manager, shell, stop); });
        std::jthread sync([&](std::stop_token stop) { bundle::bundle_sync_task(context, stop); });
        for (std::string line; std::getline(std::cin, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            out.write(bundle_host::run_line(commands, line));
        }
    }  // the tasks stop and are joined here
    return 0;
}
