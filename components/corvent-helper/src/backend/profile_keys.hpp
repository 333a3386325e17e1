#pragma once
// Key look-ups of the profile sanitiser. A key counts through its tags, so keys
// that the YAML reader keeps apart because their tags differ ("path" and
// "!x path") are one key here.
#include <expected>
#include <string_view>

#include "corvent/helper/profile_sanitizer.hpp"
#include "corvent/profile/yaml_node.hpp"

namespace corvent::helper {

// The value of a key that the sanitiser reads or rewrites, or null when the
// mapping lacks it. Given twice, the key is refused as malformed: which of the
// two values the core would take is not for the sanitiser to guess.
inline std::expected<profile::Node*, SanitizeError> sole_value(profile::Node& mapping, std::string_view key) {
    profile::Node* found = nullptr;
    for (std::size_t i = 0; i < mapping.size(); ++i) {
        if (!mapping.key_at(i).plain().is_text() || profile::key_text(mapping.key_at(i)) != key) continue;
        if (found) return std::unexpected(SanitizeError::malformed());
        found = &mapping.value_at(i);
    }
    return found;
}

// Takes out every entry of the key; each removal moves the mapping's last
// entry into the hole.
inline void remove_every(profile::Node& mapping, std::string_view key) {
    while (mapping.remove(key)) {
    }
}

}  // namespace corvent::helper
