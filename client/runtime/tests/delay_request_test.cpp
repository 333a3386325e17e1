// The delay-test command's argument as the page sends it: both forms, and
// the inputs it must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "corvent/client_runtime/delay_tests.hpp"

namespace corvent::client_runtime {
namespace {

// Decoding checks the form and the width of the number, not the range a delay test allows:
// 4294967295 passes here, while 4294967296, -1, 800.5 and "800" are refused. An absent or null
// timeoutMs gives nullopt. The array form needs exactly two elements, so ["hk-1"] is refused
// although ["hk-1",null] passes.
TEST(DelayTestRequestDecoding, ReadsBothFormsAndRefusesStrayInput) {
    // The node name must come through as sent: the spaces around " 香港 / 01 " are not trimmed,
    // since the name has to match the profile's own.
    const struct {
        const char* text;
        std::optional<DelayTestRequest> decoded;
        std::string error;  // empty with `decoded`; "-" when the strict parser refuses the text
    } cases[] = {
        {R"({"nodeName":"hk-1"})", DelayTestRequest{"hk-1", std::nullopt}, ""},
        {R"({"nodeName":"hk-1","timeoutMs":null})", DelayTestRequest{"hk-1", std::nullopt}, ""},
        {R"({"timeoutMs":800,"nodeName":" 香港 / 01 "})", DelayTestRequest{" 香港 / 01 ", 800}, ""},
        {R"({"nodeName":"hk-1","timeoutMs":4294967295})", DelayTestRequest{"hk-1", UINT32_MAX}, ""},
        {R"(["hk-1",800])", DelayTestRequest{"hk-1", 800}, ""},
        {R"(["hk-1",null])", DelayTestRequest{"hk-1", std::nullopt}, ""},
        {R"({"nodeName":"a","nodeName":"b"})", std::nullopt, "-"},
        {R"({"nodeName":"hk-1","url":"https://example.com/"})", std::nullopt,
         "unknown field `url`, expected `nodeName` or `timeoutMs`"},
        {R"({"timeoutMs":800})", std::nullopt, "missing field `nodeName`"},
        {R"({"nodeName":null})", std::nullopt, "invalid type for \"nodeName\": expected a string"},
        {R"({"nodeName":7})", std::nullopt, "invalid type for \"nodeName\": expected a string"},
        {R"({"nodeName":"hk-1","timeoutMs":4294967296})", std::nullopt,
         "invalid value for \"timeoutMs\": expected an unsigned 32-bit number"},
        {R"({"nodeName":"hk-1","timeoutMs":-1})", std::nullopt,
         "invalid value for \"timeoutMs\": expected an unsigned 32-bit number"},
        {R"({"nodeName":"hk-1","timeoutMs":800.5})", std::nullopt,
         "invalid value for \"timeoutMs\": expected an unsigned 32-bit number"},
        {R"({"nodeName":"hk-1","timeoutMs":"800"})", std::nullopt,
         "invalid value for \"timeoutMs\": expected an unsigned 32-bit number"},
        {R"(["hk-1"])", std::nullopt, "invalid length 1, expected an array of nodeName and timeoutMs"},
        {R"(["hk-1",800,1])", std::nullopt, "invalid length 3, expected an array of nodeName and timeoutMs"},
        {R"([7,800])", std::nullopt, "invalid type for \"nodeName\": expected a string"},
        {"null", std::nullopt, "delay test request must be an object or an array"},
        {R"("hk-1")", std::nullopt, "delay test request must be an object or an array"},
    };
    for (const auto& c : cases) {
        const auto parsed = json::parse_strict(c.text);
        // Two layers can refuse a text. The strict parser does so for the repeated nodeName, which
        // from_json could no longer see once the object is built. The parser's message is only
        // printed, not compared, so its wording may change.
        if (!parsed) {
            EXPECT_EQ(c.error, "-") << c.text << ": " << parsed.error().message;
            continue;
        }
        const auto decoded = DelayTestRequest::from_json(*parsed);
        // A row without a decoded value must fail in from_json with exactly the row's message. If
        // the parser let the "-" row through, it would end up here and fail as well.
        if (c.decoded) {
            // ASSERT rather than EXPECT, because the value is dereferenced next.
            ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
            EXPECT_EQ(decoded->node_name, c.decoded->node_name) << c.text;
            EXPECT_EQ(decoded->timeout_ms, c.decoded->timeout_ms) << c.text;
        } else {
            ASSERT_FALSE(decoded) << c.text;
            EXPECT_EQ(decoded.error(), c.error) << c.text;
        }
    }
}

}  // namespace
}  // namespace corvent::client_runtime
