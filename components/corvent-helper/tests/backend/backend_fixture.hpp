/*
 * Builds a CoreBackend whose engine calls go to a scripted platform, so a test decides beforehand
 * how each engine step ends. A test adjusts platform_ or update_result_, calls make(), and then
 * drives the back end it returns. The back end's files go into a folder named after the running
 * test. The platform is shared between fixture and back end, which lets a test queue results and
 * read recorded calls while the back end is in use.
 */
#pragma once
// A back end over the scripted engine platform, in a run folder of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "corvent/base/file_tree.hpp"
#include "corvent/helper/core_backend.hpp"
#include "corvent/runtime/testing/fake_platform.hpp"

namespace corvent::helper::testing {

// A client profile as the client renders it, with a node credential that
// must never reach the log.
inline constexpr std::string_view kNodePassword = "hunter2-node-password";
inline const std::string kClientProfile =
    "mixed-port: 7890\n"
    "external-controller: 0.0.0.0:9090\n"
    "proxies: [{name: a, type: ss, server: 192.0.2.10, port: 8388, cipher: aes-128-gcm, password: " +
    std::string(kNodePassword) +
    "}]\n"
    "proxy-groups: [{name: g, type: select, proxies: [a]}]\n"
    "dns: {enable: true, nameserver: [223.5.5.5]}\n"
    "rules: [\"MATCH,g\"]\n";

// Works only inside a running test, because the suite and test names become part of the folder
// name. Anything an aborted earlier run left under that name is removed first.
inline std::filesystem::path fresh_folder(std::string_view what) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto folder = std::filesystem::temp_directory_path() /
                  (std::string(what) + "-" + test->test_suite_name() + "-" + test->name());
    (void)corvent::files::remove_tree(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FakeEngineBackend : public ::testing::Test {
protected:
    void SetUp() override { run_ = fresh_folder("helper-backend"); }
    void TearDown() override {
        // The back end goes before its folder, so nothing it owns is still using the files when
        // they are deleted.
        backend_.reset();
        (void)corvent::files::remove_tree(run_);
    }

    // The back end, with an optional recovery left by an earlier run.
    CoreBackend& make(std::optional<std::string> initial_recovery = std::nullopt) {
        CoreBackendParts parts;
        parts.platform = platform_;
        parts.initial_recovery = std::move(initial_recovery);
        parts.profile = ProfileSettings{"0b6a3f7e-2c1d-4e5f-8a9b-0c1d2e3f4a5b", 28001, 28002};
        parts.runtime_profile_path = profile_path();
        parts.update_target = SelfUpdateTarget{run_.parent_path(), "C:\\client\\tolvane.exe", "quendara"};
        // Reads update_result_ when the update is called, so a test may change the answer after
        // make().
        parts.self_update = [this](const SelfUpdateTarget&) { return update_result_; };
        parts.updated_flag = &updated_;
        auto built = CoreBackend::build(std::move(parts));
        EXPECT_TRUE(built.has_value());
        // A second make() in the same test destroys the back end before it, and references to that
        // one become invalid.
        backend_ = std::move(*built);
        return *backend_;
    }

    std::filesystem::path profile_path() const { return run_ / "config.yaml"; }
    std::filesystem::path log_path() const { return run_ / "helper.log"; }
    void leave_profile() const { std::ofstream(profile_path()) << "left: over\n"; }

    std::shared_ptr<runtime::testing::FakePlatform> platform_ = std::make_shared<runtime::testing::FakePlatform>();
    std::expected<std::uint64_t, SelfUpdateFailure> update_result_{7};
    std::atomic<bool> updated_{false};
    std::filesystem::path run_;
    std::unique_ptr<CoreBackend> backend_;
};

}  // namespace corvent::helper::testing
