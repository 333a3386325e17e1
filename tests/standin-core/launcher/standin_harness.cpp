#include "standin_harness.hpp"

#include <asio.hpp>

#include <array>
#include <fstream>
#include <functional>
#include <thread>

#include "corvent/base/file_io.hpp"
#include "corvent/base/utf.hpp"

namespace standin::testing {
namespace {

using tcp = asio::ip::tcp;

// A missing file reads as empty: the child may not have written it yet.
std::string read_all(const std::filesystem::path& path) {
    return corvent::files::read_file(path).value_or(std::string());
}

// Binary mode keeps line ends as given on Windows. The stream closes on return, so the text is out
// of its buffer before a child is started on the file.
void write_all(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The product's readiness test: the mixed port accepts, and a raw
// "GET /version" with the secret is answered with 200 in the first read.
bool ready(std::uint16_t mixed, std::uint16_t controller, const std::string& secret) {
    asio::io_context io;
    asio::error_code ec;
    tcp::socket probe(io);
    probe.connect({asio::ip::make_address("127.0.0.1"), mixed}, ec);
    if (ec) return false;
    // Accepting was all the mixed port had to show; nothing is sent to it.
    probe.close();
    // "Connection: close" lets the exchange finish when the core closes the connection, instead of
    // using up the 500 ms on each poll.
    const std::string reply = raw_exchange(controller,
                                           "GET /version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(controller) +
                                               "\r\nAuthorization: Bearer " + secret + "\r\nConnection: close\r\n\r\n",
                                           std::chrono::milliseconds(500));
    return reply.starts_with("HTTP/1.1 200");
}

}  // namespace

std::filesystem::path standin_executable() {
    std::string path = STANDIN_CORE_EXECUTABLE;
#ifdef _WIN32
    // Under Wine the build's own paths live on drive Z:.
    if (path.starts_with("/")) path = "Z:" + path;
#endif
    return std::filesystem::path(path);
}

// Binding to port 0 makes the system pick the port. The acceptor closes on return, which frees the
// port for the core but also for anyone else.
std::uint16_t free_loopback_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// Connect, write and read all run on one io_context, so a single limit covers the three together.
// Errors are not reported: a refused connection and a silent peer both give an empty string, and a
// reply cut off by the limit is returned as far as it came.
std::string raw_exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit) {
    struct Reader {
        tcp::socket& socket;
        std::string& out;
        std::array<char, 8192> chunk{};
        void start() {
            socket.async_read_some(asio::buffer(chunk), [this](asio::error_code ec, std::size_t n) {
                // Appended before the error is looked at, so bytes delivered along with an error
                // are kept. At end of stream no new read is started, the context runs out of work
                // and run_for returns early.
                out.append(chunk.data(), n);
                if (!ec) start();
            });
        }
    };
    asio::io_context io;
    tcp::socket socket(io);
    std::string reply;
    Reader reader{socket, reply};
    socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, [&](asio::error_code ec) {
        if (ec) return;
        // The buffer only refers to the request; the caller's string stays alive because run_for
        // blocks until the exchange is over.
        asio::async_write(socket, asio::buffer(request), [&](asio::error_code write_error, std::size_t) {
            if (!write_error) reader.start();
        });
    });
    io.run_for(limit);
    return reply;
}

std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const std::string key = "{" + name + "}";
        // The search resumes behind the inserted value, so a value containing its own placeholder
        // cannot loop. In "port {mixed}" with 8080, the match at 5 is replaced and the search goes
        // on from 9. Placeholders without a value stay as they are.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

