#pragma once
// The profile the client connects with, kept as complete generations under "profiles" with a one-line pointer
// to the one in use, or an account-only record for an account without proxies.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "corvent/auth/subscription_usage.hpp"
#include "corvent/base/atomic_json_file.hpp"
#include "corvent/base/json.hpp"
#include "corvent/login/login_error.hpp"
#include "corvent/login/profile_summary.hpp"

namespace corvent::login {

// "current.json": the generation in use.
struct CurrentPointer {
    std::string generation;

    json::Json to_json() const;
    static std::expected<CurrentPointer, std::string> from_json(const json::Json& value);
    friend bool operator==(const CurrentPointer&, const CurrentPointer&) = default;
};

// "metadata.json" of a generation.
struct ProfileMetadata {
    std::string generation;
    std::string display_name;
    std::string profile_name;
    std::uint64_t node_count = 0;
    std::optional<auth::SubscriptionUsage> usage;  // written as null when absent

    json::Json to_json() const;
    static std::expected<ProfileMetadata, std::string> from_json(const json::Json& value);
    friend bool operator==(const ProfileMetadata&, const ProfileMetadata&) = default;
};

// "account_only.json": a signed-in account whose subscription offers no proxies.
struct AccountOnlyMetadata {
    std::string display_name;
    std::string profile_name;
    std::optional<auth::SubscriptionUsage> usage;  // written as null when absent

    json::Json to_json() const;
    static std::expected<AccountOnlyMetadata, std::string> from_json(const json::Json& value);
    friend bool operator==(const AccountOnlyMetadata&, const AccountOnlyMetadata&) = default;
};

// The store's three writes; every failure is LoginError::Kind::Storage, with the cause dropped. Callers
// serialise writes (one account operation at a time); readers may run at any time.
class ProfileStore {
public:
    virtual ~ProfileStore() = default;
    // The generation id is the metadata's `generation`.
    virtual std::expected<void, LoginError> commit_generation(std::string_view profile_text,
                                                              const ProfileMetadata& metadata) = 0;
    virtual std::expected<void, LoginError> save_account_only(const AccountOnlyMetadata& record) = 0;
    virtual std::expected<void, LoginError> clear() = 0;
};

// A generation id as readers accept it: 1 to 64 characters, each an ASCII letter, digit or "-".
bool is_valid_generation_id(std::string_view generation);

// The file names under the store's folder.
inline constexpr std::string_view kCurrentPointerFile = "current.json";
inline constexpr std::string_view kAccountOnlyFile = "account_only.json";
inline constexpr std::string_view kGenerationsFolder = "generations";
inline constexpr std::string_view kStagingPrefix = ".staging-";
inline constexpr std::string_view kProfileTextFile = "mihomo.yaml";
inline constexpr std::string_view kMetadataFile = "metadata.json";

class FileProfileStore final : public ProfileStore {
public:
    using FileClock = std::function<std::filesystem::file_time_type()>;
    // Left-over folders younger than this may belong to a commit still running in another instance that
    // shares the folder.
    static constexpr std::chrono::minutes kStaleAfter{10};

    // `clock` (the file system's clock when empty) dates the clean-up after each commit.
    explicit FileProfileStore(std::filesystem::path folder, files::AtomicWriteOps& ops = files::system_write_ops(),
                              FileClock clock = {});

    const std::filesystem::path& folder() const { return folder_; }

    std::expected<void, LoginError> commit_generation(std::string_view profile_text,
                                                      const ProfileMetadata& metadata) override;
    // Writes the record, then removes the pointer; when the pointer stays, the record is taken away again.
    std::expected<void, LoginError> save_account_only(const AccountOnlyMetadata& record) override;
    // Removes the pointer and the account-only record, then (best effort) every generation and staging folder.
    std::expected<void, LoginError> clear() override;

    // Best effort: removes staging folders and generation folders other than the one in use when nothing in
    // them was written for kStaleAfter before `now`. Called once at start-up.
    void sweep_stale(std::filesystem::file_time_type now) const;

private:
    void sweep(const std::set<std::string>& keep, std::filesystem::file_time_type now) const;

    std::filesystem::path folder_;
    files::AtomicWriteOps& ops_;
    FileClock clock_;
};

}  // namespace corvent::login
