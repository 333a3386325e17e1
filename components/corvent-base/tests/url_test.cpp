#include "corvent/base/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace corvent {
namespace {

using namespace std::string_literals;

struct TextCase {
    std::string input;
    std::string expected;
};

template <std::size_t N>
void expect_all_normalised(const TextCase (&cases)[N]) {
    for (const auto& [input, expected] : cases) {
        const auto url = Url::parse(input);
        ASSERT_TRUE(url.has_value()) << '"' << input << '"';
        EXPECT_EQ(url->text(), expected) << '"' << input << '"';
        // The normalised form is a fixed point.
        const auto again = Url::parse(url->text());
        ASSERT_TRUE(again.has_value()) << url->text();
        EXPECT_EQ(again->text(), url->text());
    }
}

TEST(UrlParse, NormalisesSchemeWhitespaceSlashesAndPorts) {
    const TextCase cases[] = {
        {"http://example.com", "http://example.com/"},
        {"HtTpS://EXAMPLE.com/Path", "https://example.com/Path"},
        {"  \t http://ex\nample.com/a\tb\r \x01", "http://example.com/ab"},
        {"\x1F\x00http://h/"s, "http://h/"},
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        {"http:example.com/x", "http://example.com/x"},
        {"http:///example.com/", "http://example.com/"},
        {"https://example.com:443/", "https://example.com/"},
        {"http://example.com:80/", "http://example.com/"},
        {"http://example.com:00080", "http://example.com/"},
        {"http://example.com:443/", "http://example.com:443/"},
        {"https://example.com:80/", "https://example.com:80/"},
        {"http://example.com:/", "http://example.com/"},
        {"http://example.com:0/", "http://example.com:0/"},
        {"http://example.com:65535?", "http://example.com:65535/?"},
        {"http://h#", "http://h/#"},
    };
    expect_all_normalised(cases);
}

TEST(UrlParse, EncodesUserInfo) {
    const TextCase cases[] = {
        {"http://user:pa ss@example.com/", "http://user:pa%20ss@example.com/"},
        {"http://a@b@example.com/", "http://a%40b@example.com/"},
        {"http://us:er:x@h/", "http://us:er%3Ax@h/"},
        {"http://:@example.com/", "http://example.com/"},
        {"http://@example.com/", "http://example.com/"},
        {"http://user:@example.com/", "http://user@example.com/"},
        {"http://:pass@example.com/", "http://:pass@example.com/"},
        {"http://\xE9\xA6\x99;=[|]@h/", "http://%E9%A6%99%3B%3D%5B%7C%5D@h/"},
    };
    expect_all_normalised(cases);
}

TEST(UrlParse, RecognisesEveryIpv4FormAndKeepsOtherNamesAsDomains) {
    const TextCase cases[] = {
        {"http://EXAMPLE.com./", "http://example.com./"},
        {"http://ex%41mple.com/", "http://example.com/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://0x7F000001/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://127.0.0.1./", "http://127.0.0.1/"},
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://192.168.257/", "http://192.168.1.1/"},
        {"http://0x/", "http://0.0.0.0/"},
        {"http://00/", "http://0.0.0.0/"},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://%30%78%37%66.1/", "http://127.0.0.1/"},
        {"http://1.2.3.09x/", "http://1.2.3.09x/"},
        {"http://example.123abc/", "http://example.123abc/"},
        {"http://0x.example/", "http://0x.example/"},
        {"http://1.2.3.4../", "http://1.2.3.4../"},
        {"http://xn--nxasmq6b.example/", "http://xn--nxasmq6b.example/"},
    };
    expect_all_normalised(cases);
}

TEST(UrlParse, NormalisesIpv6) {
    const TextCase cases[] = {
        {"http://[::1]/", "http://[::1]/"},
        {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
        {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"http://[1::1:0:0:0]/", "http://[1::1:0:0:0]/"},
        {"http://[1:0:2:0:3:0:4:0]/", "http://[1:0:2:0:3:0:4:0]/"},
        {"http://[0001:0:00:000::]/", "http://[1::]/"},
        {"http://[::]/", "http://[::]/"},
        {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"http://[1:2:3:4:5:6:0.0.0.1]/", "http://[1:2:3:4:5:6:0:1]/"},
        {"https://[::1]:443/", "https://[::1]/"},
    };
    expect_all_normalised(cases);
}

TEST(UrlParse, RemovesDotSegmentsAndEncodesPathQueryAndFragment) {
    const TextCase cases[] = {
        {"http://h/a/./b/../c", "http://h/a/c"},
        {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
        {"http://h/a/.%2E", "http://h/"},
        {"http://h/a/%2e.", "http://h/"},
        {"http://h/a/b/..", "http://h/a/"},
        {"http://h/a/b/.", "http://h/a/b/"},
        {"http://h/../../x", "http://h/x"},
        {"http://h/a/..b/.c", "http://h/a/..b/.c"},
        {"http://h/a b<>\"`{}^|[]", "http://h/a%20b%3C%3E%22%60%7B%7D%5E|[]"},
        {"http://h/%zz%41%", "http://h/%zz%41%"},
        {"http://h/\xE9\xA6\x99", "http://h/%E9%A6%99"},
        {"http://h/?a b'\"<>`{}#f g`\"<>{}", "http://h/?a%20b%27%22%3C%3E`{}#f%20g%60%22%3C%3E{}"},
        {"http://h/?a?b/../c#d#e", "http://h/?a?b/../c#d#e"},
        {"http://h/?q=\xE9\xA6\x99", "http://h/?q=%E9%A6%99"},
        {"http://h/p\x7F?\x7F", "http://h/p%7F?%7F"},
    };
    expect_all_normalised(cases);
}

TEST(UrlParse, OtherSchemesKeepOnlyTheScheme) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"mailto:Someone@Example.com", "mailto", "Someone@Example.com"},
        {"FTP://Host/y", "ftp", "//Host/y"},
        {"a+b-c.d:rest here", "a+b-c.d", "rest here"},
        {"file:///C:/x", "file", "///C:/x"},
        {"ws:", "ws", ""},
    };
    for (const auto& [input, scheme, opaque] : cases) {
        const auto url = Url::parse(input);
        ASSERT_TRUE(url.has_value()) << input;
        EXPECT_EQ(url->scheme(), scheme);
        EXPECT_FALSE(url->is_special());
        EXPECT_EQ(url->opaque(), opaque);
        EXPECT_EQ(url->text(), scheme + ":" + opaque);
        EXPECT_EQ(url->host_kind(), HostKind::None);
        EXPECT_EQ(url->host(), "");
        EXPECT_EQ(url->path(), "");
        EXPECT_FALSE(url->effective_port().has_value());
        EXPECT_EQ(url->origin(), "null");
    }
}

