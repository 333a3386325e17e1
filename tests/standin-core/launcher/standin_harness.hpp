#pragma once
// Runs the stand-in core for a test: profile written into a work folder,
// process started with "-d" and "-f", readiness awaited the way the product
// awaits it, everything ended with the harness.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin_process.hpp"

namespace standin::testing {

// The stand-in executable, from the build.
std::filesystem::path standin_executable();

// A port that was free on 127.0.0.1 a moment ago.
std::uint16_t free_loopback_port();

// One request written as it is; the reply read until the peer closes or
// `limit` passes.
std::string raw_exchange(std::uint16_t port, const std::string& request,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

struct StandinOptions {
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> extra_args;  // put before "-d"
    bool wait_ready = true;
};

class StandinCore {
public:
    // `profile` may use "{mixed}", "{controller}" and "{secret}"; they are
    // filled with two free ports and the secret "test-secret".
    static std::expected<StandinCore, std::string> start(const std::filesystem::path& work_dir, std::string profile,
                                                         StandinOptions options = {});

    std::uint16_t mixed_port() const { return mixed_port_; }
    std::uint16_t controller_port() const { return controller_port_; }
    static constexpr const char* kSecret = "test-secret";
    const std::filesystem::path& work_dir() const { return work_dir_; }

    // Everything the core wrote so far.
    std::string log() const;
    // A controller request with the secret; gives status and body.
    std::pair<int, std::string> request(const std::string& method, const std::string& target,
                                        const std::string& body = "") const;
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit) { return process_.wait_for(limit); }

private:
    // What the core logs when it cannot listen on one of its ports.
    static constexpr const char* kListenFailure = "listen tcp 127.0.0.1:";
    static std::expected<StandinCore, std::string> start_once(const std::filesystem::path& work_dir,
                                                              const std::string& profile_template,
                                                              const StandinOptions& options);
    StandinCore(ChildProcess process) : process_(std::move(process)) {}
    ChildProcess process_;
    std::filesystem::path work_dir_;
    std::uint16_t mixed_port_ = 0;
    std::uint16_t controller_port_ = 0;
};

// Runs "-t -d <dir> -f <dir>/config.check.yaml" and gives the exit code and output.
std::pair<std::optional<int>, std::string> check_profile(const std::filesystem::path& work_dir,
                                                         const std::string& profile,
                                                         std::vector<std::pair<std::string, std::string>> environment = {});

// Replaces every "{name}" in text.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace standin::testing
