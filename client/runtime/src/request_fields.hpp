#pragma once
// Decoding of the node page's small request records: a JSON object whose
// members are all required texts, with nothing else beside them.
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/json.hpp"

namespace corvent::client_runtime::detail {

// The texts of `keys`, in their order; fails on a value that is not an
// object, a missing or mistyped member, or a member not in `keys`.
inline std::expected<std::vector<std::string>, std::string> text_members(const json::Json& value,
                                                                         std::initializer_list<std::string_view> keys) {
    if (!value.is_object()) return std::unexpected(std::string("request must be an object"));
    for (const auto& [key, member] : value.items()) {
        bool known = false;
        for (std::string_view expected : keys) known = known || key == expected;
        if (!known) return std::unexpected("unknown member \"" + key + "\"");
    }
    std::vector<std::string> texts;
    texts.reserve(keys.size());
    for (std::string_view key : keys) {
        auto text = json::get_string(value, key);
        if (!text) return std::unexpected(std::move(text.error().message));
        texts.push_back(std::move(*text));
    }
    return texts;
}

}  // namespace corvent::client_runtime::detail
