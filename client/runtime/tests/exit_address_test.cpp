// The exit-address replies: masking, country codes and the three reply
// formats, hostile inputs beside normal ones.
#include <gtest/gtest.h>

#include "corvent/client_runtime/exit_probe.hpp"

namespace corvent::client_runtime {
namespace {

using Parsed = std::expected<ExitAddress, std::string>;

// Feeds fixed texts to the address masking, the country normalisation and the three reply parsers,
// and compares whole std::expected values, so an error's exact text counts as much as a parsed
// address. masked() and failure() build the two kinds of expected result; masked() takes an
// address that is already masked and masks nothing itself. The tests share no state and need no
// server. Each table row is traced by its text or name, so a failure points to its row.
ExitAddress masked(std::string ip, std::optional<std::string> country = std::nullopt) {
    return ExitAddress{std::move(ip), std::move(country)};
}
Parsed failure(std::string_view text) { return std::unexpected(std::string(text)); }

TEST(ExitAddressMask, ShowsOnlyTheFirstAndLastPart) {
    const std::vector<std::pair<std::string, std::expected<std::string, std::string>>> cases = {
        {"192.0.2.10", "192.***.***.10"},
        {"0.0.0.0", "0.***.***.0"},
        {"2001:db8::1", "2001:\u2026:1"},
        {"2001:0DB8:0000::00ff", "2001:\u2026:ff"},
        {"::", "0:\u2026:0"},
        {"::ffff:192.0.2.1", "0:\u2026:201"},
        {" 192.0.2.10", std::unexpected(std::string(kExitInvalidIp))},
        {"192.0.2.10 ", std::unexpected(std::string(kExitInvalidIp))},
        {"192.0.2", std::unexpected(std::string(kExitInvalidIp))},
        {"256.0.0.1", std::unexpected(std::string(kExitInvalidIp))},
        {"192.0.2.010", std::unexpected(std::string(kExitInvalidIp))},
        {"192.0.2.10.", std::unexpected(std::string(kExitInvalidIp))},
        {"192.0..10", std::unexpected(std::string(kExitInvalidIp))},
        {"0x7f.0.0.1", std::unexpected(std::string(kExitInvalidIp))},
        {"fe80::1%eth0", std::unexpected(std::string(kExitInvalidIp))},
        {"example.com", std::unexpected(std::string(kExitInvalidIp))},
        {"", std::unexpected(std::string(kExitInvalidIp))},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(mask_ip(text), expected);
    }
}

TEST(ExitAddressCountry, TwoCapitalLettersOrUnknown) {
    struct Case {
        std::string code;
        bool upper_case;
        std::optional<std::string> expected;
    };
    // Blanks around the code are dropped first, then letters are raised if the flag asks for it,
    // and the result must be two ASCII capitals. So "de" is unknown without the flag and "DE" with
    // it. "XX" has the right shape but still counts as unknown, and "T1" fails on its digit.
    const std::vector<Case> cases = {
        {"DE", false, "DE"}, {" DE\t", false, "DE"}, {"de", false, std::nullopt}, {"de", true, "DE"},
        {" de ", true, "DE"}, {"XX", false, std::nullopt}, {"T1", true, std::nullopt}, {"t1", true, std::nullopt},
        {"DEU", true, std::nullopt}, {"D", true, std::nullopt}, {"D1", true, std::nullopt}, {"", true, std::nullopt},
        {"\u00c4E", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(normalise_country(c.code, c.upper_case), c.expected);
    }
}

TEST(ExitAddressReplies, EachFormatToAnAddressOrItsText) {
    struct Case {
        const char* name;
        // A plain function pointer lets the three parsers, which share one signature, stand in the
        // same table.
        Parsed (*parse)(std::string_view);
        std::string body;
        Parsed expected;
    };
    const std::vector<Case> cases = {
        {"trace", parse_trace_reply, "fl=1\nip=192.0.2.10\nloc=DE\n", masked("192.***.***.10", "DE")},
        {"trace CRLF, padded", parse_trace_reply, "ip= 192.0.2.10 \r\nloc=DE\r\n", masked("192.***.***.10", "DE")},
        {"trace first lines win", parse_trace_reply, "ip=192.0.2.10\nloc=JP\nip=bad\nloc=DE",
         masked("192.***.***.10", "JP")},
        {"trace lower-case loc", parse_trace_reply, "ip=192.0.2.10\nloc=de", masked("192.***.***.10")},
        {"trace no loc", parse_trace_reply, "ip=192.0.2.10", masked("192.***.***.10")},
        {"trace XX", parse_trace_reply, "ip=192.0.2.10\nloc=XX", masked("192.***.***.10")},
        {"trace no ip", parse_trace_reply, "loc=DE\nxip=192.0.2.10\n", failure(kExitInvalidData)},
        {"trace not UTF-8", parse_trace_reply, "ip=192.0.2.10\nloc=\xff", failure(kExitInvalidData)},
        {"trace bad ip", parse_trace_reply, "ip=192.0.2\nloc=DE", failure(kExitInvalidIp)},
        {"geo", parse_geo_reply, R"({"success":true,"ip":"192.0.2.7","country_code":"JP"})",
         masked("192.***.***.7", "JP")},
        {"geo no success, padded", parse_geo_reply, R"({"ip":"2001:db8::5","country_code":" de ","x":1})",
         masked("2001:\u2026:5", "DE")},
        {"geo no country", parse_geo_reply, R"({"ip":"192.0.2.7","country_code":null})", masked("192.***.***.7")},
        {"geo refused", parse_geo_reply, R"({"success":false,"ip":"192.0.2.7"})", failure(kExitNoLocation)},
        {"geo no ip", parse_geo_reply, R"({"success":true})", failure(kExitInvalidData)},
        {"geo ip number", parse_geo_reply, R"({"ip":7})", failure(kExitInvalidData)},
        {"geo success text", parse_geo_reply, R"({"success":"yes","ip":"192.0.2.7"})", failure(kExitInvalidData)},
        {"geo country number", parse_geo_reply, R"({"ip":"192.0.2.7","country_code":5})", failure(kExitInvalidData)},
        {"geo array", parse_geo_reply, R"(["192.0.2.7"])", failure(kExitInvalidData)},
        {"geo bad ip", parse_geo_reply, R"({"ip":"nowhere"})", failure(kExitInvalidIp)},
        {"echo", parse_ip_reply, R"({"ip":"198.51.100.4"})", masked("198.***.***.4")},
        {"echo garbage", parse_ip_reply, "198.51.100.4", failure(kExitInvalidData)},
        {"echo duplicate", parse_ip_reply, R"({"ip":"198.51.100.4","ip":"198.51.100.5"})", failure(kExitInvalidData)},
        {"echo bad ip", parse_ip_reply, R"({"ip":" 198.51.100.4"})", failure(kExitInvalidIp)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.parse(c.body), c.expected);
    }
}

TEST(ExitAddressReport, KeysInOrderAndCountryMayBeNull) {
    // No country is given, so the report has to write the key with null and not leave it out. The
    // comparison is on the dumped text, which fixes the key order as well.
    const EgressProbe probe{masked("192.***.***.10"), 12, 7890};
    EXPECT_EQ(probe.to_json().dump(),
              R"({"maskedIp":"192.***.***.10","country":null,"elapsedMs":12,"proxyPort":7890,)"
              R"("source":"explicit_local_proxy"})");
}

}  // namespace
}  // namespace corvent::client_runtime
