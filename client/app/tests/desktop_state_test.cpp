// The close-to-tray preference as read from its file, the snapshot, and the
// command that changes it.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "corvent/client/app/desktop_state.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::client::app {
namespace {
namespace desktop_state_test {

// Binary mode writes the text byte for byte, which the rows about the size limit depend on. The
// parent folder must already exist.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Also binary, so the comparison with the expected content is exact.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct PreferenceCase {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool expected;
};

}  // namespace desktop_state_test

using desktop_state_test::PreferenceCase;

// A missing file and a damaged one are treated differently: the first gives the default, on, while
// content that cannot be accepted turns the setting off.
TEST(DesktopPreferences, ReadsTheFlagAndTurnsItOffForAnyDamage) {
    // The object is 20 characters long, and 4075 spaces bring it to 4095. One more space makes
    // 4096, which is already refused, so the limit itself is excluded.
    const std::string padded_true = std::string("{\"closeToTray\":true}") + std::string(4075, ' ');
    ASSERT_EQ(padded_true.size(), 4095u);
    // Trailing spaces are accepted, as the padded row shows, but trailing text is not. A repeated
    // key is damage even when both values agree.
    const PreferenceCase cases[] = {
        {"no file", std::nullopt, true},
        {"true", R"({"closeToTray":true})", true},
        {"false", R"({"closeToTray":false})", false},
        {"other keys ignored", R"({"closeToTray": true, "other": 1})", true},
        {"array form", "[true]", true},
        {"array form false", "[false]", false},
        {"empty file", "", false},
        {"empty object", "{}", false},
        {"text value", R"({"closeToTray":"yes"})", false},
        {"duplicate key", R"({"closeToTray":true,"closeToTray":true})", false},
        {"trailing text", R"({"closeToTray":true} x)", false},
        {"two-element array", "[true,true]", false},
        {"just under the limit", padded_true, true},
        {"at the limit", padded_true + " ", false},
    };
    for (const auto& test : cases) {
        corvent::testing::TempDir dir;
        const auto path = dir / "desktop-preferences.json";
        if (test.content) desktop_state_test::write_text(path, *test.content);
        EXPECT_EQ(read_close_to_tray(path), test.expected) << test.name;
    }
}

TEST(DesktopPreferences, AFolderInPlaceOfTheFileTurnsItOff) {
    corvent::testing::TempDir dir;
    std::filesystem::create_directories(dir / "desktop-preferences.json");
    // Something exists at the path but cannot be read as a file, so this counts as damage and not
    // as "no file", which would give true.
    EXPECT_FALSE(read_close_to_tray(dir / "desktop-preferences.json"));
}

TEST(DesktopSnapshot, CloseToTrayOnlyWithATray) {
    struct Case {
        bool close;
        bool tray;
        DesktopSnapshot expected;
    };
    // The reported flag is the stored one and the tray together: a stored true without a tray is
    // shown as false.
    const Case cases[] = {
        {true, true, {true, true}},
        {true, false, {false, false}},
        {false, true, {false, true}},
        {false, false, {false, false}},
    };
    for (const auto& test : cases) {
        DesktopState state("unused", test.close);
        state.tray_available = test.tray;
        EXPECT_EQ(desktop_snapshot(state), test.expected) << test.close << test.tray;
    }
    // Built directly, bypassing desktop_snapshot, so this pair is possible here: to_json writes
    // the two fields as they are and does not combine them.
    EXPECT_EQ(DesktopSnapshot(true, false).to_json().dump(), R"({"closeToTray":true,"trayAvailable":false})");
}

TEST(DesktopSetCloseToTray, WritesTheFileBeforeTheFlagChanges) {
    struct Case {
        const char* name;
        bool tray;
        bool initial;
        bool enabled;
        std::optional<std::string> error;
        std::optional<std::string> file;  // none: not written
    };
    // Only switching on needs a tray. Switching off is accepted without one and still saved; the
    // refused row must leave both the file and the flag as they were.
    const Case cases[] = {
        {"on with a tray", true, false, true, std::nullopt, R"({"closeToTray":true})"},
        {"off with a tray", true, true, false, std::nullopt, R"({"closeToTray":false})"},
        {"off without a tray", false, true, false, std::nullopt, R"({"closeToTray":false})"},
        {"on without a tray", false, false, true, std::string(kTrayUnavailableText), std::nullopt},
    };
    for (const auto& test : cases) {
        corvent::testing::TempDir dir;
        // The nested folder does not exist yet, so a successful change has to create it.
        const auto path = dir / "nested" / "desktop-preferences.json";
        DesktopState state(path, test.initial);
        state.tray_available = test.tray;
        auto answer = desktop_set_close_to_tray(state, test.enabled);
        if (test.error) {
            ASSERT_FALSE(answer) << test.name;
            EXPECT_EQ(answer.error(), *test.error) << test.name;
            EXPECT_EQ(state.close_to_tray.load(), test.initial) << test.name;
        } else {
            ASSERT_TRUE(answer) << test.name;
            // The answer reflects the state after the change. Without a tray it shows closeToTray
            // as false whatever is stored, which is why the flag itself is checked separately.
            EXPECT_EQ(*answer, desktop_snapshot(state)) << test.name;
            EXPECT_EQ(state.close_to_tray.load(), test.enabled) << test.name;
        }
        if (test.file) {
            EXPECT_EQ(desktop_state_test::read_text(path), *test.file) << test.name;
            // Reads the file back through the real reader, so the writer and the reader cannot
            // drift apart in format.
            EXPECT_EQ(read_close_to_tray(path), test.enabled) << test.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(path)) << test.name;
        }
    }
}

TEST(DesktopSetCloseToTray, AnUnwritableFileLeavesTheFlag) {
    corvent::testing::TempDir dir;
    // A plain file where the parent folder should be makes both creating the folder and writing
    // the preference fail.
    desktop_state_test::write_text(dir / "blocker", "a file where the folder should be");
    DesktopState state(dir / "blocker" / "desktop-preferences.json", true);
    state.tray_available = true;
    auto answer = desktop_set_close_to_tray(state, false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kPreferencesWriteText);
    // Still true although false was requested: the flag changes only after the write succeeds, so
    // memory and disk do not disagree after a failure.
    EXPECT_TRUE(state.close_to_tray.load());
}

}  // namespace
}  // namespace corvent::client::app
