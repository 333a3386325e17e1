// What may stand in a request's method, header names and header values.
#include "corvent/http/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvent::http {
namespace {

struct FieldValueCase {
    std::string value;
    bool allowed;
};

TEST(HeaderFieldValue, VisibleBytesSpacesAndTabsOnly) {
    const std::vector<FieldValueCase> cases = {
        {"Bearer abc.DEF-123", true},
        {"", true},
        {"a\tb c", true},
        {"\xe4\xb8\xad", true},  // bytes above 127 pass as they are
        {"a\r\nInjected: 1", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {"a\x7f", false},
        {"\x1b[0m", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(is_field_value(c.value), c.allowed);
    }
}

}  // namespace
}  // namespace corvent::http
