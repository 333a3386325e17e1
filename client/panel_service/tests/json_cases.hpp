#pragma once
// Reading a case's JSON text and printing what a reader gave back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"

namespace corvent::panel::test {

// The case's text as JSON; a typo in the table fails the test that has it.
inline json::Json parsed(std::string_view text) {
    auto value = json::parse_strict(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json::Json();
}

inline std::string written(const std::optional<json::Json>& value) {
    return value ? json::dump_compact(*value).value_or("<unprintable>") : "<refused>";
}

}  // namespace corvent::panel::test
