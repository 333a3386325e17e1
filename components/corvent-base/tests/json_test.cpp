/*
 * Parses JSON text with parse_strict and checks both what is refused and what survives a round
 * trip. Refused inputs run through one parameterized test, while accepted ones are parsed into a
 * Json value and then read with the typed accessors or written back with dump_compact and
 * dump_pretty. Comparing the written text shows at once that member order, exact integers and the
 * split between integers and fractions are kept. Failures are expected as returned errors, so the
 * tests look at has_value and the error message instead of catching exceptions.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "corvent/base/json.hpp"

namespace corvent::json {
namespace {

struct RefusedCase {
    const char* name;
    std::string text;
};

class RefusedJson : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedJson, IsRejectedWithAMessage) {
    auto parsed = parse_strict(GetParam().text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_FALSE(parsed.error().message.empty());
}

// Texts with a NUL pass their length, since a std::string built from a bare literal would stop at
// the first NUL: {"a":1} is 7 characters, so 8 takes in the NUL and 12 the "junk" after it. The
// two integers lie one step outside the 64-bit ranges, at 2^64 and -2^63 - 1. The names become
// part of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Strict, RefusedJson,
    ::testing::Values(
        RefusedCase{"duplicate_member", R"({"a":1,"a":2})"},
        RefusedCase{"nested_duplicate_member", R"({"x":{"k":true,"k":false}})"},
        RefusedCase{"trailing_text", R"({"a":1} x)"},
        RefusedCase{"second_value", R"({"a":1}{"b":2})"},
        RefusedCase{"nul_after_value", std::string("{\"a\":1}\0", 8)},
        RefusedCase{"text_after_nul", std::string("{\"a\":1}\0junk", 12)},
        RefusedCase{"nul_inside_string", std::string("\"a\0b\"", 5)},
        RefusedCase{"integer_above_u64", "18446744073709551616"},
        RefusedCase{"integer_below_i64", "-9223372036854775809"},
        RefusedCase{"invalid_utf8_in_string", std::string("\"\xC3\x28\"")},
        RefusedCase{"lone_surrogate_escape", R"("\uD800")"},
        RefusedCase{"empty_input", ""},
        RefusedCase{"comment", "{} // note"},
        RefusedCase{"too_deep", std::string(300, '[') + std::string(300, ']')}),
    [](const auto& info) { return std::string(info.param.name); });

// Duplicates are judged per object, so "a" may return in the next element of the array.
TEST(StrictJson, SameKeyInSiblingObjectsIsNotADuplicate) {
    auto parsed = parse_strict(R"([{"a":1},{"a":2}])");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ((*parsed)[1]["a"], 2);
}

TEST(StrictJson, IntegersStayExactAndApartFromFractions) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through one would give
    // 9007199254740992.
    auto parsed = parse_strict(R"({"max":18446744073709551615,"above53":9007199254740993,"min":-9223372036854775808,"one":1.0,"exp":1e2})");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    const Json& v = *parsed;
    EXPECT_EQ(as_u64(v["max"]), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(as_u64(v["above53"]), 9007199254740993ull);
    EXPECT_EQ(as_i64(v["min"]), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(as_u64(v["min"]).has_value());
    EXPECT_FALSE(as_u64(v["one"]).has_value()) << "1.0 is not an integer";
    EXPECT_FALSE(as_i64(v["exp"]).has_value());
    EXPECT_FALSE(as_i64(v["max"]).has_value()) << "u64 max does not fit i64";
    // A fraction stays a fraction when written: 1.0 keeps its ".0" and 1e2 comes back as 100.0, so
    // neither turns into an integer on the next parse.
    EXPECT_EQ(dump_compact(v).value(),
              R"({"max":18446744073709551615,"above53":9007199254740993,"min":-9223372036854775808,"one":1.0,"exp":100.0})");
}

TEST(StrictJson, MemberOrderIsKeptAndPrettyLayoutIsExact) {
    auto parsed = parse_strict(R"({"zeta":1,"alpha":{"b":[1,"x"],"a":{}},"mid":[]})");
    ASSERT_TRUE(parsed.has_value());
    // Indentation is two spaces per level, and empty objects and arrays stay on one line.
    EXPECT_EQ(dump_pretty(*parsed).value(),
              "{\n"
              "  \"zeta\": 1,\n"
              "  \"alpha\": {\n"
              "    \"b\": [\n"
              "      1,\n"
              "      \"x\"\n"
              "    ],\n"
              "    \"a\": {}\n"
              "  },\n"
              "  \"mid\": []\n"
              "}");
}

// Names compare by character code, so "Alpha" (A is 0x41) comes before "alpha" (a is 0x61).
// Objects inside arrays are sorted too, but the elements keep their places: the 3 still follows
// its object.
TEST(StrictJson, SortedCopySortsMembersAtEveryDepthAndKeepsArrayOrder) {
    auto parsed = parse_strict(R"({"zeta":[{"b":1,"a":2},3],"Alpha":{"y":{},"x":null},"alpha":true})");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(dump_compact(with_sorted_keys(*parsed)).value(),
              R"({"Alpha":{"x":null,"y":{}},"alpha":true,"zeta":[{"a":2,"b":1},3]})");
    // The original keeps its own order.
    EXPECT_EQ(dump_compact(*parsed).value(), R"({"zeta":[{"b":1,"a":2},3],"Alpha":{"y":{},"x":null},"alpha":true})");
}

TEST(StrictJson, NonAsciiTextIsWrittenAsUtf8) {
    Json v = Json::object();
    v["name"] = "节点 ✓";
    EXPECT_EQ(dump_compact(v).value(), "{\"name\":\"节点 ✓\"}");
}

TEST(StrictJson, DumpRefusesInvalidUtf8InsteadOfThrowing) {
    Json v = Json::object();
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so neither layout can write this
    // string.
    v["bad"] = std::string("\xFF\xFE");
    EXPECT_FALSE(dump_pretty(v).has_value());
    EXPECT_FALSE(dump_compact(v).has_value());
}

TEST(StrictJsonFields, RequiredAndOptionalMembers) {
    const Json v = parse_strict(R"({"s":"text","b":true,"n":7,"neg":-3,"f":2.5,"nul":null})").value();
    EXPECT_EQ(get_string(v, "s").value(), "text");
    EXPECT_EQ(get_bool(v, "b").value(), true);
    EXPECT_EQ(get_u64(v, "n").value(), 7u);
    EXPECT_EQ(get_i64(v, "neg").value(), -3);
    EXPECT_DOUBLE_EQ(get_number(v, "f").value(), 2.5);

    // The message has to name the member, so that a reader of the error can find it in the input.
    EXPECT_NE(get_string(v, "missing").error().message.find("missing"), std::string::npos);
    EXPECT_NE(get_u64(v, "neg").error().message.find("neg"), std::string::npos);
    EXPECT_FALSE(get_u64(v, "f").has_value());
    EXPECT_FALSE(get_bool(v, "s").has_value());

    // A missing member and a null one both count as absent: the call succeeds and holds nullopt.
    EXPECT_EQ(get_optional_string(v, "missing").value(), std::nullopt);
    EXPECT_EQ(get_optional_string(v, "nul").value(), std::nullopt);
    EXPECT_EQ(get_optional_u64(v, "n").value(), 7u);
    EXPECT_FALSE(get_optional_bool(v, "s").has_value()) << "a present member of the wrong type is an error";
    // Asking an array for a member is reported as an error like any other wrong type.
    EXPECT_FALSE(get_string(Json::array(), "s").has_value());
}

}  // namespace
}  // namespace corvent::json
