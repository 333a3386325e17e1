// A test program: the client's account and panel commands over a real data folder, driven by JSON lines on
// standard input. The panel and the subscription servers are the test deployment's (the stand-in operator servers);
// the secrets go through the system's data protection under Windows and through the test protector elsewhere.
#include <iostream>
#include <string>

#include "corvent/auth/deployment.hpp"
#include "corvent/auth/discovery_config.hpp"
#include "corvent/auth/panel_auth_client.hpp"
#include "corvent/kxboard_service/kx_commands.hpp"
#include "corvent/login/fetcher.hpp"
#include "corvent/pay_window/testing/https_handler_override.hpp"
#include "corvent/pay_window/testing/recording_url_opener.hpp"
#include "corvent/runtime/data_protector.hpp"
#include "corvent/runtime/testing/test_data_protector.hpp"
#include "host.hpp"

namespace {

using namespace corvent;

std::shared_ptr<runtime::DataProtector> machine_protector() {
#ifdef _WIN32
    // The system's protector lives as long as the process.
    return std::shared_ptr<runtime::DataProtector>(std::shared_ptr<void>(), &runtime::system_data_protector());
#else
    return std::make_shared<runtime::testing::TestDataProtector>();
#endif
}

// This host runs no connection, so there is never one to stop.
class NoConnection final : public login::SessionDisconnect {
public:
    std::expected<void, runtime::EventKind> disconnect() override { return {}; }
};

class PrintedProgress final : public login::LoginProgressSink {
public:
    explicit PrintedProgress(signin_host::LineWriter& out) : out_(out) {}
    bool emit_to_main(std::string_view event, const json::Json& payload) override {
        out_.write(json::Json{{"event", event}, {"payload", payload}});
        return true;
    }

private:
    signin_host::LineWriter& out_;
};

std::expected<std::shared_ptr<login::AppState>, std::string> build_state(const signin_host::HostOptions& options) {
    const auto resources = options.resource_folder;
    auto state = login::AppState::create(
        options.data_folder, machine_protector(),
        [resources]() -> std::expected<std::shared_ptr<auth::AuthBackend>, std::string> {
            auto client = auth::PanelAuthClient::create(auth::builtin_discovery_config(), http::make_http_client,
                                                        resources);
            if (!client) return std::unexpected(client.error().display());
            return std::shared_ptr<auth::AuthBackend>(*std::move(client));
        },
        [resources]() {
            // Subscription servers are trusted as the test deployment's operator is: through the test CA alone.
            return login::make_subscription_fetcher(resources, [](http::ClientOptions options) {
                options.ca_pem = std::string(auth::operator_deployment().ca_pem);
                return http::make_http_client(std::move(options));
            });
        });
    if (!state) return std::unexpected(state.error().display());
    if (options.core_check) (*state)->set_core_check(*options.core_check);
    return *std::move(state);
}

// Where pay_window_open hands its URL. With --url-record: under Windows the real shell hand-off with the https
// handler pointed at the URL recorder while the host runs; elsewhere a file writer standing for the browser.
struct HostOpener {
#ifdef _WIN32
    std::unique_ptr<pay_window::testing::HttpsHandlerOverride> handler;
#else
    std::unique_ptr<pay_window::testing::FileUrlOpener> file;
#endif
    pay_window::UrlOpener* opener = &pay_window::system_url_opener();
};

HostOpener url_opener(const signin_host::HostOptions& options) {
    HostOpener opener;
    if (options.url_record.empty()) return opener;
#ifdef _WIN32
    opener.handler = std::make_unique<pay_window::testing::HttpsHandlerOverride>(
        pay_window::testing::recorder_command(CORVENT_URL_RECORDER, options.url_record));
#else
    opener.file = std::make_unique<pay_window::testing::FileUrlOpener>(options.url_record);
    opener.opener = opener.file.get();
#endif
    return opener;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = signin_host::parse_host_options(argc, argv);
    if (!options) {
        std::cerr << "signin-host: " << options.error() << '\n';
        return 2;
    }
    auto state = build_state(*options);
    if (!state) {
        std::cerr << "signin-host: " << state.error() << '\n';
        return 1;
    }
    signin_host::LineWriter out(std::cout, R"({"error":"unprintable line"})");
    PrintedProgress progress(out);
    NoConnection no_connection;
    auto commands = signin_host::account_commands(**state, progress, no_connection);
    const auto panel = panel::PanelAccess::of(**state, panel::product_panel_route());
    auto opener = url_opener(*options);
    signin_host::add_panel_commands(commands, panel, *opener.opener);
    const auto kx = kxboard::KxAccess::of(**state, panel::product_panel_route(), runtime::steady_clock_source());
    for (auto& [name, command] : kxboard::kx_command_table(kx)) commands[name] = std::move(command);
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        out.write(signin_host::run_line(commands, line));
    }
    return 0;
}
