#pragma once
// The Claude protection plans kept per subscription source, and "claude_protection.v1.json", the file that follows
// them.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/durable_file.hpp"
#include "corvent/base/json.hpp"
#include "corvent/profile/claude_protection.hpp"

namespace corvent::login {

inline constexpr std::string_view kClaudePlanFile = "claude_protection.v1.json";

// Ordered by key, byte for byte ("home:..." and "source:..." keys).
using ClaudePlanMap = std::map<std::string, profile::ClaudeProtectionPlan, std::less<>>;

// Not enabled, no exits: what a source without a usable plan gets.
profile::ClaudeProtectionPlan disabled_claude_plan();

// One stored plan: "enabled" (false when absent), "primary" and "backup" (text or null, absent allowed); other
// members are ignored.
std::expected<profile::ClaudeProtectionPlan, std::string> stored_plan_from_json(const json::Json& value);

// The file's plans, normalised, without those that fail validation. A missing, unreadable or malformed file
// gives no plans. "version" is read but not checked.
ClaudePlanMap read_claude_plan_file(const std::filesystem::path& path);

// The whole file as written: {"version": 1, "plans": {...}}, plans in key order.
json::Json claude_plan_file_json(const ClaudePlanMap& plans);

// The plan map under its lock. With a path, every change is saved to the file while the lock is held, so the file
// follows the map in the order of the changes; a failed save is ignored (the map keeps the change, the file its
// old content, the next save writes everything). Without a path nothing is ever written.
class ClaudePlanStore {
public:
    // Loads the plans from `path` (never fails).
    explicit ClaudePlanStore(std::optional<std::filesystem::path> path,
                             files::AtomicWriteOps& ops = files::system_write_ops());

    // The isolated-validation instance keeps its plans in memory only.
    void clear_path();
    std::optional<std::filesystem::path> path() const;

    // A copy of the plan stored under exactly this key.
    std::optional<profile::ClaudeProtectionPlan> find(std::string_view key) const;
    ClaudePlanMap plans() const;

    // Adds or replaces the plan (as given) and saves.
    void set_plan(std::string key, profile::ClaudeProtectionPlan plan);
    // The same, file first: the whole map with the plan is written, and only once it is written does the map in
    // memory change. A failed write leaves both as they were and is reported.
    std::expected<void, std::string> save_plan(std::string key, profile::ClaudeProtectionPlan plan);
    // Removes the entry; saves only when there was one.
    void remove(std::string_view key);
    // Removes every entry; saves only when there were some.
    void clear();

private:
    void save_locked() const;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> path_;
    ClaudePlanMap plans_;
    files::AtomicWriteOps& ops_;
};

}  // namespace corvent::login
