/*
 * Keeps protection plans by source key in a map guarded by one mutex and mirrors that map to a
 * JSON file when a path is set. The constructor fills the map from the file, and each change then
 * writes the whole map back. Two kinds of change exist: set_plan(), remove() and clear() alter
 * memory first and ignore a failed write, while save_plan() writes first and reports the failure.
 * Reading is tolerant, so a missing or malformed file simply yields no plans.
 */
#include "corvent/login/claude_plans.hpp"

#include <utility>

#include "corvent/base/atomic_json_file.hpp"

namespace corvent::login {
namespace {

using profile::ClaudeProtectionPlan;

// "version" (unsigned, not checked) and "plans" (an object, absent for none); the entries as written.
std::expected<const json::Json*, std::string> plans_member(const json::Json& file) {
    if (!file.is_object()) return std::unexpected("the plan file is not an object");
    auto version = json::get_optional_u64(file, "version");
    if (!version) return std::unexpected(version.error().message);
    // The result points into `file`, which must outlive it. Null means the member is absent and is
    // not an error.
    const json::Json* plans = json::find_member(file, "plans");
    if (plans != nullptr && !plans->is_object()) return std::unexpected("plans: not an object");
    return plans;
}

}  // namespace

ClaudeProtectionPlan disabled_claude_plan() { return ClaudeProtectionPlan{false, std::nullopt, std::nullopt}; }

std::expected<ClaudeProtectionPlan, std::string> stored_plan_from_json(const json::Json& value) {
    // The profile library's reader wants "enabled"; a stored plan without it is a disabled one.
    auto read = [](const json::Json& plan) -> std::expected<ClaudeProtectionPlan, std::string> {
        auto parsed = profile::plan_from_json(plan);
        if (!parsed) return std::unexpected(parsed.error().message);
        return std::move(*parsed);
    };
    // A value that is not an object also goes straight to the reader, so that the error comes from
    // there; adding a member below needs an object.
    if (!value.is_object() || json::find_member(value, "enabled") != nullptr) return read(value);
    json::Json completed = value;
    completed["enabled"] = false;
    return read(completed);
}

ClaudePlanMap read_claude_plan_file(const std::filesystem::path& path) {
    auto file = files::read_json_text_file(path);
    if (!file) return {};
    auto plans = plans_member(*file);
    if (!plans || *plans == nullptr) return {};

    // A plan of the wrong shape makes the whole file malformed; a well-formed plan that fails validation is
    // only left out.
    ClaudePlanMap read;
    for (const auto& [key, value] : (*plans)->items()) {
        auto plan = stored_plan_from_json(value);
        if (!plan) return {};
        // Validation sees the normalized plan, which is also the one kept. With three well-formed
        // plans of which one fails validate(), two are loaded; if one of the three has the wrong
        // shape, none is.
        ClaudeProtectionPlan normalized = plan->normalized();
        if (!normalized.validate()) continue;
        read.insert_or_assign(key, std::move(normalized));
    }
    return read;
}

// An empty map still writes "plans" as an empty object, which reads back as no plans.
json::Json claude_plan_file_json(const ClaudePlanMap& plans) {
    json::Json file = json::Json::object();
    file["version"] = 1;
    json::Json entries = json::Json::object();
    for (const auto& [key, plan] : plans) entries[key] = profile::to_json(plan);
    file["plans"] = std::move(entries);
    return file;
}

ClaudePlanStore::ClaudePlanStore(std::optional<std::filesystem::path> path, files::AtomicWriteOps& ops)
    : path_(std::move(path)), ops_(ops) {
    // Without a path the store starts empty and lives in memory only.
    if (path_) plans_ = read_claude_plan_file(*path_);
}

// The plans in memory and the file on disk both stay; later changes just stop being written.
void ClaudePlanStore::clear_path() {
    std::lock_guard lock(mutex_);
    path_.reset();
}

std::optional<std::filesystem::path> ClaudePlanStore::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

// Returns a copy, so the caller can use the plan after the lock is gone and later changes do not
// reach it.
std::optional<ClaudeProtectionPlan> ClaudePlanStore::find(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto found = plans_.find(key);
    if (found == plans_.end()) return std::nullopt;
    return found->second;
}

ClaudePlanMap ClaudePlanStore::plans() const {
    std::lock_guard lock(mutex_);
    return plans_;
}

void ClaudePlanStore::set_plan(std::string key, ClaudeProtectionPlan plan) {
    std::lock_guard lock(mutex_);
    plans_.insert_or_assign(std::move(key), std::move(plan));
    save_locked();
}

void ClaudePlanStore::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto found = plans_.find(key);
    // An unknown key changes nothing, so the file is not rewritten.
    if (found == plans_.end()) return;
    plans_.erase(found);
    save_locked();
}

void ClaudePlanStore::clear() {
    std::lock_guard lock(mutex_);
    if (plans_.empty()) return;
    plans_.clear();
    save_locked();
}

std::expected<void, std::string> ClaudePlanStore::save_plan(std::string key, ClaudeProtectionPlan plan) {
    std::lock_guard lock(mutex_);
    // The change is made on a copy that replaces plans_ only after the write succeeded, so a
    // failure leaves the plans in memory as they were. Without a path there is nothing to write
    // and the call succeeds.
    ClaudePlanMap updated = plans_;
    updated.insert_or_assign(std::move(key), std::move(plan));
    if (path_) {
        if (auto written = files::write_json_file_atomic(*path_, claude_plan_file_json(updated), ops_); !written) {
            return std::unexpected(written.error().message);
        }
    }
    plans_ = std::move(updated);
    return {};
}

// The caller must already hold mutex_, as set_plan(), remove() and clear() do; it is not taken
// here.
void ClaudePlanStore::save_locked() const {
    if (!path_) return;
    // A failure leaves the file as it was; the next save writes the whole map again.
    (void)files::write_json_file_atomic(*path_, claude_plan_file_json(plans_), ops_);
}

}  // namespace corvent::login
