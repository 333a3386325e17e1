// Subscription text is untrusted: whatever it holds, reading it must end in a
// tree or an error, within bounded memory.
#include <gtest/gtest.h>

#include <string>

#include "corvent/profile/profile.hpp"
#include "corvent/profile/yaml_io.hpp"

namespace corvent::profile {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Each level lists the previous one nine times: 9^9 nodes once expanded.
std::string alias_bomb() {
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
    for (int level = 1; level <= 9; ++level) {
        const std::string previous = "*a" + std::to_string(level - 1);
        text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
        for (int i = 0; i < 9; ++i) text += (i ? ", " : "") + previous;
        text += "]\n";
    }
    return text;
}

TEST(YamlLimits, HostileDocumentsGiveErrors) {
    struct Case {
        std::string name;
        std::string text;
        std::string_view message_part;
    };
    std::string long_string(1 << 20, 'x');
    const Case cases[] = {
        {"deep flow lists", repeat("[", 100000) + repeat("]", 100000), "nests too deeply"},
        {"deep flow mappings", repeat("{a: ", 5000) + "1" + repeat("}", 5000), "nests too deeply"},
        {"deep block nesting", [] {
             std::string t;
             for (int i = 0; i < 200; ++i) t += std::string(2 * i, ' ') + "k:\n";
             return t + std::string(400, ' ') + "v\n";
         }(), "nests too deeply"},
        {"alias bomb", alias_bomb(), "beyond its size limit"},
        {"alias of a long text", "a: &a '" + long_string + "'\nb: [" + repeat("*a, ", 64) + "*a]\n",
         "beyond its size limit"},
        // Every anchor keeps a copy of its node, so nested anchors multiply it.
        {"nested anchors around a long text", "a: " + repeat("&x [", 40) + "'" + long_string + "'" + repeat("]", 40),
         "beyond its size limit"},
        {"invalid UTF-8", "name: \"\xC3\x28\"\n", "not valid UTF-8"},
        {"overlong UTF-8", "name: \xC0\xAF\n", "not valid UTF-8"},
        {"UTF-16 surrogate", "name: \xED\xA0\x80\n", "not valid UTF-8"},
    };
    for (const Case& c : cases) {
        auto result = read_document(c.text);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_NE(result.error().message.find(c.message_part), std::string::npos)
            << c.name << ": " << result.error().message;
    }
}

TEST(YamlLimits, AliasesDeeperThanTheLimitAreRefused) {
    // The anchored list is 30 deep; aliasing it 40 levels down would give 70.
    const std::string text = "a: &a " + repeat("[", 30) + repeat("]", 30) + "\nb: " + repeat("[", 40) + "*a" +
                             repeat("]", 40) + "\n";
    auto result = read_document(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("nests too deeply"), std::string::npos) << result.error().message;
}

TEST(YamlLimits, LimitsCanBeTightenedAndAreExact) {
    ReaderLimits limits;
    limits.max_input_bytes = 16;
    EXPECT_TRUE(read_document("a: 0123456789012", limits).has_value());  // 16 bytes
    auto too_big = read_document("a: 01234567890123", limits);
    ASSERT_FALSE(too_big.has_value());
    EXPECT_NE(too_big.error().message.find("larger than 16 bytes"), std::string::npos);

    limits = {};
    limits.max_depth = 3;
    EXPECT_TRUE(read_document("a: [[1]]", limits).has_value());
    EXPECT_FALSE(read_document("a: [[[1]]]", limits).has_value());

    limits = {};
    limits.max_nodes = 10;
    EXPECT_FALSE(read_document("[" + repeat("1, ", 20) + "1]", limits).has_value());
}

TEST(YamlLimits, ModestAliasUseIsAccepted) {
    // A realistic use: one member list shared by many groups.
    std::string text = "members: &m [" + repeat("node, ", 500) + "node]\ngroups:\n";
    for (int i = 0; i < 200; ++i) text += "  - {name: g" + std::to_string(i) + ", proxies: *m}\n";
    auto result = read_document(text);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->plain_get("groups")->size(), 200u);
}

TEST(YamlLimits, NestedAnchorsAreCountedOnce) {
    // Anchors inside anchors (merge-key bases built on other bases) are common;
    // each level costs its own size, not that of the levels it contains again.
    const std::string text = "a: " + repeat("&x {k: [", 30) + "v" + repeat("]}", 30) + "\nb: *x\n";
    auto result = read_document(text);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result->get("b"), *result->get("a"));
}

TEST(YamlLimits, DocumentsAtTheDepthLimitWriteAndReadBack) {
    // The writer's depth guard counts collections like the reader's; tags on
    // every level do not make a readable document unwritable.
    for (std::string_view level : {"[", "!t [", "{k: ", "!t {k: "}) {
        const std::string close = level.find('{') != std::string_view::npos ? "}" : "]";
        const std::string text = repeat(level, kMaxNodeDepth) + "v" + repeat(close, kMaxNodeDepth);
        auto document = read_document(text);
        ASSERT_TRUE(document.has_value()) << level << ": " << document.error().message;
        auto written = write_document(*document);
        ASSERT_TRUE(written.has_value()) << level << ": " << written.error().message;
        auto reread = read_document(*written);
        ASSERT_TRUE(reread.has_value()) << level;
        EXPECT_EQ(*reread, *document) << level;
        EXPECT_FALSE(read_document(repeat(level, kMaxNodeDepth + 1) + "v" + repeat(close, kMaxNodeDepth + 1)))
            << level;
    }
}

TEST(YamlLimits, ProfileParserReportsHostileInputAsYamlError) {
    for (const std::string& text : {alias_bomb(), repeat("[", 10000), std::string("proxies: [\xFF]\n")}) {
        auto parsed = parse_profile(text, std::nullopt, "quendara");
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().kind, ProfileError::Kind::Yaml);
    }
}

}  // namespace
}  // namespace corvent::profile
