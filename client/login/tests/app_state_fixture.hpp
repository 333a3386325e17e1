#pragma once
// Data folders for the account-state tests, written file by file as the client leaves them, and the account state
// built over them with scripted services. The secrets go through the real data protection under Windows (Wine)
// and through the test protector natively, where it stands for DPAPI.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/auth/testing/scripted_auth_backend.hpp"
#include "corvent/base/json.hpp"
#include "corvent/http/testing/scripted_transport.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/testing/scripted_subscription_fetcher.hpp"
#include "corvent/runtime/testing/test_data_protector.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::login::test {

namespace fs = std::filesystem;

inline runtime::DataProtector& machine_protector() {
#ifdef _WIN32
    return runtime::system_data_protector();
#else
    static runtime::testing::TestDataProtector protector;
    return protector;
#endif
}

// Counts the blobs unprotected, so a test can tell a poll that decrypted from one that did not.
class CountingProtector final : public runtime::DataProtector {
public:
    std::expected<secret::SecretBytes, OsError> protect(std::span<const std::uint8_t> value) override {
        return machine_protector().protect(value);
    }
    std::expected<secret::SecretBytes, OsError> unprotect(std::span<const std::uint8_t> blob) override {
        ++unprotected_;
        return machine_protector().unprotect(blob);
    }
    int unprotected() const { return unprotected_; }

private:
    std::atomic<int> unprotected_{0};
};

inline void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    corvent::testing::write_text(path, text);
}

// Dates the file or folder `age` back; true when that worked.
bool make_older(const fs::path& path, std::chrono::minutes age);

inline void write_json(const fs::path& path, const json::Json& value) { write_file(path, *json::dump_pretty(value)); }

// A subscription with `notices` provider notices ahead of `servers` servers, a "Pick" group over the servers and,
// when asked, a "Claude" group over the first two.
std::string profile_yaml(int servers, int notices = 0, bool claude_group = false);

// The data folder of a client, with writers for each file the profile store and the plan file keep.
class DataFolder {
public:
    const fs::path& path() const { return dir_.path(); }
    fs::path profiles() const { return dir_ / "profiles"; }
    fs::path generation(std::string_view id) const { return profiles() / "generations" / std::string(id); }

    void write_pointer_text(std::string_view text) const { write_file(profiles() / "current.json", text); }
    void write_pointer(std::string_view generation) const {
        write_json(profiles() / "current.json", CurrentPointer{std::string(generation)}.to_json());
    }
    void write_metadata(std::string_view folder, const ProfileMetadata& metadata) const {
        write_json(generation(folder) / "metadata.json", metadata.to_json());
    }
    void write_profile_text(std::string_view folder, std::string_view text) const {
        write_file(generation(folder) / "mihomo.yaml", text);
    }
    // Metadata, text and pointer of a generation as a commit leaves them.
    void commit(std::string_view id, std::string_view text, std::uint64_t node_count,
                std::string_view display_name = "Alice", std::string_view profile_name = "Sub") const;
    void write_account_only(const AccountOnlyMetadata& record) const {
        write_json(profiles() / "account_only.json", record.to_json());
    }
    void write_plan_file(std::string_view text) const { write_file(dir_ / "claude_protection.v1.json", text); }

private:
    corvent::testing::TempDir dir_;
};

struct Services {
    std::shared_ptr<auth::testing::ScriptedAuthBackend> auth = std::make_shared<auth::testing::ScriptedAuthBackend>();
    std::shared_ptr<testing::ScriptedSubscriptionFetcher> fetcher =
        std::make_shared<testing::ScriptedSubscriptionFetcher>();
    std::shared_ptr<CountingProtector> protector = std::make_shared<CountingProtector>();
    // What the account HTTP client sends through: nothing unless a test scripts it.
    std::shared_ptr<http::testing::ScriptedTransport> transport = std::make_shared<http::testing::ScriptedTransport>();

    std::expected<std::shared_ptr<AppState>, AppStateError> create(const fs::path& data_folder) const;
};

// Builds the state; fails the test (and returns null) when it cannot be built.
std::shared_ptr<AppState> build_state(const DataFolder& folder, const Services& services = {});

}  // namespace corvent::login::test
