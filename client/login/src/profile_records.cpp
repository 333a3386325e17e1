#include <utility>

#include "corvent/login/profile_store.hpp"

namespace corvent::login {
namespace {

template <typename T>
std::expected<T, std::string> failed(const json::JsonError& error) {
    return std::unexpected(error.message);
}

json::Json usage_json(const std::optional<auth::SubscriptionUsage>& usage) {
    return usage ? json::Json(usage->to_json()) : json::Json(nullptr);
}

// Absent or null: no usage.
std::expected<std::optional<auth::SubscriptionUsage>, std::string> read_usage(const json::Json& object) {
    const json::Json* found = json::find_member(object, "usage");
    if (found == nullptr || found->is_null()) return std::optional<auth::SubscriptionUsage>{};
    auto usage = auth::SubscriptionUsage::from_json(*found);
    if (!usage) return std::unexpected("usage: " + usage.error());
    return std::optional<auth::SubscriptionUsage>{std::move(*usage)};
}

}  // namespace

json::Json CurrentPointer::to_json() const {
    json::Json out = json::Json::object();
    out["generation"] = generation;
    return out;
}

std::expected<CurrentPointer, std::string> CurrentPointer::from_json(const json::Json& value) {
    auto generation = json::get_string(value, "generation");
    if (!generation) return failed<CurrentPointer>(generation.error());
    return CurrentPointer{std::move(*generation)};
}

json::Json ProfileMetadata::to_json() const {
    json::Json out = json::Json::object();
    out["generation"] = generation;
    out["displayName"] = display_name;
    out["profileName"] = profile_name;
    out["nodeCount"] = node_count;
    out["usage"] = usage_json(usage);
    return out;
}

std::expected<ProfileMetadata, std::string> ProfileMetadata::from_json(const json::Json& value) {
    auto generation = json::get_string(value, "generation");
    if (!generation) return failed<ProfileMetadata>(generation.error());
    auto display_name = json::get_string(value, "displayName");
    if (!display_name) return failed<ProfileMetadata>(display_name.error());
    auto profile_name = json::get_string(value, "profileName");
    if (!profile_name) return failed<ProfileMetadata>(profile_name.error());
    auto node_count = json::get_u64(value, "nodeCount");
    if (!node_count) return failed<ProfileMetadata>(node_count.error());
    auto usage = read_usage(value);
    if (!usage) return std::unexpected(usage.error());
    return ProfileMetadata{std::move(*generation), std::move(*display_name), std::move(*profile_name), *node_count,
                           std::move(*usage)};
}

json::Json AccountOnlyMetadata::to_json() const {
    json::Json out = json::Json::object();
    out["displayName"] = display_name;
    out["profileName"] = profile_name;
    out["usage"] = usage_json(usage);
    return out;
}

std::expected<AccountOnlyMetadata, std::string> AccountOnlyMetadata::from_json(const json::Json& value) {
    auto display_name = json::get_string(value, "displayName");
    if (!display_name) return failed<AccountOnlyMetadata>(display_name.error());
    auto profile_name = json::get_string(value, "profileName");
    if (!profile_name) return failed<AccountOnlyMetadata>(profile_name.error());
    auto usage = read_usage(value);
    if (!usage) return std::unexpected(usage.error());
    return AccountOnlyMetadata{std::move(*display_name), std::move(*profile_name), std::move(*usage)};
}

}  // namespace corvent::login
