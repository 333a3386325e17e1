// Usage figures of a project configuration: read from the document, a sign-in reply and the
// "subscription-userinfo" header, and merged.
#include <array>
#include <limits>

#include "corvent/auth/project_config.hpp"
#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "project_fields.hpp"

namespace corvent::auth {
namespace {

// Explicit zeros look the same as missing figures, so a record of zeros without an expiry counts
// as empty.
bool has_figures(const SubscriptionUsage& usage) {
    return usage.upload_bytes != 0 || usage.download_bytes != 0 || usage.total_bytes != 0 ||
           usage.expires_at.has_value();
}

// Applies one "key=value" part of the header; parts with unknown keys or bad values change nothing.
void apply_userinfo_part(std::string_view part, SubscriptionUsage& usage) {
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) return;
    const std::string key = ascii::lower(utf::trim_white_space(part.substr(0, equals)));
    const auto value = project::plus_digits(utf::trim_white_space(part.substr(equals + 1)));
    if (!value) return;
    // Each branch assigns, so a later part overrides an earlier one: "upload=1;u=3" ends with 3.
    if (key == "u" || key == "upload") {
        usage.upload_bytes = *value;
    } else if (key == "d" || key == "download") {
        usage.download_bytes = *value;
    } else if (key == "total" || key == "transfer_enable") {
        usage.total_bytes = *value;
    } else if (key == "expire" && *value != 0 &&
               *value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        usage.expires_at = Expiry::epoch_seconds(static_cast<std::int64_t>(*value));
    }
}

}  // namespace

// Reads from inside "data" when that member exists, and otherwise from the value itself. A failed
// read gives an empty record and drops the error; the outer value is not tried after a bad "data".
SubscriptionUsage usage_from_value(const json::Json& value) {
    const json::Json* data = json::find_member(value, "data");
    auto usage = SubscriptionUsage::from_json(data != nullptr ? *data : value);
    return usage.value_or(SubscriptionUsage{});
}

SubscriptionUsage usage_from_document(const json::Json& root) {
    constexpr std::array<std::string_view, 6> kPlaces = {"user",    "subscription", "config",
                                                         "project", "client",       "usage"};
    // The order is the priority: the first place with figures wins, and places are not combined.
    // If "user" holds only zeros and "subscription" has a total of 100, the latter is returned.
    // The root itself is the last resort.
    for (const std::string_view place : kPlaces) {
        const json::Json* member = json::find_member(root, place);
        if (member == nullptr) continue;
        SubscriptionUsage usage = usage_from_value(*member);
        if (has_figures(usage)) return usage;
    }
    return usage_from_value(root);
}

// Chooses field by field and treats zero as missing, unlike SubscriptionUsage::merge. Preferred
// figures of 0, 5, 100 over fallback figures of 7, 9, 50 give 7, 5, 100.
SubscriptionUsage merge_usage(const SubscriptionUsage& preferred, const SubscriptionUsage& fallback) {
    SubscriptionUsage merged;
    merged.upload_bytes = preferred.upload_bytes != 0 ? preferred.upload_bytes : fallback.upload_bytes;
    merged.download_bytes = preferred.download_bytes != 0 ? preferred.download_bytes : fallback.download_bytes;
    merged.total_bytes = preferred.total_bytes != 0 ? preferred.total_bytes : fallback.total_bytes;
    merged.expires_at = preferred.expires_at ? preferred.expires_at : fallback.expires_at;
    return merged;
}

SubscriptionUsage parse_userinfo_lenient(std::string_view header) {
    SubscriptionUsage usage;
    while (true) {
        const std::size_t end = header.find(';');
        // Without a further semicolon end is npos and substr takes the whole rest. A trailing
        // semicolon leads to one empty part, which has no equals sign and changes nothing.
        apply_userinfo_part(header.substr(0, end), usage);
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return usage;
}

}  // namespace corvent::auth
