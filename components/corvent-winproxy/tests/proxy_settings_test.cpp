/*
 * Checks the byte encodings RegistryValue builds, the strict views that read numbers and text back
 * out of raw values, and the five settings derived from an endpoint. The views answer with nullopt
 * for a value of another type or a malformed one instead of converting it.
 */
#include <gtest/gtest.h>

#include "corvent/winproxy/proxy_settings.hpp"
#include "test_printers.hpp"

namespace corvent::winproxy {
namespace proxy_settings_test_cases {
namespace {

// Pairs any type with any bytes, which allows malformed values such as a DWORD of three bytes.
RegistryValue raw(std::uint32_t type, std::vector<std::uint8_t> bytes) { return RegistryValue{std::move(bytes), type}; }

TEST(RegistryValue, BuildsTheRegistryEncodings) {
    EXPECT_EQ(RegistryValue::dword(0x01020304), raw(kRegDword, {4, 3, 2, 1}));
    EXPECT_EQ(RegistryValue::qword(0x0102030405060708), raw(kRegQword, {8, 7, 6, 5, 4, 3, 2, 1}));
    // Text is UTF-16 with the low byte first and a two-byte NUL at the end, so U+00E9 becomes e9
    // 00.
    EXPECT_EQ(RegistryValue::text("a\u00e9"), raw(kRegSz, {'a', 0, 0xe9, 0, 0, 0}));
    EXPECT_EQ(RegistryValue::text(""), raw(kRegSz, {0, 0}));
    // The bytes are those of a DWORD 1; only the type differs, so equality has to include it.
    EXPECT_NE(RegistryValue::dword(1), raw(kRegBinary, {1, 0, 0, 0}));
}

TEST(ProxySettingsViews, NumberViewIsOnlyAFourByteDword) {
    EXPECT_EQ(number_view(RegistryValue::dword(7)), 7u);
    EXPECT_EQ(number_view(std::nullopt), std::nullopt);
    EXPECT_EQ(number_view(raw(kRegDwordBigEndian, {0, 0, 0, 1})), std::nullopt);
    EXPECT_EQ(number_view(raw(kRegDword, {1, 0, 0})), std::nullopt);
    EXPECT_EQ(number_view(RegistryValue::qword(1)), std::nullopt);
}

TEST(ProxySettingsViews, TextViewIsOnlyValidUtf16InAnEvenRegSz) {
    EXPECT_EQ(text_view(RegistryValue::text("127.0.0.1:7890")), "127.0.0.1:7890");
    EXPECT_EQ(text_view(raw(kRegSz, {'a', 0})), "a");              // without its NUL
    EXPECT_EQ(text_view(raw(kRegSz, {'a', 0, 0, 0, 0, 0})), "a");  // several NULs
    // The units are D83D and DE00, a surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200 gives 0x1F600.
    EXPECT_EQ(text_view(raw(kRegSz, {0x3d, 0xd8, 0x00, 0xde, 0, 0})), "\U0001F600");
    EXPECT_EQ(text_view(raw(kRegSz, {'a', 0, 'b'})), std::nullopt);       // odd length
    EXPECT_EQ(text_view(raw(kRegSz, {0x3d, 0xd8, 0, 0})), std::nullopt);  // unpaired surrogate
    EXPECT_EQ(text_view(raw(kRegExpandSz, {'a', 0, 0, 0})), std::nullopt);
    EXPECT_EQ(text_view(std::nullopt), std::nullopt);
}

TEST(ProxySettings, OwnedSettingsOfAnEndpoint) {
    const ProxySettings owned = owned_settings(ProxyEndpoint::loopback(7890));
    ASSERT_EQ(owned.size(), 5u);
    EXPECT_EQ(owned.at(ProxyValueName::ProxyEnable), RegistryValue::dword(1));
    EXPECT_EQ(owned.at(ProxyValueName::ProxyServer), RegistryValue::text("127.0.0.1:7890"));
    EXPECT_EQ(owned.at(ProxyValueName::ProxyOverride), RegistryValue::text("<local>;localhost;127.*"));
    // The name is present in the map but holds no value; a name left out would make at throw.
    EXPECT_EQ(owned.at(ProxyValueName::AutoConfigURL), std::nullopt);
    EXPECT_EQ(owned.at(ProxyValueName::AutoDetect), RegistryValue::dword(0));
}

}  // namespace
}  // namespace proxy_settings_test_cases
}  // namespace corvent::winproxy
