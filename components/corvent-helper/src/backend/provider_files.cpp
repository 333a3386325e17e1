/*
 * Gives downloaded providers a file path that depends only on the section and a hash of the
 * provider's name. Each section is looked up once in the root, and its providers are rewritten in
 * place, one by one. The first provider that is refused ends the walk; those before it have been
 * changed by then, so after an error the tree is to be dropped.
 */
#include "provider_files.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvent/base/ascii.hpp"
#include "profile_keys.hpp"

namespace corvent::helper {
namespace {

using profile::Node;

constexpr std::array<std::string_view, 2> kProviderSections = {"rule-providers", "proxy-providers"};

// The 64-bit FNV-1a hash: a provider's file name says nothing of its name, so
// no name ('..', '\', a drive, a device) can lead the file out of the folder.
std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : bytes) {
        // Without the cast, a byte above 0x7f would be sign-extended where char is signed, and
        // would change the upper bits of the hash as well.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

// Fills the digits from the last to the first, four bits each, so leading zeros stay: 0x1f becomes
// fourteen zeros and "1f".
std::string hex16(std::uint64_t value) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string out(16, '0');
    for (std::size_t i = out.size(); i-- > 0; value >>= 4) out[i] = kDigits[value & 0xfu];
    return out;
}

// The name "a" in "rule-providers" gives "./providers/rule-providers/af63dc4c8601ec8c.yaml".
std::string pinned_path(std::string_view section, std::string_view name) {
    return "./providers/" + std::string(section) + "/" + hex16(fnv1a_64(name)) + ".yaml";
}

std::expected<void, SanitizeError> pin_provider(std::string_view section, const Node& name, Node& provider) {
    Node& fields = provider.plain();
    if (!fields.is_mapping()) return std::unexpected(SanitizeError::malformed());
    const auto type = sole_value(fields, "type");
    if (!type) return std::unexpected(type.error());
    // A provider without a readable type is fetched, as the core's default is.
    const std::string* type_text = *type ? (*type)->plain().as_text() : nullptr;
    const std::string_view kind = type_text ? std::string_view(*type_text) : std::string_view("http");
    if (ascii::iequals(kind, "file")) return std::unexpected(SanitizeError::file_provider());

    const auto path = sole_value(fields, "path");
    if (!path) return std::unexpected(path.error());
    // A type other than "http" that names no path is left without one; if it does name a path,
    // that path is replaced below.
    if (!*path && !ascii::iequals(kind, "http")) return {};
    const std::string* name_text = name.plain().as_text();
    // The path is hashed from the name's text, so a name that is not text cannot be pinned.
    if (!name_text) return std::unexpected(SanitizeError::malformed());
    fields.set("path", Node::text(pinned_path(section, *name_text)));
    return {};
}

}  // namespace

std::expected<void, SanitizeError> pin_provider_files(Node& root) {
    for (const std::string_view section : kProviderSections) {
        const auto value = sole_value(root, section);
        if (!value) return std::unexpected(value.error());
        if (!*value || !(*value)->plain().is_mapping()) continue;
        Node& providers = (*value)->plain();
        for (std::size_t i = 0; i < providers.size(); ++i) {
            auto pinned = pin_provider(section, providers.key_at(i), providers.value_at(i));
            if (!pinned) return pinned;
        }
    }
    return {};
}

}  // namespace corvent::helper
