/*
 * Reads traffic counters and an expiry from loosely shaped JSON, writes them back in one fixed
 * shape, and merges partial updates into an earlier record. from_json accepts an object, whose
 * members are matched through the alias table, or an array in table order; both paths hand each
 * value to read_field. The index into kFields is what ties these steps together. Any bad value
 * fails the whole read with a text message, so a half-filled record is never returned.
 */
#include "corvent/auth/subscription_usage.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <vector>

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"

namespace corvent::auth {
namespace {

using json::Json;
template <typename T>
using Result = std::expected<T, std::string>;

// The four fields in their written order, with the names each is read under.
struct UsageField {
    std::string_view name;
    std::array<std::string_view, 4> aliases;
};
// The order carries meaning: read_field treats index 3 as the expiry and uses 0 to 2 to pick a
// counter, and read_array takes elements by position. Moving a row means changing read_field too.
constexpr std::array<UsageField, 4> kFields = {{
    {"uploadBytes", {"uploadBytes", "upload", "upload_bytes", "u"}},
    {"downloadBytes", {"downloadBytes", "download", "download_bytes", "d"}},
    {"totalBytes", {"totalBytes", "total", "total_bytes", "transfer_enable"}},
    {"expiresAt", {"expiresAt", "expire", "expireAt", "expires_at"}},
}};

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), ascii::is_digit);
}

Result<std::uint64_t> read_count(const Json& value) {
    // Null counts as zero, the same as an absent member of an object.
    if (value.is_null()) return 0;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() || value.is_number_float()) {
        // A number held as signed passes when it is not negative. Floats are refused even when
        // whole, so 5.0 is an error while 5 is not.
        if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
        return std::unexpected("usage must be a non-negative integer");
    }
    if (!value.is_string()) return std::unexpected("usage must be a number or numeric string");
    std::string_view text = utf::trim_white_space(value.get_ref<const std::string&>());
    // from_chars does not take a leading plus, so "+5" has to lose it first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t count = 0;
    // The digit test is needed because from_chars stops at the first other character and still
    // succeeds: "12ab" would read as 12. A number beyond 64 bits fails through the error code.
    if (!is_digits(text) || std::from_chars(text.data(), text.data() + text.size(), count).ec != std::errc{}) {
        return std::unexpected("usage string must contain a non-negative integer");
    }
    return count;
}

// A signed decimal integer that fits 64 bits, with an optional "+" or "-".
std::optional<std::int64_t> signed_decimal(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
    if (!is_digits(text)) return std::nullopt;
    // The digits are read unsigned because the lowest signed value has a magnitude one above the
    // highest.
    std::uint64_t magnitude = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), magnitude).ec != std::errc{}) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (!negative) {
        if (magnitude > kMax) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax + 1) return std::nullopt;
    // 9223372036854775808 has no positive signed form to negate, so "-9223372036854775808" is
    // mapped to the minimum directly.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

// At least 20 characters, "-" at 4 and 7, "T" or " " at 10, a ":", and a zone: a final "Z", a "+", or a "-"
// from position 10 on.
bool looks_like_iso_8601(std::string_view text) {
    // Positions are counted in code points, so a multi-byte character takes one place. Text that
    // does not decode is refused.
    std::vector<char32_t> chars;
    for (std::size_t i = 0; i < text.size();) {
        const auto point = utf::next_code_point(text, i);
        if (!point) return false;
        chars.push_back(*point);
    }
    // The length test comes first and keeps the fixed indexes in range. "2024-01-02T03:04:05Z" has
    // exactly 20 characters and passes; without its Z it has 19 and fails. Digits are not checked,
    // so this tests the shape and not the date.
    if (chars.size() < 20 || chars[4] != U'-' || chars[7] != U'-' || (chars[10] != U'T' && chars[10] != U' ')) {
        return false;
    }
    const auto contains = [&](char32_t c, std::size_t from) {
        return std::find(chars.begin() + static_cast<std::ptrdiff_t>(from), chars.end(), c) != chars.end();
    };
    if (!contains(U':', 0)) return false;
    // The search for a minus starts at 10 so that the hyphens of the date are not taken for a zone
    // offset.
    return chars.back() == U'Z' || contains(U'+', 0) || contains(U'-', 10);
}

Result<std::optional<Expiry>> read_expiry(const Json& value) {
    // An empty optional here is a success that means no expiry; errors take the unexpected path.
    if (value.is_null()) return std::nullopt;
    if (value.is_number()) {
        if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() > 0) {
            return Expiry::epoch_seconds(value.get<std::int64_t>());
        }
        // A value above the signed maximum is refused, since the cast would turn it negative.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > 0 &&
            value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Expiry::epoch_seconds(static_cast<std::int64_t>(value.get<std::uint64_t>()));
        }
        return std::unexpected("expiry epoch must be a positive integer");
    }
    if (!value.is_string()) return std::unexpected("expiry must be a number or string");
    const std::string_view text = utf::trim_white_space(value.get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    // Epoch seconds are tried before ISO text. "0" is an error, while blank text means no expiry;
    // digits too large for 64 bits fall through and fail the ISO test as well.
    if (const auto epoch = signed_decimal(text)) {
        if (*epoch <= 0) return std::unexpected("expiry epoch must be positive");
        return Expiry::epoch_seconds(*epoch);
    }
    if (looks_like_iso_8601(text)) return Expiry::iso_text(std::string(text));
    return std::unexpected("expiry must be epoch seconds or ISO-8601");
}