TEST(UrlParse, RefusesWhatIsNotAValidAbsoluteUrl) {
    const std::string cases[] = {
        // not absolute
        "", "   ", "example.com", "//example.com/", "/path", "?q", "1http://h/", "-x:y", "http//h/",
        // no host
        "http://", "http:///", "http:", "https://?q", "http://user@/", "http://u:p@", "http://:80/",
        // forbidden or non-ASCII host code points, plain or percent-encoded
        "http://exa mple.com/", "http://exa%20mple.com/", "http://a<b/", "http://a>b/", "http://a^b/", "http://a|b/",
        "http://a%25b/", "http://a%00b/", "http://a\x7F" "b/", "http://a%7Fb/", "http://a%2Fb/", "http://a%40b/",
        "http://a\x01" "b/", "http://ex%C3%A4mple.com/", "http://\xE4\xBE\x8B.jp/", "http://%ZZ/",
        // ports
        "http://h:65536/", "http://h:8a/", "http://h:-1/", "http://h:99999999999999999999/", "http://h: 80/",
        // names that end in a number must be valid IPv4
        "http://1.2.3.4.5/", "http://256.0.0.1/", "http://1.2.3.256/", "http://4294967296/", "http://0x100000000/",
        "http://1.2.0x10000/", "http://1.0x1000000/", "http://foo.0x/", "http://foo.09/", "http://1..2/",
        "http://08/", "http://0x7g.1/", "http://example.1/",
        // IPv6
        "http://[::1/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[1::2::3]/", "http://[:1]/", "http://[1:]/",
        "http://[::1.2.3]/", "http://[::1.2.3.4.5]/", "http://[::01.2.3.4]/", "http://[::1.2.3.256]/",
        "http://[1:2:3:4:5:6:7:1.2.3.4]/", "http://[g::1]/", "http://[12345::]/", "http://[::1]x/",
        "http://x[::1]/", "http://[]/", "http://[1:2:3:4:5:6:7]/", "http://[::1%25eth0]/", "http://[::.1.2.3]/",
        // not UTF-8
        "http://h/\xFF", "http://h/?\xC0\xAF",
    };
    for (const auto& input : cases) EXPECT_FALSE(Url::parse(input).has_value()) << '"' << input << '"';
}

