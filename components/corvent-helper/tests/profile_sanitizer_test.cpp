/*
 * Checks that sanitize_profile either refuses a YAML profile with the right kind of error or gives
 * back text without root listeners, with geodata updates off and with provider files pinned to a
 * fixed folder. The tables feed two helpers: expect_refused compares the error kind, while
 * expect_sanitised reads the output and the expected text back through parsed and compares the
 * trees. Because key order counts in that comparison, the expected texts also record the order in
 * which the sanitiser removes and adds keys. The later tests inspect single nodes, run the runtime
 * rewrite before the sanitiser, or sanitise the same profile twice. No state is shared between
 * tests.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "corvent/helper/profile_sanitizer.hpp"
#include "corvent/profile/runtime_profile.hpp"
#include "corvent/profile/yaml_io.hpp"

namespace corvent::helper {
namespace {

using profile::Node;
using Kind = SanitizeError::Kind;

// Text that cannot be read records a non-fatal failure and yields a default Node, so the caller
// carries on and still prints its own comparison. The test has failed by then, even if two
// unreadable texts go on to compare as equal.
Node parsed(std::string_view text) {
    auto node = profile::read_document(text);
    EXPECT_TRUE(node.has_value()) << text << (node ? "" : node.error().message);
    return node ? std::move(*node) : Node{};
}

// Sanitises `input` and checks that the text re-reads as exactly the tree
// (values, tags and key order) of `expected`.
void expect_sanitised(std::string_view input, std::string_view expected) {
    const auto out = sanitize_profile(input);
    // An ASSERT here returns from this helper only, so the loop in the calling test goes on to its
    // next case. It also keeps the lines below from dereferencing an empty result. The streamed
    // message is evaluated only on failure, which is exactly when out.error() exists.
    ASSERT_TRUE(out.has_value()) << input << "\n-> " << out.error().display();
    // Trees are compared instead of text, so quoting, flow or block style and comments in the
    // expected text are free, while a key in another position is a failure.
    EXPECT_TRUE(parsed(*out) == parsed(expected)) << "input:\n" << input << "\noutput:\n" << *out
                                                  << "\nexpected:\n" << expected;
}

// Pins the error kind alone. The wording from display() only goes into the failure message, so it
// can change without touching the tables.
void expect_refused(std::string_view input, Kind kind) {
    const auto out = sanitize_profile(input);
    // The message dereferences the result only when the assertion fails, that is, when a value is
    // present after all.
    ASSERT_FALSE(out.has_value()) << input << "\n-> " << *out;
    EXPECT_EQ(out.error().kind, kind) << input << "\n-> " << out.error().display();
}

// Both views point at string literals, which outlive the table. The expected side is YAML that
// gets parsed, not the literal output of the sanitiser.
struct Rewrite {
    std::string_view input;
    std::string_view expected;
};

// One input with the single kind reported for it. Where an input has several problems, the kind
// shows which check came first.
struct Refusal {
    std::string_view input;
    Kind kind;
};

// A script key at the root is refused for its presence alone, so a null or empty value does not
// help. A rule is refused when its text, after leading white space and ignoring case, starts with
// "script,". Provider types are compared without regard to case too, so File, FILE and fILe all
// count as file.
TEST(SanitizeProfile, RefusesScriptsAndFileProviders) {
    // The entry "sCrIpT," shows that nothing needs to follow the comma. The case with the
    // providers ok and bad shows that the search does not stop at the first acceptable provider.
    // In the last two cases a file provider is present as well, yet Script is the kind reported.
    const Refusal cases[] = {
        {"script: null\nmode: rule\n", Kind::Script},
        {"mode: rule\nscript:\n", Kind::Script},
        {"script: {engine: expr, shortcuts: {quic: network == 'udp'}}\n", Kind::Script},
        {"rules:\n  - '  script,quic,REJECT'\n", Kind::Script},
        {"rules:\n  - MATCH,DIRECT\n  - Script,quic,REJECT\n", Kind::Script},
        {"rules:\n  - \"\\u3000\\tSCRIPT,quic,REJECT\"\n", Kind::Script},  // Unicode white space first
        {"rules:\n  - sCrIpT,\n", Kind::Script},
        {"rule-providers:\n  a: {type: File, behavior: domain, path: ./rules/a.yaml}\n", Kind::FileProvider},
        {"rule-providers:\n  a: {type: file}\n", Kind::FileProvider},
        {"proxy-providers:\n  p: {type: FILE, path: ./p.yaml, health-check: {enable: true}}\n", Kind::FileProvider},
        {"rule-providers:\n  ok: {type: http, url: 'https://example.com/a'}\n  bad: {type: fILe, path: x}\n",
         Kind::FileProvider},
        // The root key is refused before any rule or provider is looked at.
        {"rule-providers:\n  a: {type: file}\nscript: {}\n", Kind::Script},
        {"rules:\n  - SCRIPT,quic,REJECT\nrule-providers:\n  a: {type: file}\n", Kind::Script},
    };
    for (const Refusal& c : cases) expect_refused(c.input, c.kind);
}

// A profile must be one readable YAML document whose root is a mapping, and each entry of a
// provider section that is a mapping must itself be a mapping. A provider name must be a string
// once a path has to be written for it, because the file name is made from that name; 1, ~ and
// true are therefore refused here.
TEST(SanitizeProfile, RefusesWhatIsNotAProfile) {
    // The last two cases fix the visiting order. With a file proxy provider and the rule provider
    // r: 5, the answer is Malformed although the proxy section stands first in the text. With the
    // two problems swapped, the file rule provider is met first and the answer is FileProvider.
    const Refusal cases[] = {
        {"", Kind::Malformed},  // the null document
        {"- port: 7890\n", Kind::Malformed},
        {"just some text\n", Kind::Malformed},
        {"mode: [rule\n", Kind::Malformed},
        {"a: 1\n---\nb: 2\n", Kind::Malformed},
        {"rule-providers:\n  a: https://example.com/a.yaml\n", Kind::Malformed},
        {"proxy-providers:\n  p: [http]\n", Kind::Malformed},
        {"proxy-providers:\n  p:\n", Kind::Malformed},
        {"rule-providers:\n  1: {type: http, url: 'https://example.com/a'}\n", Kind::Malformed},
        {"rule-providers:\n  ~: {type: inline, path: ./a.yaml}\n", Kind::Malformed},
        {"proxy-providers:\n  true: {url: 'https://example.com/p'}\n", Kind::Malformed},
        // Rule providers are visited first, wherever the sections stand.
        {"proxy-providers:\n  p: {type: file}\nrule-providers:\n  r: 5\n", Kind::Malformed},
        {"rule-providers:\n  r: {type: file}\nproxy-providers:\n  p: 5\n", Kind::FileProvider},
    };
    for (const Refusal& c : cases) expect_refused(c.input, c.kind);
}

// Marks the limits of the script checks, so that tightening them does not reject valid profiles.
// The key counts only at the root and only in lower case. A rule counts only as a string item of a
// rules sequence, with the comma directly after the word: "SCRIPT" and "SCRIPT ,quic" pass, as do
// a nested list, a mapping item and a number. Payloads inside providers are not searched.
TEST(SanitizeProfile, AcceptsWhatOnlyLooksLikeAScript) {
    const Rewrite cases[] = {
        {"dns: {enable: true, script: {x: 1}}\nmode: rule\n",
         "dns: {enable: true, script: {x: 1}}\nmode: rule\ngeo-auto-update: false\n"},
        {"rules:\n  - SCRIPTX,quic,REJECT\n  - DOMAIN,script,DIRECT\n  - SCRIPT\n  - SCRIPT ,quic\n  - ' SCRIPT'\n"
         "  - [SCRIPT, quic]\n  - SCRIPT,quic: REJECT\n  - 5\n",
         "rules:\n  - SCRIPTX,quic,REJECT\n  - DOMAIN,script,DIRECT\n  - SCRIPT\n  - SCRIPT ,quic\n  - ' SCRIPT'\n"
         "  - [SCRIPT, quic]\n  - SCRIPT,quic: REJECT\n  - 5\ngeo-auto-update: false\n"},
        {"rules:\n  SCRIPT,quic: REJECT\n", "rules:\n  SCRIPT,quic: REJECT\ngeo-auto-update: false\n"},
        {"rules: SCRIPT,quic,REJECT\n", "rules: SCRIPT,quic,REJECT\ngeo-auto-update: false\n"},
        {"rule-providers:\n  r: {type: inline, behavior: classical, payload: ['SCRIPT,quic,REJECT']}\n",
         "rule-providers:\n  r: {type: inline, behavior: classical, payload: ['SCRIPT,quic,REJECT']}\n"
         "geo-auto-update: false\n"},
        {"proxy-groups:\n  - {name: g, type: select, proxies: [DIRECT], script: x}\n",
         "proxy-groups:\n  - {name: g, type: select, proxies: [DIRECT], script: x}\ngeo-auto-update: false\n"},
        {"SCRIPT: 1\nScript: 2\n", "SCRIPT: 1\nScript: 2\ngeo-auto-update: false\n"},
    };
    for (const Rewrite& c : cases) expect_sanitised(c.input, c.expected);
}

// Removal fills the hole with the last key instead of shifting the rest, so expected texts have to
// follow that order. In the first case port leaves slot 0 and proxies, the last of four keys,
// moves there, giving proxies, mode, rules. geo-auto-update is added only after the removals; were
// it added earlier, it would be the last key and would land in the hole itself.
TEST(SanitizeProfile, RemovesListenersAndMovesTheLastKeyIntoEachHole) {
    // The case with log-level depends on port going before socks-port. Removing port moves ipv6 to
    // the front, giving ipv6, mode, socks-port, log-level; removing socks-port then moves
    // log-level into its place. In the opposite order ipv6 would fill the socks-port slot first
    // and log-level would end up at the front. The long case leaves external-controller in slot 0
    // and mixed-port in slot 1 for the same reason.
    const Rewrite cases[] = {
        {"port: 7890\nmode: rule\nrules:\n  - MATCH,DIRECT\nproxies: []\n",
         "proxies: []\nmode: rule\nrules:\n  - MATCH,DIRECT\ngeo-auto-update: false\n"},
        {"socks-port: 7891\nmode: rule\nipv6: false\n", "ipv6: false\nmode: rule\ngeo-auto-update: false\n"},
        {"redir-port: 7892\nmode: rule\nipv6: false\n", "ipv6: false\nmode: rule\ngeo-auto-update: false\n"},
        {"tproxy-port: 7893\nmode: rule\nipv6: false\n", "ipv6: false\nmode: rule\ngeo-auto-update: false\n"},
        {"mode: rule\nlisteners:\n  - {name: in, type: mixed, port: 1080, listen: 0.0.0.0}\nipv6: false\n",
         "mode: rule\nipv6: false\ngeo-auto-update: false\n"},
        {"mode: rule\ntls: {certificate: C:/cert.pem, private-key: C:/key.pem}\n",
         "mode: rule\ngeo-auto-update: false\n"},
        {"external-controller-tls: 0.0.0.0:9443\nmode: rule\n", "mode: rule\ngeo-auto-update: false\n"},
        {"external-controller-unix: mihomo.sock\nmode: rule\n", "mode: rule\ngeo-auto-update: false\n"},
        {"external-controller-pipe: \\\\.\\pipe\\mihomo\nmode: rule\n", "mode: rule\ngeo-auto-update: false\n"},
        {"external-ui: C:/Windows\nmode: rule\n", "mode: rule\ngeo-auto-update: false\n"},
        {"external-ui-url: 'https://example.com/ui.zip'\nmode: rule\n", "mode: rule\ngeo-auto-update: false\n"},
        {"external-ui-name: ../../ui\nmode: rule\n", "mode: rule\ngeo-auto-update: false\n"},
        {"routing-mark: 6666\nmode: rule\n", "mode: rule\ngeo-auto-update: false\n"},
        {"interface-name: eth0\nmode: rule\n", "mode: rule\ngeo-auto-update: false\n"},
        // One key at a time, in the fixed order: each hole takes the then last key.
        {"port: 1\nsocks-port: 2\nredir-port: 3\ntproxy-port: 4\nlisteners: []\ntls: {}\n"
         "external-controller-tls: a\nexternal-controller-unix: b\nexternal-controller-pipe: c\nexternal-ui: d\n"
         "external-ui-url: e\nexternal-ui-name: f\nrouting-mark: 5\ninterface-name: g\nmixed-port: 7\n"
         "external-controller: 127.0.0.1:9090\n",
         "external-controller: 127.0.0.1:9090\nmixed-port: 7\ngeo-auto-update: false\n"},
        {"port: 1\nmode: rule\nsocks-port: 2\nlog-level: info\nipv6: false\n",
         "ipv6: false\nmode: rule\nlog-level: info\ngeo-auto-update: false\n"},
        // Only the root's keys go.
        {"proxies:\n  - {name: a, type: ss, port: 443, interface-name: eth0, routing-mark: 1}\n",
         "proxies:\n  - {name: a, type: ss, port: 443, interface-name: eth0, routing-mark: 1}\n"
         "geo-auto-update: false\n"},
    };
    for (const Rewrite& c : cases) expect_sanitised(c.input, c.expected);
}

// An existing geo-auto-update is overwritten where it stands, whatever its value, even the string
// 'yes'; a missing one is appended at the end. The listen key is removed only from a dns mapping,
// so a dns list or null stays as it is, and so do listen keys at the root and under tun.
TEST(SanitizeProfile, TurnsOffTheGeodataUpdateAndTheDnsListener) {
    // Inside dns the removal swaps as at the root: from enable, listen, nameserver, ipv6 the last
    // key moves into slot 1, giving enable, ipv6, nameserver.
    const Rewrite cases[] = {
        {"geo-auto-update: true\nmode: rule\n", "geo-auto-update: false\nmode: rule\n"},
        {"mode: rule\ngeo-auto-update: 'yes'\ngeo-update-interval: 1\n",
         "mode: rule\ngeo-auto-update: false\ngeo-update-interval: 1\n"},
        {"port: 1\ngeo-auto-update: true\nmode: rule\n", "mode: rule\ngeo-auto-update: false\n"},
        {"dns:\n  enable: true\n  listen: 0.0.0.0:53\n  nameserver: [1.1.1.1]\n  ipv6: false\n",
         "dns:\n  enable: true\n  ipv6: false\n  nameserver: [1.1.1.1]\ngeo-auto-update: false\n"},
        {"dns: [listen]\n", "dns: [listen]\ngeo-auto-update: false\n"},
        {"dns:\n", "dns:\ngeo-auto-update: false\n"},
        {"listen: 0.0.0.0:53\ntun: {enable: true, listen: x}\n",
         "listen: 0.0.0.0:53\ntun: {enable: true, listen: x}\ngeo-auto-update: false\n"},
    };
    for (const Rewrite& c : cases) expect_sanitised(c.input, c.expected);
}

// A path is written when the type is http in any case, is missing or is not a string, and also
// whenever a path key is already there, whatever the type. An inline or ftp provider without a
// path therefore stays untouched, while ftp with an empty path is pinned. The file name is 16 hex
// digits that depend on the provider name alone, and the section name supplies the folder.
TEST(SanitizeProfile, PinsTheFilesOfFetchedProvidersAndOfProvidersWithAPath) {
    // The provider abc gives e71fa2190541574b in both sections, and the two folders keep those
    // files apart. An existing path is replaced in its slot, so interval or payload still follows
    // it; a new path goes to the end of the provider. The empty name is a string like any other
    // and gets a file name too.
    const Rewrite cases[] = {
        {"rule-providers:\n  abc: {type: http, behavior: domain, url: 'https://example.com/r.yaml'}\n",
         "rule-providers:\n  abc: {type: http, behavior: domain, url: 'https://example.com/r.yaml',"
         " path: ./providers/rule-providers/e71fa2190541574b.yaml}\ngeo-auto-update: false\n"},
        {"rule-providers:\n  abc: {type: http, path: ./custom/abc.yaml, interval: 86400}\n",
         "rule-providers:\n  abc: {type: http, path: ./providers/rule-providers/e71fa2190541574b.yaml,"
         " interval: 86400}\ngeo-auto-update: false\n"},
        {"rule-providers:\n  abc: {type: inline, payload: [DOMAIN,example.com]}\n",
         "rule-providers:\n  abc: {type: inline, payload: [DOMAIN,example.com]}\ngeo-auto-update: false\n"},
        {"rule-providers:\n  abc: {type: inline, path: ./abc.yaml, payload: []}\n",
         "rule-providers:\n  abc: {type: inline, path: ./providers/rule-providers/e71fa2190541574b.yaml,"
         " payload: []}\ngeo-auto-update: false\n"},
        {"rule-providers:\n  abc: {url: 'https://example.com/r'}\n",
         "rule-providers:\n  abc: {url: 'https://example.com/r',"
         " path: ./providers/rule-providers/e71fa2190541574b.yaml}\ngeo-auto-update: false\n"},
        {"rule-providers:\n  abc: {type: HTTP}\n  def: {type: 5}\n  ghi: {type: ~}\n",
         "rule-providers:\n  abc: {type: HTTP, path: ./providers/rule-providers/e71fa2190541574b.yaml}\n"
         "  def: {type: 5, path: ./providers/rule-providers/ca9a1a18f461e4cc.yaml}\n"
         "  ghi: {type: ~, path: ./providers/rule-providers/d5084a18facb1eb9.yaml}\ngeo-auto-update: false\n"},
        {"rule-providers:\n  abc: {type: ftp}\n  def: {type: ftp, path: ''}\n",
         "rule-providers:\n  abc: {type: ftp}\n"
         "  def: {type: ftp, path: ./providers/rule-providers/ca9a1a18f461e4cc.yaml}\ngeo-auto-update: false\n"},
        {"proxy-providers:\n  '': {type: http, url: 'https://example.com/p'}\n",
         "proxy-providers:\n  '': {type: http, url: 'https://example.com/p',"
         " path: ./providers/proxy-providers/cbf29ce484222325.yaml}\ngeo-auto-update: false\n"},
        {"proxy-providers:\n  abc: {type: http}\nrule-providers:\n  abc: {type: http}\n",
         "proxy-providers:\n  abc: {type: http, path: ./providers/proxy-providers/e71fa2190541574b.yaml}\n"
         "rule-providers:\n  abc: {type: http, path: ./providers/rule-providers/e71fa2190541574b.yaml}\n"
         "geo-auto-update: false\n"},
        // Not a provider section that can be read: left alone.
        {"rule-providers:\n  - {type: file}\n", "rule-providers:\n  - {type: file}\ngeo-auto-update: false\n"},
        {"rule-providers:\n", "rule-providers:\ngeo-auto-update: false\n"},
        // The name matters only when a path is written.
        {"rule-providers:\n  1: {type: inline, payload: []}\n",
         "rule-providers:\n  1: {type: inline, payload: []}\ngeo-auto-update: false\n"},
        // An alias is a copy: each provider gets its own file.
        {"rule-providers:\n  abc: &p {type: http, url: 'https://example.com/r'}\n  def: *p\n",
         "rule-providers:\n  abc: {type: http, url: 'https://example.com/r',"
         " path: ./providers/rule-providers/e71fa2190541574b.yaml}\n"
         "  def: {type: http, url: 'https://example.com/r', path: ./providers/rule-providers/ca9a1a18f461e4cc.yaml}\n"
         "geo-auto-update: false\n"},
    };
    for (const Rewrite& c : cases) expect_sanitised(c.input, c.expected);
}

// Whatever the name holds, such as parent steps, drive letters, separators, a device name or a
// NUL, only the hex digits made from it reach the path. The old path value has no influence
// either: abc gives the same file for a tagged string, a mapping and a list, and a relative path
// that already points into the folder is replaced as well.
TEST(SanitizeProfile, HostileProviderNamesAndPathsStayInTheProvidersFolder) {
    // Raw strings hand the backslashes to YAML as written. In a double-quoted YAML name two
    // backslashes stand for one and \0 is a NUL character; in single quotes a backslash is an
    // ordinary character.
    const struct {
        std::string_view section;
        std::string_view provider;  // one entry of the section, name and value
        std::string_view path;
    } cases[] = {
        {"rule-providers", "'../../etc/passwd': {type: http, url: 'https://example.com/a'}",
         "./providers/rule-providers/2bef2c0bbbdefdfa.yaml"},
        {"proxy-providers", R"("..\\..\\Windows\\System32\\drivers\\etc\\hosts": {type: http})",
         "./providers/proxy-providers/28fbbc7b62c64430.yaml"},
        {"rule-providers", R"('C:\evil': {type: inline, path: 'C:\Windows\System32\config\SAM'})",
         "./providers/rule-providers/5dc7c4a7deb6a452.yaml"},
        {"rule-providers", "/abs: {type: http, path: /etc/passwd}", "./providers/rule-providers/3744499cb46df78a.yaml"},
        {"proxy-providers", R"(a/b: {type: http, path: '\\server\share\x.yaml'})",
         "./providers/proxy-providers/e620c3190468cf61.yaml"},
        {"rule-providers", "雲: {type: http, path: ./providers/../../escape.yaml}",
         "./providers/rule-providers/7e85c31b9e43e08d.yaml"},
        {"rule-providers", "CON: {type: http, path: providers/rule-providers/x.yaml}",
         "./providers/rule-providers/0ba0f119aa5d684b.yaml"},
        {"rule-providers", R"("a\0b": {type: http})", "./providers/rule-providers/e5d29919042666b2.yaml"},
        {"rule-providers", "abc: {type: http, path: !keep '../../x.yaml'}",
         "./providers/rule-providers/e71fa2190541574b.yaml"},
        {"rule-providers", "abc: {type: http, path: {file: ../../x.yaml}}",
         "./providers/rule-providers/e71fa2190541574b.yaml"},
        {"proxy-providers", "abc: {type: http, path: ['../x.yaml']}",
         "./providers/proxy-providers/e71fa2190541574b.yaml"},
    };
    for (const auto& c : cases) {
        const std::string input = std::string(c.section) + ":\n  " + std::string(c.provider) + "\n";
        const auto out = sanitize_profile(input);
        // Unlike in the helpers, an ASSERT in the test body ends the whole test, so the cases
        // after a failing one do not run.
        ASSERT_TRUE(out.has_value()) << input << "\n-> " << out.error().display();
        const Node root = parsed(*out);
        const Node* section = root.get(c.section);
        // With exactly one entry in the section, value_at(0) below is the provider under test, and
        // its awkward name need not be looked up again.
        ASSERT_TRUE(section && section->is_mapping() && section->size() == 1) << *out;
        // The path itself, not a tagged value around it.
        const Node* path = section->value_at(0).get("path");
        ASSERT_TRUE(path && path->as_text()) << *out;
        EXPECT_EQ(*path->as_text(), c.path) << input;
    }
}

// Tags must not hide a key or value from the checks, nor get lost where nothing is rewritten. Tags
// on the root, sections, providers and keys survive, as in "!k path". A value that is replaced
// loses its own tag: "!b true" becomes a plain false.
TEST(SanitizeProfile, LooksThroughTags) {
    const Rewrite accepted[] = {
        {"--- !root\nport: 1\nmode: rule\n", "--- !root\nmode: rule\ngeo-auto-update: false\n"},
        {"!k port: 1\nmode: rule\n", "mode: rule\ngeo-auto-update: false\n"},
        {"geo-auto-update: !b true\nmode: rule\n", "geo-auto-update: false\nmode: rule\n"},
        {"dns: !d {listen: 0.0.0.0:53, enable: true, ipv6: false}\n",
         "dns: !d {ipv6: false, enable: true}\ngeo-auto-update: false\n"},
        {"rule-providers: !s\n  !n abc: !p {type: !t HTTP}\n",
         "rule-providers: !s\n  !n abc: !p {type: !t HTTP, path: ./providers/rule-providers/e71fa2190541574b.yaml}\n"
         "geo-auto-update: false\n"},
        {"rule-providers:\n  abc: {type: !!str inline, !k path: x}\n",
         "rule-providers:\n  abc: {type: !!str inline, !k path: ./providers/rule-providers/e71fa2190541574b.yaml}\n"
         "geo-auto-update: false\n"},
    };
    for (const Rewrite& c : accepted) expect_sanitised(c.input, c.expected);

    // Looking through a tag does not change the value's type, so the name "!n 1" is still a number
    // and "!p [http]" is still a list; both end as Malformed.
    const Refusal refused[] = {
        {"!k script: 1\n", Kind::Script},
        {"rules: !r\n  - !s 'SCRIPT,quic,REJECT'\n", Kind::Script},
        {"proxy-providers:\n  p: {type: !t file, path: ./p.yaml}\n", Kind::FileProvider},
        {"rule-providers: !s\n  r: !p {!k type: file}\n", Kind::FileProvider},
        {"rule-providers:\n  !n 1: {type: http}\n", Kind::Malformed},
        {"rule-providers:\n  r: !p [http]\n", Kind::Malformed},
    };
    for (const Refusal& c : refused) expect_refused(c.input, c.kind);
}

// Covers keys the reader lets through as distinct because their tags differ, though the sanitiser
// sees one key. Picking one of the two for a key that is read or rewritten would leave the other
// unchecked, hence the refusal. Keys that are simply removed need no choice, and a script key is
// refused for being there at all.
TEST(SanitizeProfile, KeysGivenTwice) {
    // An empty refused means the input must be accepted, and only then is expected used. For the
    // two port keys, removing the first moves mode into slot 0 and leaves "!k port" last, so the
    // removal has to be repeated until no match is left. The final case shows merged keys taking
    // the place of "<<": geo-auto-update ends up ahead of mode.
    const struct {
        std::string_view input;
        std::optional<Kind> refused;
        std::string_view expected;  // when accepted
    } cases[] = {
        // The reader refuses a key written twice alike.
        {"port: 1\nport: 2\n", Kind::Malformed, ""},
        {"mode: rule\n'mode': global\n", Kind::Malformed, ""},
        {"rule-providers:\n  abc: {type: http, path: a, path: b}\n", Kind::Malformed, ""},
        // Keys that differ only in their tags are one key: a removed key goes
        // every time, and one that is read or rewritten may be given only once.
        {"port: 1\n!k port: 2\nmode: rule\n", std::nullopt, "mode: rule\ngeo-auto-update: false\n"},
        {"dns: {listen: a, !k listen: b, enable: true}\n", std::nullopt, "dns: {enable: true}\ngeo-auto-update: false\n"},
        {"script: 1\n!k script: 2\n", Kind::Script, ""},
        {"rules: [MATCH]\n!k rules: ['SCRIPT,quic,REJECT']\n", Kind::Malformed, ""},
        {"geo-auto-update: false\n!k geo-auto-update: true\n", Kind::Malformed, ""},
        {"dns: {}\n!k dns: {listen: 0.0.0.0:53}\n", Kind::Malformed, ""},
        {"rule-providers: {}\n!k rule-providers: {abc: {type: http}}\n", Kind::Malformed, ""},
        {"proxy-providers: {}\n!k proxy-providers: {abc: {type: http}}\n", Kind::Malformed, ""},
        {"rule-providers:\n  abc: {type: http, path: a, !k path: ../../x.yaml}\n", Kind::Malformed, ""},
        {"rule-providers:\n  abc: {type: http, !k type: file}\n", Kind::Malformed, ""},
        // Two providers of one name share one file in the folder.
        {"rule-providers:\n  abc: {type: http}\n  !n abc: {type: http}\n", std::nullopt,
         "rule-providers:\n  abc: {type: http, path: ./providers/rule-providers/e71fa2190541574b.yaml}\n"
         "  !n abc: {type: http, path: ./providers/rule-providers/e71fa2190541574b.yaml}\n"
         "geo-auto-update: false\n"},
        // A merged key is an ordinary key of the mapping it lands in.
        {"base: &b {port: 1, socks-port: 2}\n<<: *b\nmode: rule\n", std::nullopt,
         "base: {port: 1, socks-port: 2}\nmode: rule\ngeo-auto-update: false\n"},
        {"<<: {geo-auto-update: true}\nmode: rule\n", std::nullopt, "geo-auto-update: false\nmode: rule\n"},
    };
    for (const auto& c : cases) {
        if (c.refused) {
            expect_refused(c.input, *c.refused);
        } else {
            expect_sanitised(c.input, c.expected);
        }
    }
}

// Runs both stages in their working order, rewrite first and sanitiser second, to show that the
// sanitiser does not undo what the rewrite set up. The client profile asks for other ports, LAN
// access, a DNS listener and a provider path outside the folder, so each expectation below differs
// from the input.
TEST(SanitizeProfile, StartsTheCoreWithWhatTheRuntimeRewritePutIn) {
    const std::string_view client_profile =
        "port: 7890\n"
        "socks-port: 7891\n"
        "allow-lan: true\n"
        "external-controller: 0.0.0.0:9090\n"
        "external-ui: C:/Users/Public/ui\n"
        "dns:\n  enable: true\n  listen: 0.0.0.0:53\n  nameserver: [223.5.5.5]\n"
        "proxies:\n  - {name: a, type: ss, server: example.com, port: 443, cipher: aes-128-gcm, password: x}\n"
        "proxy-groups:\n  - {name: g, type: select, proxies: [a]}\n"
        "rule-providers:\n  ads: {type: http, behavior: domain, url: 'https://cdn.jsdelivr.net/gh/x/ads.yaml',"
        " path: ../../ads.yaml}\n"
        "rules:\n  - RULE-SET,ads,REJECT\n  - MATCH,g\n";
    // The two ports differ from those in the client profile, so finding 17890 and 19090 in the
    // output proves that they came from these settings.
    const profile::RuntimeProfileSettings settings{"0b6f9d6e-secret", 17890, 19090, profile::ConnectionMode::Tun};
    const auto rewritten = profile::rewrite_runtime_profile(settings, client_profile);
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error().message;
    const auto out = sanitize_profile(*rewritten);
    ASSERT_TRUE(out.has_value()) << out.error().display();

    const Node root = parsed(*out);
    for (const std::string_view gone : {"port", "socks-port", "external-ui"}) EXPECT_FALSE(root.contains(gone)) << gone;
    EXPECT_EQ(root.get("mixed-port")->scalar_text(), "17890");
    EXPECT_EQ(*root.text_field("external-controller"), "127.0.0.1:19090");
    EXPECT_EQ(*root.text_field("secret"), "0b6f9d6e-secret");
    EXPECT_EQ(root.get("allow-lan")->as_bool(), false);
    EXPECT_EQ(root.get("geo-auto-update")->as_bool(), false);
    EXPECT_TRUE(root.plain_get("tun")->is_mapping() && root.plain_get("tun")->get("enable")->as_bool() == true);
    const Node& dns = *root.plain_get("dns");
    EXPECT_FALSE(dns.contains("listen"));
    EXPECT_EQ(*dns.text_field("enhanced-mode"), "fake-ip");
    const Node& ads = *root.plain_get("rule-providers")->plain_get("ads");
    EXPECT_EQ(*ads.text_field("url"), "https://fastly.jsdelivr.net/gh/x/ads.yaml");
    // The path is again made from the name ads alone; "../../ads.yaml" leaves no trace.
    EXPECT_EQ(*ads.text_field("path"), "./providers/rule-providers/e70bb2190530c971.yaml");
    // Everything else is the rewritten profile as it was.
    const Node before = parsed(*rewritten);
    // mode and bind-address do not appear in the client profile, so they stem from the rewrite.
    // Values are compared key by key, because removals may have moved the root keys to other
    // slots.
    for (const std::string_view kept : {"proxies", "proxy-groups", "rules", "mode", "bind-address"}) {
        ASSERT_TRUE(before.get(kept)) << kept;
        EXPECT_TRUE(root.get(kept) && *root.get(kept) == *before.get(kept)) << kept;
    }
}

// A second pass must find nothing left to do: the removed keys are gone, geo-auto-update is
// already there and keeps its slot, and a path depends only on the provider name. Text is compared
// here, not trees, so the writer must also be stable, including for the tab, the accented letter
// and the character beyond 16 bits in the last case.
TEST(SanitizeProfile, SanitisedProfileComesOutTheSame) {
    const std::string_view cases[] = {
        "port: 7890\nmode: rule\nrules:\n  - MATCH,DIRECT\nproxies: []\n",
        "dns: !d {listen: 0.0.0.0:53, enable: true}\ngeo-auto-update: true\n",
        "rule-providers:\n  abc: {type: http, path: ../x}\nproxy-providers:\n  雲: {url: 'https://example.com/p'}\n",
        "name: \"tab\\there\"\nsecret: \"\\u00e9\\U0001F600\"\n",
    };
    for (const std::string_view input : cases) {
        const auto once = sanitize_profile(input);
        ASSERT_TRUE(once.has_value()) << input;
        const auto twice = sanitize_profile(*once);
        ASSERT_TRUE(twice.has_value()) << *once;
        EXPECT_EQ(*twice, *once) << input;
    }
}

}  // namespace
}  // namespace corvent::helper