// Applies one field's value to the record.
Result<void> read_field(std::size_t index, const Json& value, SubscriptionUsage& usage) {
    if (index == 3) {
        auto expiry = read_expiry(value);
        if (!expiry) return std::unexpected(expiry.error());
        usage.expires_at = std::move(*expiry);
        return {};
    }
    auto count = read_count(value);
    if (!count) return std::unexpected(count.error());
    // The index must be 0 to 2 here, which the expiry branch above ensures for a table of four
    // fields.
    std::uint64_t* targets[] = {&usage.upload_bytes, &usage.download_bytes, &usage.total_bytes};
    *targets[index] = *count;
    return {};
}

std::optional<std::size_t> field_of(std::string_view name) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        for (const std::string_view alias : kFields[i].aliases) {
            // The match is exact, so "Upload" is not recognised.
            if (alias == name) return i;
        }
    }
    return std::nullopt;
}

Result<SubscriptionUsage> read_object(const Json& object) {
    SubscriptionUsage usage;
    std::array<bool, kFields.size()> seen{};
    for (const auto& [name, value] : object.items()) {
        const auto index = field_of(name);
        if (!index) continue;
        // Aliases share one slot, so "upload" together with "u" is a duplicate. The message gives
        // the field's main name, here uploadBytes, whichever alias was found.
        if (seen[*index]) return std::unexpected("duplicate field `" + std::string(kFields[*index].name) + "`");
        seen[*index] = true;
        if (auto read = read_field(*index, value, usage); !read) return std::unexpected(read.error());
    }
    return usage;
}

Result<SubscriptionUsage> read_array(const Json& array) {
    // Position replaces names here, so the length must match: [1, 2, 10, null] reads as upload 1,
    // download 2, total 10 and no expiry, while a shorter array is refused.
    if (array.size() != kFields.size()) {
        return std::unexpected("invalid length " + std::to_string(array.size()) + ", expected 4 usage fields");
    }
    SubscriptionUsage usage;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (auto read = read_field(i, array[i], usage); !read) return std::unexpected(read.error());
    }
    return usage;
}

}  // namespace

Result<SubscriptionUsage> SubscriptionUsage::from_json(const json::Json& value) {
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    return std::unexpected("usage must be a JSON object");
}

Result<SubscriptionUsage> SubscriptionUsage::from_json_text(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return std::unexpected(value.error().message);
    return from_json(*value);
}

json::Json SubscriptionUsage::to_json() const {
    Json out = Json::object();
    out["uploadBytes"] = upload_bytes;
    out["downloadBytes"] = download_bytes;
    out["totalBytes"] = total_bytes;
    if (!expires_at) {
        // A missing expiry is written as null and not left out, so the output has the same four
        // members each time and from_json can read it back.
        out["expiresAt"] = nullptr;
    } else if (const std::int64_t* epoch = expires_at->epoch()) {
        out["expiresAt"] = *epoch;
    } else {
        // With an expiry present and no epoch, the value is the ISO text, which is written as it
        // was read.
        out["expiresAt"] = *expires_at->iso();
    }
    return out;
}

// A record that cannot be written as JSON gives an empty string, not an error.
std::string SubscriptionUsage::to_json_compact() const { return json::dump_compact(to_json()).value_or(std::string()); }

std::string SubscriptionUsage::to_json_pretty() const { return json::dump_pretty(to_json()).value_or(std::string()); }

SubscriptionUsage SubscriptionUsage::merge(const UsageUpdate& update, const SubscriptionUsage& previous) {
    SubscriptionUsage merged;
    // Only an absent figure falls back. An update of 0 over a previous 500 gives 0, so a counter
    // can be reset.
    merged.upload_bytes = update.upload.value_or(previous.upload_bytes);
    merged.download_bytes = update.download.value_or(previous.download_bytes);
    merged.total_bytes = update.total.value_or(previous.total_bytes);
    // Three cases are needed because an empty expiry alone could not tell "not mentioned" from
    // "removed".
    switch (update.expiry_change) {
        case UsageUpdate::ExpiryChange::NotGiven: merged.expires_at = previous.expires_at; break;
        case UsageUpdate::ExpiryChange::Cleared: merged.expires_at.reset(); break;
        case UsageUpdate::ExpiryChange::Set: merged.expires_at = Expiry::epoch_seconds(update.expiry_epoch); break;
    }
    return merged;
}

}  // namespace corvent::auth
