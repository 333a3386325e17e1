// The command line and environment block a Windows process start is built from.
#include <gtest/gtest.h>

#include "corvent/base/process_launcher.hpp"

namespace corvent::process {
namespace {

// One raw argument and the exact text it must become on the command line.
struct QuoteCase {
    std::string element;
    std::string quoted;
};

// Backslashes are doubled only where a quote follows, the closing one included. One at the end
// becomes two; one before an inner quote becomes three, two for itself and one for the quote; two
// there become five. Elsewhere they stay as they are, as in a\b\\c. Every element is quoted, even
// a plain or empty one.
TEST(QuoteCommandLine, QuotesEachElementByTheArgumentParsersRules) {
    const QuoteCase cases[] = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {R"(C:\Program Files\core\mihomo.exe)", R"("C:\Program Files\core\mihomo.exe")"},
        {R"(C:\work dir\)", R"("C:\work dir\\")"},
        {R"(C:\work\\)", R"("C:\work\\\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\"b)", R"("a\\\\\"b")"},
        {R"(a\b\\c)", R"("a\b\\c")"},
        {"\"", R"("\"")"},
        {"t\xC3\xA9st \xE6\x95\xB0", "\"t\xC3\xA9st \xE6\x95\xB0\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_command_line({c.element}), c.quoted) << c.element;
    }
}

TEST(QuoteCommandLine, SeparatesElementsWithOneSpace) {
    EXPECT_EQ(quote_command_line({R"(C:\core\mihomo.exe)", "-d", R"(C:\run\)", "-f", R"(C:\run\config.yaml)"}),
              R"("C:\core\mihomo.exe" "-d" "C:\run\\" "-f" "C:\run\config.yaml")");
    // No elements give an empty string, unlike a single empty element, which gives a pair of
    // quotes.
    EXPECT_EQ(quote_command_line({}), "");
}

// The later entry wins with both its spelling and its value: "path" replaces "Path". The result is
// sorted, so the order of the additions does not show.
TEST(MergeEnvironment, LaterEntriesReplaceNamesEqualIgnoringAsciiCase) {
    const std::vector<EnvironmentEntry> inherited = {{"Path", "C:\\bin"}, {"safe_paths", "old"}, {"TEMP", "C:\\t"}};
    const auto merged = merge_environment(inherited, {{"SAFE_PATHS", "C:\\run"}, {"path", "C:\\other"}});
    EXPECT_EQ(merged,
              (std::vector<EnvironmentEntry>{{"path", "C:\\other"}, {"SAFE_PATHS", "C:\\run"}, {"TEMP", "C:\\t"}}));
}

TEST(MergeEnvironment, SortsByUpperCasedNameKeepingEqualKeysInOrder) {
    // '_' (0x5F) sorts after upper-case letters but before lower-case ones,
    // so the upper-cased comparison differs from a plain one here.
    const auto merged =
        merge_environment({{"b_x", "1"}, {"=C:", "C:\\"}, {"ba", "2"}, {"a", "3"}, {"\xC3\xA9t\xC3\xA9", "4"}}, {});
    // Only the names are compared. "=C:" comes first because = (0x3D) lies below the letters, and
    // the name starting with byte 0xC3 comes last.
    std::vector<std::string> names;
    for (const auto& entry : merged) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"=C:", "a", "ba", "b_x", "\xC3\xA9t\xC3\xA9"}));
}

TEST(EnvironmentBlock, WritesUtf16EntriesEachEndedByZeroAndOneMoreZero) {
    const auto block = encode_environment_block({{"A", "1"}, {"N\xC3\xA9", "x=y"}});
    ASSERT_TRUE(block);
    // The length is given because the text contains zeros. It counts 4 units for "A=1" and its
    // zero, 7 for the second entry and its zero, and 1 for the final zero, 12 in all.
    EXPECT_EQ(*block, std::u16string(u"A=1\0N\u00E9=x=y\0\0", 12));
    // Even an empty block has two zeros.
    EXPECT_EQ(encode_environment_block({}), std::u16string(2, u'\0'));
    // A value that is not valid UTF-8 cannot be turned into UTF-16, so the whole block is refused.
    EXPECT_FALSE(encode_environment_block({{"BAD", "\xFF"}}));
}

TEST(EnvironmentBlock, SplitsEntriesAtTheFirstEqualsAfterTheName) {
    EXPECT_EQ(split_environment_entry("PATH=a=b"), (EnvironmentEntry{"PATH", "a=b"}));
    // An equals sign in first place belongs to the name, so the split comes at the second one.
    EXPECT_EQ(split_environment_entry("=C:=C:\\work"), (EnvironmentEntry{"=C:", "C:\\work"}));
    EXPECT_EQ(split_environment_entry("EMPTY="), (EnvironmentEntry{"EMPTY", ""}));
}

}  // namespace
}  // namespace corvent::process
