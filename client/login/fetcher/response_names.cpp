// What a subscription reply's headers say: the usage figures of "subscription-userinfo" and the profile name of
// "content-disposition" (or of the link itself).
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/login/fetcher.hpp"

namespace corvent::login {
namespace {

// Counted in bytes, not characters: 40 Chinese characters of three bytes each fit, 41 make 123
// bytes and are refused.
constexpr std::size_t kMaxProfileNameBytes = 120;

// Both are views into the header text, so a Parameter must not outlive it.
struct Parameter {
    std::string_view name;
    std::string_view value;
};

// "name=value" split at the first "="; none without one.
std::optional<Parameter> split_parameter(std::string_view part) {
    const auto equals = part.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // Later "=" signs stay in the value: "a=b=c" gives "a" and "b=c".
    return Parameter{part.substr(0, equals), part.substr(equals + 1)};
}

// Calls `each` with every ";"-separated part of the text, trimmed.
template <typename Each>
void for_each_part(std::string_view text, Each&& each) {
    // The last part has no semicolon and is passed on before the loop ends, so "a;" gives "a" and
    // an empty part, and an empty text gives one empty part. Callers drop these because they hold
    // no "=".
    for (;;) {
        const auto semicolon = text.find(';');
        each(utf::trim_white_space(text.substr(0, semicolon)));
        if (semicolon == std::string_view::npos) return;
        text.remove_prefix(semicolon + 1);
    }
}

std::string_view trim_quotes(std::string_view text) {
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    return text;
}

// Decimal digits with at most one leading "+", within 64 bits.
std::optional<std::uint64_t> usage_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Refuses signs, fractions and blanks before the conversion: "+5" is 5, while "-1", "1.5" and
    // "++5" are none.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text is all digits here, so what fails is a number too large, such as
    // 18446744073709551616. It is dropped, not capped.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Judges one part by itself: an unreadable one leaves the update as it was and the parts after it
// still count. A repeated key overwrites the earlier value.
void apply_usage_part(auth::UsageUpdate& update, std::string_view part) {
    const auto parameter = split_parameter(part);
    if (!parameter) return;
    const auto value = usage_number(utf::trim_white_space(parameter->value));
    if (!value) return;
    const std::string key = ascii::lower(utf::trim_white_space(parameter->name));
    if (key == "upload") {
        update.upload = *value;
    } else if (key == "download") {
        update.download = *value;
    } else if (key == "total") {
        update.total = *value;
    } else if (key == "expire" && *value == 0) {
        update.expiry_change = auth::UsageUpdate::ExpiryChange::Cleared;
        update.expiry_epoch = 0;
    } else if (key == "expire" && *value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        update.expiry_change = auth::UsageUpdate::ExpiryChange::Set;
        update.expiry_epoch = static_cast<std::int64_t>(*value);
    }
}

// Each "%" with two hexadecimal digits becomes that byte; everything else stays.
std::string percent_decode(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two more characters after the "%", so "100%" and "%4" stay as they are. "%41"
        // gives 4 * 16 + 1 = 65, the letter A.
        if (text[i] == '%' && i + 2 < text.size() && ascii::is_hex_digit(text[i + 1]) &&
            ascii::is_hex_digit(text[i + 2])) {
            bytes += static_cast<char>(ascii::hex_value(text[i + 1]) * 16 + ascii::hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// The RFC 5987 form with the UTF-8 charset and no language: "UTF-8''My%20Sub.yaml".
std::optional<std::string> name_from_extended_value(std::string_view value) {
    for (const std::string_view prefix : {"UTF-8''", "utf-8''"}) {
        if (value.starts_with(prefix)) {
            value.remove_prefix(prefix.size());
            break;
        }
    }
    // Decoding comes before cleaning, so an encoded slash is cut like a plain one: "a%2Fb.yaml"
    // becomes "b". The decoded bytes can be anything, hence the UTF-8 repair in between.
    return clean_profile_name(utf::replace_invalid_utf8(percent_decode(value)));
}

// Code points below 32 and from 127 to 159; false also for text that is not UTF-8.
bool has_control_or_invalid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // next_code_point moves `i` on itself, which is why the loop has no step of its own.
        const auto c = utf::next_code_point(text, i);
        if (!c || *c < 32 || (*c >= 127 && *c <= 159)) return true;
    }
    return false;
}

}  // namespace

// Without a header the update keeps its defaults. "upload=1; total=10; expire=0" sets two figures
// and marks the expiry as cleared.
auth::UsageUpdate parse_subscription_userinfo(std::optional<std::string_view> header) {
    auth::UsageUpdate update;
    if (!header) return update;
    for_each_part(*header, [&](std::string_view part) { apply_usage_part(update, part); });
    return update;
}

// A usable "filename*" wins over "filename" in whichever order they come, and ends the search. One
// that gives no name leaves the plain candidate in force. "attachment" has no "=" and is skipped.
std::optional<std::string> profile_name_from_disposition(std::string_view header) {
    std::optional<std::string> candidate;
    std::optional<std::string> extended;
    for_each_part(header, [&](std::string_view part) {
        if (extended) return;
        const auto parameter = split_parameter(part);
        if (!parameter) return;
        const std::string_view value = trim_quotes(utf::trim_white_space(parameter->value));
        if (ascii::iequals(parameter->name, "filename*")) {
            extended = name_from_extended_value(value);
        } else if (ascii::iequals(parameter->name, "filename")) {
            candidate = clean_profile_name(value);
        }
    });
    return extended ? extended : candidate;
}

std::optional<std::string> profile_name_from_url(const Url& url) {
    const std::string& path = url.path();
    if (!path.starts_with('/')) return std::nullopt;
    // "/sub/home.yaml" gives "home"; a path ending in "/" leaves an empty text and so no name.
    return clean_profile_name(std::string_view(path).substr(path.rfind('/') + 1));
}

std::optional<std::string> clean_profile_name(std::string_view text) {
    // Trimmed on both sides of the quotes, since blanks may stand outside and inside them.
    text = utf::trim_white_space(trim_quotes(utf::trim_white_space(text)));
    // Runs before the cuts below, so the length limit covers folders and extension too.
    if (text.empty() || text.size() > kMaxProfileNameBytes || has_control_or_invalid(text)) return std::nullopt;
    if (const auto slash = text.rfind('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
    text = utf::trim_white_space(text);
    // Removes one extension, in lower case only: "a.yml.yaml" becomes "a.yml".
    if (text.ends_with(".yaml")) {
        text.remove_suffix(5);
    } else if (text.ends_with(".yml")) {
        text.remove_suffix(4);
    }
    text = utf::trim_white_space(text);
    // Checked again because the cuts can use up the text: ".yaml" alone leaves nothing.
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace corvent::login
