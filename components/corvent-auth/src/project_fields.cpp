/*
 * Looks up members of a project document leniently: a value that is missing, blank or of the wrong
 * type yields no value instead of an error. find_sections resolves the sections once, and the
 * readers then work on any of them. Sections and text views point into the document, which must
 * outlive them and stay unchanged.
 */
#include "project_fields.hpp"

#include <algorithm>
#include <charconv>

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"

namespace corvent::auth::project {
namespace {

// Never returns null, so callers may dereference a section unchecked. A member of another type,
// such as "panel": [], also falls back to the root.
const json::Json* section_of(const json::Json& root, std::string_view name) {
    const json::Json* found = json::find_member(root, name);
    return found != nullptr && found->is_object() ? found : &root;
}

}  // namespace

Sections find_sections(const json::Json& root) {
    return Sections{&root,
                    section_of(root, "config"),
                    section_of(root, "project"),
                    section_of(root, "panel"),
                    section_of(root, "subscription"),
                    section_of(root, "app"),
                    section_of(root, "speedtest")};
}

std::optional<std::string_view> text_view(const json::Json& section, std::string_view key) {
    const json::Json* member = json::find_member(section, key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    const std::string_view trimmed = utf::trim_white_space(member->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::string> text(const json::Json& section, std::string_view key) {
    auto view = text_view(section, key);
    if (!view) return std::nullopt;
    return std::string(*view);
}

std::optional<std::uint64_t> plus_digits(std::string_view text) {
    // from_chars accepts no plus sign, so one is removed here. "+12" gives 12, while "+", "++1"
    // and "-1" fail the digit test.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), ascii::is_digit)) return std::nullopt;
    std::uint64_t value = 0;
    // Only overflow can fail after the digit test: 18446744073709551616, one above the 64-bit
    // maximum, gives no value.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> unsigned_value(const json::Json& section, std::string_view key) {
    const json::Json* member = json::find_member(section, key);
    if (member == nullptr) return std::nullopt;
    // Tested before the signed case because is_number_integer also holds for unsigned numbers, and
    // a value from 2^63 up would look negative when read as signed.
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    if (member->is_number_integer()) {
        if (member->get<std::int64_t>() < 0) return std::nullopt;
        return member->get<std::uint64_t>();
    }
    if (!member->is_string()) return std::nullopt;
    // Strings are not trimmed here, unlike in text_view: "24" is read, " 24" is not. Fractions
    // such as 1.5 never get this far.
    return plus_digits(member->get_ref<const std::string&>());
}

std::optional<std::string_view> first_text_view(std::initializer_list<const json::Json*> sections,
                                                std::initializer_list<std::string_view> keys) {
    for (const json::Json* section : sections) {
        for (const std::string_view key : keys) {
            // A blank or non-string member does not stop the search; the next key is tried.
            if (auto found = text_view(*section, key)) return found;
        }
    }
    return std::nullopt;
}

bool is_true(const json::Json& section, std::string_view key) {
    const json::Json* member = json::find_member(section, key);
    return member != nullptr && member->is_boolean() && member->get<bool>();
}

}  // namespace corvent::auth::project
