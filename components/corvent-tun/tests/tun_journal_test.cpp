/*
 * Pins the journal's stored form and the rules for reading it back. One sample record, filled with
 * values that are easy to damage, is serialised, compared with fixed bytes and decoded again. The
 * refusal cases take the same bytes, change one thing in the parsed tree and expect a particular
 * error. Together they separate text that does not have the journal's shape, reported as Corrupt,
 * from a well-formed journal whose values cannot identify a session, reported as InvalidIdentity.
 */
#include <gtest/gtest.h>

#include "corvent/tun/tun_journal.hpp"
#include "tun_test_records.hpp"

namespace corvent::tun {
namespace {

using testing::ip;

// Any change here must be repeated in kSampleBytes, which spells out this record. Several refusal
// cases also rely on there being one adapter with an address, one baseline route and an observed
// adapter.
TunJournal sample_journal() {
    TunJournal j;
    j.session_id = "4242-1765960000123456789-7";
    j.owner_pid = 4242;
    j.owner_creation_time = 134100000000000001ULL;
    j.created_at_unix_ms = 1765960000123ULL;
    j.phase = JournalPhase::Active;

    AdapterState nic;
    nic.if_index = 4;
    nic.ipv6_if_index = 5;
    nic.luid = 0xFFFF'FFFF'FFFF'FFFFULL;  // far above 2^53
    nic.adapter_name = "{A1}";
    nic.if_type = 71;
    nic.operational = true;
    nic.friendly_name = "WLAN";
    nic.description = "Wireless";
    nic.addresses = {ip("192.168.1.20"), ip("fe80::1")};
    // Given in upper case on purpose: the address is stored as a parsed value and comes out in
    // lower case, as 2001:db8::53.
    nic.dns_servers = {ip("2001:DB8::53")};
    j.baseline.adapters.push_back(nic);

    DefaultRoute route;
    // 23 is AF_INET6 on Windows, in keeping with the IPv6 destination and next hop below.
    route.family = 23;
    route.if_index = 5;
    // The first integer a double cannot hold; a detour through floating point would turn it into
    // 9007199254740992.
    route.interface_luid = 9007199254740993ULL;  // 2^53 + 1
    route.destination = ip("::");
    route.prefix_length = 0;
    route.metric = 256;
    route.next_hop = ip("fe80::1");
    route.next_hop_scope_id = 5;
    route.protocol = 3;
    // A negative value shows that the origin is written and read as a signed number.
    route.origin = -1;
    j.baseline.routes.push_back(route);

    // The order is IPv4 index, IPv6 index, LUID and adapter name, with four different values so
    // that a swap would show in the bytes.
    j.observed_adapter = AdapterIdentity{9, 10, 11, "{B2}"};
    j.observed_routes.push_back(route);
    return j;
}

// Key order, the absence of spaces and the spelling of numbers are all part of the comparison. The
// adapter's LUID appears as 18446744073709551615, the largest 64-bit value, in plain digits rather
// than in exponent form.
constexpr std::string_view kSampleBytes =
    R"({"schema_version":3,"session_id":"4242-1765960000123456789-7","owner_pid":4242,)"
    R"("owner_creation_time":134100000000000001,"created_at_unix_ms":1765960000123,"device_name":"quendara-TUN",)"
    R"("phase":"active","baseline":{"adapters":[{"if_index":4,"ipv6_if_index":5,"luid":18446744073709551615,)"
    R"("adapter_name":"{A1}","if_type":71,"operational":true,"friendly_name":"WLAN","description":"Wireless",)"
    R"("addresses":["192.168.1.20","fe80::1"],"dns_servers":["2001:db8::53"]}],"routes":[{"family":23,"if_index":5,)"
    R"("interface_luid":9007199254740993,"destination":"::","prefix_length":0,"metric":256,"next_hop":"fe80::1",)"
    R"("next_hop_scope_id":5,"protocol":3,"origin":-1}]},"observed_adapter":{"if_index":9,"ipv6_if_index":10,)"
    R"("luid":11,"adapter_name":"{B2}"},"observed_routes":[{"family":23,"if_index":5,"interface_luid":9007199254740993,)"
    R"("destination":"::","prefix_length":0,"metric":256,"next_hop":"fe80::1","next_hop_scope_id":5,"protocol":3,"origin":-1}]})";

TEST(TunJournalFormat, SerialisesCompactlyInRecordOrder) {
    EXPECT_EQ(sample_journal().serialize(), kSampleBytes);
}

// Equality covers the whole record; the separate checks name the wide numbers and the scope, so
// that a loss there is reported directly.
TEST(TunJournalFormat, RoundTripsFieldByField) {
    const TunJournal original = sample_journal();
    auto decoded = decode_journal(original.serialize());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, original);
    EXPECT_EQ(decoded->baseline.adapters[0].luid, 0xFFFF'FFFF'FFFF'FFFFULL);
    EXPECT_EQ(decoded->baseline.routes[0].interface_luid, 9007199254740993ULL);
    EXPECT_EQ(decoded->baseline.routes[0].next_hop_scope_id, 5u);
}

// Without an observed adapter the writer puts null and the reader accepts null or no key at all.
// Both lead to the same record, so serialising the decoded one gives the original bytes, null
// included.
TEST(TunJournalFormat, ObservedAdapterIsAlwaysWrittenAndMayBeMissingOnRead) {
    TunJournal j = sample_journal();
    j.observed_adapter.reset();
    j.phase = JournalPhase::Prepared;
    const std::string bytes = j.serialize();
    EXPECT_NE(bytes.find(R"("observed_adapter":null,)"), std::string::npos);
    EXPECT_NE(bytes.find(R"("phase":"prepared")"), std::string::npos);

    json::Json without = json::Json::parse(bytes);
    without.erase("observed_adapter");
    auto decoded = decode_journal(without.dump());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, j);
    EXPECT_EQ(decoded->serialize(), bytes);
}

// Extra keys inside nested objects are ignored, and the result equals the plain sample. The top
// level is stricter: an extra key there is refused in the cases below.
TEST(TunJournalFormat, AcceptsSurroundingWhitespaceAndUnknownNestedKeys) {
    json::Json value = json::Json::parse(sample_journal().serialize());
    value["baseline"]["future"] = 1;
    value["baseline"]["adapters"][0]["future"] = "x";
    value["baseline"]["routes"][0]["future"] = true;
    value["observed_adapter"]["future"] = nullptr;
    auto decoded = decode_journal("\n  " + value.dump() + " \r\n");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, sample_journal());
}

