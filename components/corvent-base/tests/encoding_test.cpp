/*
 * Covers the text and encoding helpers: Base64, UTF-8 and UTF-16 conversion, quoted debug text,
 * UUIDs, a SHA-256 known answer, error codes as text, and trimming of white space. Most tests run
 * a table of inputs with the expected result, and the tests share no state. Many strings are
 * written as escaped bytes, since the broken sequences under test can't be typed as characters.
 * Strict readers are expected to refuse bad input, while the replacing and quoting functions must
 * accept any bytes.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "corvent/base/base64.hpp"
#include "corvent/base/crypto.hpp"
#include "corvent/base/debug_text.hpp"
#include "corvent/base/os_error.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/uuid.hpp"

namespace corvent {
namespace {

std::string as_text(const base64::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, Rfc4648VectorsRoundTrip) {
    // The inputs grow from zero to six bytes and so pass through each remainder modulo three: one
    // spare byte gives two padding signs, two give one, and none gives no padding.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64::encode(std::string_view(plain)), encoded);
        auto decoded = base64::decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(as_text(*decoded), plain);
    }
}

TEST(Base64, StrictDecodingRefusesSloppyText) {
    // Some of these would decode in a lenient reader. In "Zh==" the h stands for 33, binary
    // 100001, and its last four bits belong to no byte; they must be zero, as in "Zg==". Otherwise
    // several texts would decode to the same bytes.
    for (const char* text : {"Zg", "Zg=", "Zm8", "Zg==Zg==", "Z===", "Zh==", "Zm9=", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zm9v=", "===="}) {
        EXPECT_FALSE(base64::decode(text).has_value()) << '"' << text << '"';
    }
}

TEST(Base64, UrlSafeWithoutPadding) {
    // The first three bytes split into the six-bit values 62, 63, 62, 63, which are the two
    // characters on which the standard and URL alphabets differ. The fourth byte leaves a
    // remainder, so the missing padding shows as well.
    const std::uint8_t bytes[] = {0xFB, 0xFF, 0xBF, 0x00};
    EXPECT_EQ(base64::encode(bytes), "+/+/AA==");
    EXPECT_EQ(base64::encode_url(bytes), "-_-_AA");
    auto decoded = base64::decode_url("-_-_AA");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, base64::Bytes(std::begin(bytes), std::end(bytes)));
    // The refusals are, in order: padding, the standard alphabet, a lone last character that holds
    // six bits and so no whole byte, and spare bits that aren't zero.
    for (const char* text : {"-_-_AA==", "+/+/AA", "-_-_A", "-_-_AB"}) {
        EXPECT_FALSE(base64::decode_url(text).has_value()) << text;
    }
}

TEST(Utf, ValidityFollowsTheStandard) {
    const std::pair<std::string, bool> cases[] = {
        {"plain", true},
        {"\xE4\xB8\xAD\xE6\x96\x87", true},          // 中文
        {"\xF0\x9F\x98\x80", true},                  // U+1F600
        {"\xC0\xAF", false},                         // overlong "/"
        {"\xED\xA0\x80", false},                     // encoded surrogate
        {"\xF4\x90\x80\x80", false},                 // above U+10FFFF
        {"\xE4\xB8", false},                         // truncated
        {"\x80", false},                             // stray continuation
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(utf::is_valid_utf8(text), valid) << text.size();
}

TEST(Utf, Utf16RoundTripWithSurrogatePairs) {
    const std::string text = "a\xE4\xB8\xAD\xF0\x9F\x98\x80z";
    auto wide = utf::utf8_to_utf16(text);
    ASSERT_TRUE(wide.has_value());
    // U+1F600 minus 0x10000 is 0xF600. Its upper ten bits are 0x3D and its lower ten 0x200, which
    // gives the pair 0xD83D, 0xDE00.
    EXPECT_EQ(*wide, (std::u16string{u'a', u'\u4E2D', 0xD83D, 0xDE00, u'z'}));
    EXPECT_EQ(utf::utf16_to_utf8(*wide), text);
    EXPECT_FALSE(utf::utf8_to_utf16("\xFF").has_value());
    // Conversion to UTF-8 doesn't fail on a lone surrogate: it writes U+FFFD, the bytes EF BF BD,
    // and goes on with the next character. The opposite direction above refuses invalid input.
    EXPECT_EQ(utf::utf16_to_utf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
}

TEST(Utf, Utf16ValidityWantsPairedSurrogates) {
    const std::pair<std::u16string, bool> cases[] = {
        {u"", true},
        {std::u16string{u'a', 0xD83D, 0xDE00}, true},
        {std::u16string{0xD83D}, false},          // high surrogate at the end
        {std::u16string{0xD83D, u'x'}, false},    // high surrogate without its pair
        {std::u16string{0xDE00, 0xD83D}, false},  // pair in the wrong order
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(utf::is_valid_utf16(text), valid) << text.size();
}

TEST(Utf, PathsAsUtf8) {
    // The expected text is spelled out in bytes, so the check doesn't depend on the code page in
    // which a narrow path string would be read.
    EXPECT_EQ(utf::path_to_utf8(std::filesystem::path(u8"C:/用户/a b")), "C:/\xE7\x94\xA8\xE6\x88\xB7/a b");
#ifdef _WIN32
    // A Windows file name may hold an unpaired surrogate; it must not throw.
    EXPECT_EQ(utf::path_to_utf8(std::filesystem::path(std::wstring{L'x', wchar_t(0xD800)})), "x\xEF\xBF\xBD");
#endif
}

TEST(Utf, InvalidPartsAreReplacedOneReplacementEach) {
    // A sequence that starts validly and breaks off gets one replacement, as E4 B8 does. Where the
    // second byte isn't allowed after the first, each byte is replaced on its own: ED permits 80
    // to 9F next, so ED A0 80 gives three. The adjacent literals are kept apart because a hex
    // escape would take in a following letter such as b.
    const std::pair<std::string, std::string> cases[] = {
        {"plain 中文 😀", "plain 中文 😀"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong: no byte could begin it
        {"\xE4\xB8" "x", "\xEF\xBF\xBD" "x"},                   // truncated: one replacement
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                       // truncated at the end
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},               // stray continuations
        {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
    };
    for (const auto& [text, expected] : cases) {
        const std::string replaced = utf::replace_invalid_utf8(text);
        EXPECT_EQ(replaced, expected) << text.size();
        // Whatever went in, the result has to be valid UTF-8, so replacing it a second time would
        // find nothing to do.
        EXPECT_TRUE(utf::is_valid_utf8(replaced));
    }
}

TEST(DebugText, QuotesAndEscapesSoTheFieldEndIsNeverInDoubt) {
    // The path ending in a backslash matters most: unless that backslash is doubled, the closing
    // quote would read as an escaped one. Control characters and line separators appear as code
    // points in braces, but a byte that isn't valid UTF-8 appears as \x{ff}, so the two can't be
    // confused.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"x("")x"},
        {"适配器未就绪 🇭🇰", "\"适配器未就绪 🇭🇰\""},
        {R"x(say "hi")x", R"x("say \"hi\"")x"},
        {R"x(C:\core\)x", R"x("C:\\core\\")x"},
        {"two\r\nlines\tand tab", R"x("two\r\nlines\tand tab")x"},
        {std::string("nul\0", 4), R"x("nul\0")x"},
        {"\x1b[31m\x7f", R"x("\u{1b}[31m\u{7f}")x"},
        {"\xC2\x85 next line, \xE2\x80\xA8 separator", R"x("\u{85} next line, \u{2028} separator")x"},
        {"bad \xFF byte", R"x("bad \x{ff} byte")x"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(debug_text::quoted(text), expected);
}

TEST(Uuid, Version4FormAndUniqueness) {
    // The fixed 4 is the version digit. The digit that opens the fourth group has binary 10 as its
    // top two bits, which leaves 8, 9, a and b.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = uuid::new_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a repeated identifier would show as a smaller size.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Crypto, Sha256KnownAnswer) {
    EXPECT_EQ(crypto::to_hex(crypto::sha256(std::string_view("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(OsErrorText, HresultForm) {
    // A plain system code is placed in the low 16 bits under 0x80070000, so 5 becomes 0x80070005.
    // Zero stays zero, and a value that already has the failure bit set, like 0x80004005, is
    // printed unchanged.
    EXPECT_EQ(hresult_text(5), "0x80070005");
    EXPECT_EQ(hresult_text(0x57), "0x80070057");
    EXPECT_EQ(hresult_text(0), "0x00000000");
    EXPECT_EQ(hresult_text(0x80004005u), "0x80004005");
    const OsError error{2, "The system cannot find the file specified."};
    EXPECT_EQ(error.with_hresult(), "The system cannot find the file specified. (0x80070002)");
}

TEST(WhiteSpaceTrim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    // Trimming has to recognise whole characters from both ends. The lone E3 80 is the beginning
    // of an ideographic space without its last byte, so it counts as text and stays, while the
    // ordinary space before it goes.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"\t\r\n a b \v\f", "a b"},
        {"\xE3\x80\x80x\xE3\x80\x80", "x"},            // ideographic space
        {"\xC2\xA0x\xE2\x80\xA8", "x"},                // no-break space, line separator
        {"\xC2\x85 x", "x"},                           // next line
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},            // zero-width space is not White_Space
        {" \xFFx\xFF ", "\xFFx\xFF"},                  // a stray byte is text
        {" \xE3\x80", "\xE3\x80"},                     // a cut-off sequence is text
        {"x\xE3\x80\x80y", "x\xE3\x80\x80y"},          // space inside stays
    };
    for (const Case& c : cases) EXPECT_EQ(utf::trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace corvent
