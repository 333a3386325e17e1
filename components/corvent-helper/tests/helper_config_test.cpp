/*
 * Pins which user SID and client path a helper configuration accepts, and the JSON text it is
 * stored as. HelperConfig::create judges the two values themselves. to_pretty_json and load form a
 * round trip, and load adds a check of the file's shape before a bad SID or path is reported under
 * the same kinds create uses. The tables compare the kind of each error and stream the input, so a
 * failing row can be told from the others.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "corvent/helper/helper_config.hpp"

namespace corvent::helper {
namespace helper_config_test_cases {
namespace {

const std::string kSid = "S-1-5-21-1004336348-1177238915-682003330-1001";
const std::string kExe = R"(C:\Program Files\Tolvane\tolvane_windows.exe)";

// Copies the bytes into a char8_t string so that path reads them as UTF-8. Built from a plain
// std::string, a path on Windows would be decoded with the active code page and 客户端.exe could come
// out garbled.
std::filesystem::path u8(std::string_view text) { return std::filesystem::path(std::u8string(text.begin(), text.end())); }

// The four well-formed SIDs that are refused lack the S-1-5-21 prefix of kSid. The trailing space
// and the lower-case s show that the text is neither trimmed nor case-folded before it is judged.
TEST(HelperConfigCreate, AcceptsOnlyAUserAccountAndAnAbsoluteClient) {
    const struct {
        std::string sid;
        std::string exe;
        // nullopt marks a pair that must be accepted.
        std::optional<ConfigError::Kind> error;
    } cases[] = {
        {kSid, kExe, std::nullopt},
        {kSid, R"(\\server\share\tolvane_windows.exe)", std::nullopt},
        {kSid, R"(D:\Tolvane\客户端.exe)", std::nullopt},
        {"S-1-5-18", kExe, ConfigError::Kind::InvalidSid},
        {"S-1-1-0", kExe, ConfigError::Kind::InvalidSid},
        {"S-1-5-11", kExe, ConfigError::Kind::InvalidSid},
        {"S-1-5-32-545", kExe, ConfigError::Kind::InvalidSid},
        {kSid + " ", kExe, ConfigError::Kind::InvalidSid},
        {"s" + kSid.substr(1), kExe, ConfigError::Kind::InvalidSid},
        {kSid, "tolvane_windows.exe", ConfigError::Kind::InvalidClientPath},
        {kSid, R"(Tolvane\tolvane_windows.exe)", ConfigError::Kind::InvalidClientPath},
        {kSid, "", ConfigError::Kind::InvalidClientPath},
        {"S-1-5-18", "relative.exe", ConfigError::Kind::InvalidSid},  // the SID is checked first
    };
    for (const auto& c : cases) {
        const auto config = HelperConfig::create(c.sid, u8(c.exe));
        // Has to be an ASSERT: if a row that expects success were refused, the next check would
        // dereference an empty c.error.
        ASSERT_EQ(config.has_value(), !c.error) << c.sid << " " << c.exe;
        if (!config) {
            EXPECT_EQ(config.error().kind, *c.error) << c.sid << " " << c.exe;
        }
    }
}

TEST(HelperConfigFile, WritesTwoMembersPrettyAndReadsThemBack) {
    const auto config = HelperConfig::create(kSid, u8(R"(C:\Program Files\Tolvane\客户端.exe)"));
    ASSERT_TRUE(config);
    const std::string text = config->to_pretty_json();
    EXPECT_EQ(text, "{\n  \"userSid\": \"" + kSid + "\",\n  \"clientExe\": \"C:\\\\Program Files\\\\Tolvane\\\\客户端.exe\"\n}");
    EXPECT_EQ(HelperConfig::load(text), config);
}

// The InvalidFile rows each break the shape in one way: an extra, missing, repeated, wrongly typed
// or wrongly cased member, a byte after the object, an array, or no text. The repeated userSid
// carries the same value twice and is still refused. The last two rows have the right shape and
// fail on their values.
TEST(HelperConfigFile, RefusesAnyOtherShape) {
    const std::string exe = R"("C:\\App\\app.exe")";
    // Joins raw text instead of building JSON, because a JSON object type would usually drop the
    // repeated key that one row needs.
    const auto file = [&](const std::string& members) { return "{" + members + "}"; };
    const struct {
        std::string content;
        ConfigError::Kind error;
    } cases[] = {
        {file(R"("userSid":")" + kSid + R"(","clientExe":)" + exe + R"(,"mode":"tun")"), ConfigError::Kind::InvalidFile},
        {file(R"("userSid":")" + kSid + R"(")"), ConfigError::Kind::InvalidFile},
        {file(R"("clientExe":)" + exe), ConfigError::Kind::InvalidFile},
        {file(R"("userSid":")" + kSid + R"(","clientExe":)" + exe + R"(,"userSid":")" + kSid + R"(")"),
         ConfigError::Kind::InvalidFile},
        {file(R"("userSid":1001,"clientExe":)" + exe), ConfigError::Kind::InvalidFile},
        {file(R"("usersid":")" + kSid + R"(","clientExe":)" + exe), ConfigError::Kind::InvalidFile},
        {file(R"("userSid":")" + kSid + R"(","clientExe":)" + exe) + "x", ConfigError::Kind::InvalidFile},
        {"[]", ConfigError::Kind::InvalidFile},
        {"", ConfigError::Kind::InvalidFile},
        {file(R"("userSid":"S-1-5-18","clientExe":)" + exe), ConfigError::Kind::InvalidSid},
        {file(R"("userSid":")" + kSid + R"(","clientExe":"app.exe")"), ConfigError::Kind::InvalidClientPath},
    };
    for (const auto& c : cases) {
        const auto config = HelperConfig::load(c.content);
        ASSERT_FALSE(config) << c.content;
        EXPECT_EQ(config.error().kind, c.error) << c.content;
    }
    // The freedoms load does allow: the members in the other order, and whitespace around the
    // object, unlike the trailing x above.
    const std::string good = file(R"("clientExe":)" + exe + R"(,"userSid":")" + kSid + R"(")");
    EXPECT_TRUE(HelperConfig::load(" \n" + good + "\n"));
}

}  // namespace
}  // namespace helper_config_test_cases
}  // namespace corvent::helper