TEST(UrlParse, GivesComponents) {
    const auto url = Url::parse("HTTPS://Us%65r:p%40ss@Example.COM:8443/a/b?x=1&y=%20#frag");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_TRUE(url->is_special());
    EXPECT_EQ(url->username(), "Us%65r");
    EXPECT_EQ(url->password(), "p%40ss");
    EXPECT_EQ(url->host(), "example.com");
    EXPECT_EQ(url->host_kind(), HostKind::Domain);
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->effective_port(), 8443);
    EXPECT_EQ(url->path(), "/a/b");
    EXPECT_EQ(url->query(), "x=1&y=%20");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->opaque(), "");

    const std::tuple<std::string, std::string, HostKind, std::optional<std::uint16_t>, std::uint16_t> hosts[] = {
        {"http://0x7f.1", "127.0.0.1", HostKind::Ipv4, std::nullopt, 80},
        {"https://[::1]:443", "[::1]", HostKind::Ipv6, std::nullopt, 443},
        {"http://[::1]:443", "[::1]", HostKind::Ipv6, 443, 443},
        {"https://h:80", "h", HostKind::Domain, 80, 80},
    };
    for (const auto& [input, host, kind, port, effective] : hosts) {
        const auto parsed = Url::parse(input);
        ASSERT_TRUE(parsed.has_value()) << input;
        EXPECT_EQ(parsed->host(), host) << input;
        EXPECT_EQ(parsed->host_kind(), kind) << input;
        EXPECT_EQ(parsed->port(), port) << input;
        EXPECT_EQ(parsed->effective_port(), effective) << input;
        EXPECT_EQ(parsed->path(), "/") << input;
        EXPECT_FALSE(parsed->query().has_value()) << input;
        EXPECT_FALSE(parsed->fragment().has_value()) << input;
    }
}

TEST(UrlJoin, ResolvesReferencesAgainstAnHttpBase) {
    const auto base = Url::parse("http://a/b/c/d;p?q#f");
    ASSERT_TRUE(base.has_value());
    const TextCase cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g/"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"%2e%2E/g", "http://a/b/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"http:g", "http://a/b/c/g"},
        {"HTTP:/g", "http://a/g"},
        {"https:g", "https://g/"},
        {"\\\\x\\y", "http://x/y"},
        {"\\g", "http://a/g"},
        {"  /g \n", "http://a/g"},
        {"//user@H:80/p", "http://user@h/p"},
        {"HTTPS://Other:443/", "https://other/"},
        {"a b?c d#e f", "http://a/b/c/a%20b?c%20d#e%20f"},
    };
    for (const auto& [reference, expected] : cases) {
        const auto joined = base->join(reference);
        ASSERT_TRUE(joined.has_value()) << '"' << reference << '"';
        EXPECT_EQ(joined->text(), expected) << '"' << reference << '"';
    }
    for (const char* reference : {"//", "///", "//h:99999/", "//a b/", "http://", "https:", "//[::1/"}) {
        EXPECT_FALSE(base->join(reference).has_value()) << '"' << reference << '"';
    }
}

TEST(UrlJoin, KeepsTheBaseAuthorityAndRefusesRelativeReferencesWithoutAnHttpBase) {
    const auto base = Url::parse("https://u:p@h:8443/x?q");
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base->join("/y")->text(), "https://u:p@h:8443/y");
    EXPECT_EQ(base->join("?r")->text(), "https://u:p@h:8443/x?r");

    const auto opaque = Url::parse("mailto:someone@example.com");
    ASSERT_TRUE(opaque.has_value());
    EXPECT_FALSE(opaque->join("other").has_value());
    EXPECT_FALSE(opaque->join("#f").has_value());
    EXPECT_EQ(opaque->join("http://H/")->text(), "http://h/");
    EXPECT_FALSE(Url().join("g").has_value());
    EXPECT_EQ(Url().join("http://h")->text(), "http://h/");
}