struct DecodeCase {
    const char* name;
    // Edits the parsed sample, which is then dumped to text, so the decoder meets the change as it
    // would in a file.
    std::function<void(json::Json&)> change;
    JournalDecodeError error;
};

class TunJournalDecode : public ::testing::TestWithParam<DecodeCase> {};

// The result must be an error before its reason is read, hence the ASSERT.
TEST_P(TunJournalDecode, RefusesWithItsReason) {
    json::Json value = json::Json::parse(sample_journal().serialize());
    GetParam().change(value);
    auto decoded = decode_journal(value.dump());
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), GetParam().error);
}

using E = JournalDecodeError;
// Corrupt covers missing or extra top-level keys, wrong types and values out of range: 4294967296
// is one more than 32 bits hold, and 256 one more than a byte. InvalidIdentity covers values of
// the right type that cannot be used, such as schema 2, a zero owner pid or an unnamed observed
// adapter. The phase and the device name are compared with their letter case, unlike the friendly
// names of live adapters.
INSTANTIATE_TEST_SUITE_P(
    Cases, TunJournalDecode,
    ::testing::Values(
        DecodeCase{"extra_top_level_key", [](json::Json& v) { v["extra"] = 1; }, E::Corrupt},
        DecodeCase{"missing_phase", [](json::Json& v) { v.erase("phase"); }, E::Corrupt},
        DecodeCase{"missing_routes", [](json::Json& v) { v.erase("observed_routes"); }, E::Corrupt},
        DecodeCase{"unknown_phase", [](json::Json& v) { v["phase"] = "Active"; }, E::Corrupt},
        DecodeCase{"pid_too_large", [](json::Json& v) { v["owner_pid"] = 4294967296ULL; }, E::Corrupt},
        DecodeCase{"pid_as_text", [](json::Json& v) { v["owner_pid"] = "4242"; }, E::Corrupt},
        DecodeCase{"fraction", [](json::Json& v) { v["created_at_unix_ms"] = 1.5; }, E::Corrupt},
        DecodeCase{"negative_luid", [](json::Json& v) { v["baseline"]["adapters"][0]["luid"] = -1; }, E::Corrupt},
        DecodeCase{"bad_address", [](json::Json& v) { v["baseline"]["adapters"][0]["addresses"][0] = "1.2.3"; }, E::Corrupt},
        DecodeCase{"prefix_over_byte", [](json::Json& v) { v["baseline"]["routes"][0]["prefix_length"] = 256; }, E::Corrupt},
        DecodeCase{"nested_missing_key", [](json::Json& v) { v["observed_adapter"].erase("luid"); }, E::Corrupt},
        DecodeCase{"not_an_object", [](json::Json& v) { v = json::Json::array(); }, E::Corrupt},
        DecodeCase{"schema_2", [](json::Json& v) { v["schema_version"] = 2; }, E::InvalidIdentity},
        DecodeCase{"empty_session", [](json::Json& v) { v["session_id"] = ""; }, E::InvalidIdentity},
        DecodeCase{"pid_zero", [](json::Json& v) { v["owner_pid"] = 0; }, E::InvalidIdentity},
        DecodeCase{"creation_zero", [](json::Json& v) { v["owner_creation_time"] = 0; }, E::InvalidIdentity},
        DecodeCase{"device_case", [](json::Json& v) { v["device_name"] = "Quendara-TUN"; }, E::InvalidIdentity},
        DecodeCase{"observed_luid_zero", [](json::Json& v) { v["observed_adapter"]["luid"] = 0; }, E::InvalidIdentity},
        DecodeCase{"observed_unnamed", [](json::Json& v) { v["observed_adapter"]["adapter_name"] = ""; }, E::InvalidIdentity}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers empty text, a trailing character after the object, and an object cut off before its
// closing brace, as a partly written file would be.
TEST(TunJournalDecode, RefusesTextThatIsNotOneJsonObject) {
    const std::string good(kSampleBytes);
    EXPECT_EQ(decode_journal("").error(), JournalDecodeError::Corrupt);
    EXPECT_EQ(decode_journal(good + "x").error(), JournalDecodeError::Corrupt);
    EXPECT_EQ(decode_journal(good.substr(0, good.size() - 1)).error(), JournalDecodeError::Corrupt);
    // A repeated key is refused rather than resolved.
    EXPECT_EQ(decode_journal(R"({"schema_version":3,"schema_version":3})").error(), JournalDecodeError::Corrupt);
}

}  // namespace
}  // namespace corvent::tun
