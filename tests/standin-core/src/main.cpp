// A stand-in for the proxy core, for tests only: the same command line,
// profile keys, log lines, mixed port and controller routes the product
// relies on, reaching nothing but loopback.
#include <asio.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "command_line.hpp"
#include "corvent/base/file_io.hpp"
#include "config_loader.hpp"
#include "controller_server.hpp"
#include "log.hpp"
#include "mixed_listener.hpp"
#include "runtime.hpp"
#include "tun_marker.hpp"

namespace standin {

// _Exit runs no destructors or exit handlers and need not flush the streams, so buffered output is
// flushed first. Code that must run before the process ends has to come before this call.
[[noreturn]] void exit_now(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

namespace {

std::string argv_text(const std::vector<std::string>& args) {
    const auto dumped = corvent::json::dump_compact(corvent::json::Json(args));
    return dumped ? *dumped : "[]";
}

// Opens a listening socket on loopback. Once a step has set ec the later ones are skipped, so the
// message names the first failure. With port 0 the system picks a free port, which is why run
// reads the port back from the socket.
std::expected<tcp::acceptor, std::string> listen_loopback(asio::io_context& io, std::uint16_t port) {
    tcp::acceptor acceptor(io);
    asio::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
    // Lets a restarted core bind a port whose old connections are still winding down. It is left
    // out on Windows, where the same option would let two sockets share a port.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("listen tcp 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    return acceptor;
}

// Loads the profile and reports the result without opening a port. The verdict goes to standard
// output, and the return value becomes the exit code.
int check(const Options& options) {
    Hooks hooks;
    apply_environment_hooks(hooks);
    const auto work_dir = std::filesystem::absolute(utf8_path(options.work_dir));
    const auto text = corvent::files::read_file(utf8_path(options.config));
    // Starts out as the error for an unreadable file and is replaced only when there is text to
    // load.
    std::expected<Config, std::string> config = std::unexpected("open " + options.config + ": no such file");
    if (text) config = load_config(*text, LoadContext{work_dir, safe_paths_from_environment()});
    // The environment hooks are kept apart from the profile's because a profile that fails to load
    // has none. The hang is tested before the error, so an invalid profile hangs too if the
    // environment asks for it.
    if ((config && config->hooks.check_hang) || hooks.check_hang) {
        // A check that never answers; it still ends by itself.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 1;
    }
    if (!config) {
        Log::error(config.error());
        std::printf("configuration file %s test failed\n", options.config.c_str());
        return 1;
    }
    std::printf("configuration file %s test is successful\n", options.config.c_str());
    return 0;
}

// Goes through the whole start in order: profile, hooks, adapter announcement, delay, ports, then
// the event loop. A failure before the loop logs a fatal line and returns 1.
int run(const Options& options, const std::vector<std::string>& args) {
    const auto safe_paths = environment_value("SAFE_PATHS");
    Log::info("stand-in core argv=" + argv_text(args) + " SAFE_PATHS=" + (safe_paths ? "set" : "unset"));
    const auto work_dir = std::filesystem::absolute(utf8_path(options.work_dir));
    std::error_code ignored;
    std::filesystem::create_directories(work_dir, ignored);

    const auto text = corvent::files::read_file(utf8_path(options.config));
    if (!text) {
        Log::fatal("Parse config error: open " + options.config + ": no such file");
        return 1;
    }
    auto config = load_config(*text, LoadContext{work_dir, safe_paths_from_environment()});
    if (!config) {
        Log::fatal("Parse config error: " + config.error());
        return 1;
    }
    // Has to come before the first use of a hook below, or the environment would not override the
    // profile. Lines logged earlier in this function were written at the default level, not the
    // profile's.
    apply_environment_hooks(config->hooks);
    Log::set_level(config->log_level);
    // Announced at once, so that a test finds a slow core while it starts.
    if (config->tun_enabled && config->hooks.tun_adapter) announce_tun_adapter(work_dir);
    if (config->tun_enabled && !config->hooks.tun_adapter) {
        Log::warning("tun.enable is set, but no adapter is announced");
    }
    if (config->hooks.start_delay_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(config->hooks.start_delay_ms));
    }

    // The policy and both ports are taken from the config here because it is moved into the
    // Runtime just below.
    const AddressPolicy policy(config->hosts);
    asio::io_context io;
    const auto mixed_port = config->mixed_port;
    const auto controller_port = config->controller_port;
    Runtime runtime(std::move(*config), policy);
    runtime.argv = args;
    runtime.safe_paths = safe_paths;
    runtime.work_dir = options.work_dir;
    runtime.config_path = options.config;

    std::optional<tcp::acceptor> mixed;
    if (mixed_port) {
        auto acceptor = listen_loopback(io, *mixed_port);
        if (!acceptor) {
            Log::fatal("Start Mixed(http+socks) server error: " + acceptor.error());
            return 1;
        }
        mixed = std::move(*acceptor);
        runtime.mixed_port = mixed->local_endpoint().port();
    }
    std::optional<tcp::acceptor> controller;
    // The hook leaves the controller out even when the profile gives it a port; the mixed port is
    // not affected.
    if (controller_port && !runtime.hooks.no_controller) {
        auto acceptor = listen_loopback(io, *controller_port);
        if (!acceptor) {
            Log::fatal("External controller listen error: " + acceptor.error());
            return 1;
        }
        controller = std::move(*acceptor);
        runtime.controller_port = controller->local_endpoint().port();
    }
    // Both ports are open before either line is logged, so a reader who sees one can already
    // connect, and a start that fails on the second port logs no listening line. The numbers are
    // the bound ports, also when 0 was configured.
    if (mixed) Log::info("Mixed(http+socks) proxy listening at: 127.0.0.1:" + std::to_string(runtime.mixed_port));
    if (controller) Log::info("RESTful API listening at: 127.0.0.1:" + std::to_string(runtime.controller_port));

    // These coroutines make no progress until io.run() below. They refer to runtime, so it has to
    // outlive the loop.
    if (mixed) asio::co_spawn(io, run_mixed_listener(std::move(*mixed), runtime), asio::detached);
    if (controller) asio::co_spawn(io, run_controller(std::move(*controller), runtime), asio::detached);
    asio::co_spawn(io, runtime.providers.load_all(), asio::detached);

    // Declared outside the if because destroying the timer would cancel the wait before the loop
    // starts.
    asio::steady_timer exit_timer(io);
    if (runtime.hooks.exit_after_ms) {
        exit_timer.expires_after(std::chrono::milliseconds(*runtime.hooks.exit_after_ms));
        exit_timer.async_wait([&runtime](const asio::error_code& ec) {
            // A cancelled wait also calls the handler, with an error set; that must not end the
            // process.
            if (ec) return;
            Log::info("exiting as configured with code " + std::to_string(runtime.hooks.exit_code));
            exit_now(runtime.hooks.exit_code);
        });
    }
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // A stop by SIGINT or SIGTERM counts as a normal end with code 0, whatever exit code the hooks
    // hold.
    signals.async_wait([](const asio::error_code& ec, int) {
        if (ec) return;
        Log::info("stand-in core stopping");
        exit_now(0);
    });
    io.run();
    return 0;
}

}  // namespace
}  // namespace standin

int main(int argc, char** argv) {
    using namespace standin;
    const auto args = process_arguments(argc, argv);
    const auto options = parse_command_line(args);
    if (!options) {
        std::fprintf(stderr, "%s\nusage: mihomo [-v] [-t] -d <dir> -f <file>\n", options.error().c_str());
        return 2;
    }
    switch (options->action) {
        case Options::Action::Version:
            std::printf("Mihomo Meta standin-1.0 (test stand-in)\n");
            return 0;
        case Options::Action::Check:
            // exit_now does not return, so control cannot fall into the next case. The same call
            // ends a run that failed to start, with 1 as its code.
            exit_now(check(*options));
        case Options::Action::Run:
            exit_now(run(*options, args));
    }
    return 0;
}