TEST(UrlSetters, EncodeTheValueAsTheirPart) {
    struct Case {
        std::string_view path;
        std::optional<std::string_view> query;
        std::optional<std::string_view> fragment;
        std::string expected;
    };
    const Case cases[] = {
        {"a b/../c?d#e", std::nullopt, std::nullopt, "http://h/c%3Fd%23e"},
        {"", "", "", "http://h/?#"},
        {"/x/./y/", "a b#c'", "x y#z", "http://h/x/y/?a%20b%23c%27#x%20y#z"},
        {"\\x\\%2e%2e\\y", "\xE9\xA6\x99", "\xFF", "http://h/y?%E9%A6%99#%FF"},
        {"../..", "\t", std::nullopt, "http://h/?"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse("http://h/old?old#old");
        ASSERT_TRUE(url.has_value());
        url->set_path(c.path);
        url->set_query(c.query);
        url->set_fragment(c.fragment);
        EXPECT_EQ(url->text(), c.expected) << c.path;
    }

    auto opaque = Url::parse("mailto:x");
    ASSERT_TRUE(opaque.has_value());
    opaque->set_path("/y");
    opaque->set_query("q");
    opaque->set_fragment("f");
    EXPECT_EQ(opaque->text(), "mailto:x");
}

TEST(UrlOrigin, ComparesSchemeHostAndEffectivePort) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"http://H:80/a", "http://h/b?c", true},
        {"https://h:443", "https://h/", true},
        {"https://u:p@h/", "https://h/", true},
        {"http://h/", "https://h/", false},
        {"http://h:8080/", "http://h/", false},
        {"http://h/", "http://h.example/", false},
        {"http://0x7f.1/", "http://127.0.0.1/", true},
        {"mailto:x", "mailto:x", false},
    };
    for (const auto& [a, b, same] : cases) {
        const auto left = Url::parse(a);
        const auto right = Url::parse(b);
        ASSERT_TRUE(left && right) << a << " " << b;
        EXPECT_EQ(left->same_origin(*right), same) << a << " " << b;
        EXPECT_EQ(right->same_origin(*left), same) << a << " " << b;
    }
    EXPECT_EQ(Url::parse("https://H:8443/p?q")->origin(), "https://h:8443");
    EXPECT_EQ(*Url::parse("HTTP://h:80"), *Url::parse("http://h/"));
    EXPECT_FALSE(*Url::parse("http://h/a") == *Url::parse("http://h/b"));
    EXPECT_EQ(Url().text(), "");
}

TEST(UrlEncoding, FormEncodingKeepsOnlyAlphanumericsAndFourMarks) {
    const TextCase cases[] = {
        {"", ""},
        {"aZ09*-._", "aZ09*-._"},
        {"a b", "a+b"},
        {"+&=%~!'()", "%2B%26%3D%25%7E%21%27%28%29"},
        {"/?#[]@:$,;", "%2F%3F%23%5B%5D%40%3A%24%2C%3B"},
        {"\xE9\xA6\x99", "%E9%A6%99"},
        {"\n\x7F\x00"s, "%0A%7F%00"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(form_encode(input), expected) << input;
}

TEST(UrlEncoding, PathSegmentStaysOneSegmentThroughTheParser) {
    const TextCase cases[] = {
        {"plain", "plain"},
        {"a b", "a%20b"},
        {"a/b", "a%2Fb"},
        {"100%", "100%25"},
        {"%2e%2e", "%252e%252e"},
        {"a\\b", "a%5Cb"},
        {"?#", "%3F%23"},
        {"{}^`<>\"", "%7B%7D%5E%60%3C%3E%22"},
        {"!$&'()*+,;=:@[]|~", "!$&'()*+,;=:@[]|~"},
        {"\xE9\xA6\x99 \t\n", "%E9%A6%99%20%09%0A"},
        {"\xFF", "%FF"},
    };
    for (const auto& [input, expected] : cases) {
        const std::string encoded = encode_path_segment(input);
        EXPECT_EQ(encoded, expected) << input;
        const auto url = Url::parse("http://h/" + encoded + "/tail");
        ASSERT_TRUE(url.has_value()) << encoded;
        EXPECT_EQ(url->path(), "/" + encoded + "/tail");
    }
}

}  // namespace
}  // namespace corvent