std::expected<StandinCore, std::string> StandinCore::start(const std::filesystem::path& work_dir, std::string profile,
                                                           StandinOptions options) {
    // A chosen port is free only until somebody else binds it: when the core
    // could not listen on one of its ports, try again with new ones.
    // The failed attempt's lines are cut from the log again.
    constexpr int kAttempts = 4;
    const auto log_path = work_dir / "runtime.log";
    std::error_code ec;
    auto log_size = std::filesystem::file_size(log_path, ec);
    // No log yet: file_size then returns a huge error value, which must not become the size to cut
    // back to.
    if (ec) log_size = 0;
    for (int attempt = 1;; ++attempt) {
        // The profile is passed with its placeholders intact, so each attempt fills in new ports.
        auto core = start_once(work_dir, profile, options);
        if (core || attempt == kAttempts || core.error().find(kListenFailure) == std::string::npos) return core;
        // The failed child has already ended with its StandinCore inside start_once, so it no
        // longer writes to the file being cut.
        std::filesystem::resize_file(log_path, log_size, ec);
    }
}

std::expected<StandinCore, std::string> StandinCore::start_once(const std::filesystem::path& work_dir,
                                                                const std::string& profile_template,
                                                                const StandinOptions& options) {
    std::filesystem::create_directories(work_dir);
    const auto mixed = free_loopback_port();
    // The first port is free again by now, so the system may hand out the same one twice.
    auto controller = free_loopback_port();
    while (controller == mixed) controller = free_loopback_port();
    const std::string profile = fill(profile_template, {{"mixed", std::to_string(mixed)},
                                                        {"controller", std::to_string(controller)},
                                                        {"secret", kSecret}});
    const auto config = work_dir / "config.yaml";
    write_all(config, profile);

    LaunchOptions launch;
    launch.executable = standin_executable();
    launch.args = options.extra_args;
    launch.args.insert(launch.args.end(), {"-d", corvent::utf::path_to_utf8(work_dir), "-f", corvent::utf::path_to_utf8(config)});
    launch.environment = options.environment;
    launch.output = work_dir / "runtime.log";
    auto child = ChildProcess::start(launch);
    if (!child) return std::unexpected(child.error());
    // From here on core owns the child, and every error return below also ends it.
    StandinCore core(std::move(*child));
    core.work_dir_ = work_dir;
    core.mixed_port_ = mixed;
    core.controller_port_ = controller;
    if (!options.wait_ready) return core;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready(mixed, controller, kSecret)) {
        // The short wait is both the pause between polls and the check for an early exit. The log
        // text goes into the error because start searches it for the listen failure.
        if (core.process_.wait_for(std::chrono::milliseconds(20))) return std::unexpected("exited: " + core.log());
        if (std::chrono::steady_clock::now() > deadline) return std::unexpected("never ready: " + core.log());
    }
    return core;
}

std::string StandinCore::log() const { return read_all(work_dir_ / "runtime.log"); }

std::pair<int, std::string> StandinCore::request(const std::string& method, const std::string& target,
                                                 const std::string& body) const {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kSecret +
                      "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string reply = raw_exchange(controller_port_, raw);
    // "HTTP/1.1 200" is 12 characters long, with the status in the three from index 9. Anything
    // shorter gives status 0, meaning no usable reply.
    if (reply.size() < 12) return {0, ""};
    const int status = std::stoi(reply.substr(9, 3));
    const auto head_end = reply.find("\r\n\r\n");
    return {status, head_end == std::string::npos ? "" : reply.substr(head_end + 4)};
}

std::pair<std::optional<int>, std::string> check_profile(const std::filesystem::path& work_dir,
                                                         const std::string& profile,
                                                         std::vector<std::pair<std::string, std::string>> environment) {
    std::filesystem::create_directories(work_dir);
    const auto config = work_dir / "config.check.yaml";
    const auto log = work_dir / "config.check.log";
    write_all(config, profile);
    // The child appends to its output file, so an earlier check's lines would otherwise show up in
    // this result.
    std::filesystem::remove(log);
    auto child = ChildProcess::start({standin_executable(), {"-t", "-d", corvent::utf::path_to_utf8(work_dir), "-f", corvent::utf::path_to_utf8(config)},
                                      std::move(environment), log});
    if (!child) return {std::nullopt, child.error()};
    // No code with log text means the check was still running after 10 seconds; no code with a
    // start error is the return above. A child still running is killed when it goes out of scope.
    const auto code = child->wait_for(std::chrono::seconds(10));
    return {code, read_all(log)};
}

}  // namespace standin::testing
