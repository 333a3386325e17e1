#pragma once
// Small read-outs of document nodes for test expectations.
#include <string>
#include <vector>

#include "corvent/profile/yaml_node.hpp"

namespace corvent::profile::test {

inline std::vector<std::string> keys_of(const Node& mapping) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < mapping.size(); ++i) keys.emplace_back(key_text(mapping.key_at(i)));
    return keys;
}

// "?" stands for an item that is not text.
inline std::vector<std::string> texts_of(const Node& list) {
    std::vector<std::string> out;
    for (const Node& item : list.items()) out.push_back(item.plain().as_text() ? *item.plain().as_text() : "?");
    return out;
}

}  // namespace corvent::profile::test
