// The Run value written, read and removed over the in-memory registry, and
// the resume marker handed over once.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "corvent/client/app/autostart.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "corvent/winproxy/testing/in_memory_registry.hpp"

namespace corvent::client::app {
namespace {
namespace autostart_test {

using winproxy::RegistryValue;
using winproxy::testing::InMemoryRegistry;
using winproxy::testing::RegistryOp;

// UTF-16LE of an ASCII text followed by one zero unit.
std::vector<std::uint8_t> utf16z(std::string_view ascii) {
    // The high byte is fixed at zero, which is right for ASCII only: "A" becomes 41 00 00 00.
    std::vector<std::uint8_t> bytes;
    for (char c : ascii) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Makes the key up front, so a test starts from a present key without the value.
struct RunKey {
    InMemoryRegistry registry;
    RunKey() { registry.add_key(kRunKey); }
    std::optional<RegistryValue> value() const { return registry.get(kRunKey, kRunValueName); }
};

// Binary mode keeps the size on disk equal to the text's length, which the cases at the size limit
// rely on.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace autostart_test

using autostart_test::RunKey;
using winproxy::RegistryValue;
using winproxy::testing::InMemoryRegistry;
using winproxy::testing::RegistryOp;

TEST(AutostartRunValue, QuotedProgramPathAndBackgroundWithItsTerminatingZero) {
    struct Case {
        const char* program;
        const char* data;
    };
    // The path is quoted with and without a space in it; unquoted, the second would be split at
    // "Program Files" when the command line is read.
    const Case cases[] = {
        {"C:/Apps/quendara-windows.exe", "\"C:/Apps/quendara-windows.exe\" --background"},
        {"C:/Program Files/Halvera/quendara-windows.exe",
         "\"C:/Program Files/Halvera/quendara-windows.exe\" --background"},
    };
    for (const auto& test : cases) {
        const auto value = autostart_run_value(test.program);
        EXPECT_EQ(value.type, winproxy::kRegSz) << test.program;
        EXPECT_EQ(value.bytes, autostart_test::utf16z(test.data)) << test.program;
    }
}

TEST(AutostartSet, WritesOneValueAndReadsTheRegistryBack) {
    RunKey run;
    const std::filesystem::path program = "C:/Apps/q.exe";
    // The second round overwrites the first, so switching on twice must still leave a single
    // value.
    for (int round = 0; round < 2; ++round) {
        auto answer = autostart_set(run.registry, true, program);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->enabled);
    }
    EXPECT_EQ(run.registry.values(kRunKey).size(), 1u);
    EXPECT_EQ(run.value(), autostart_run_value(program));

    auto off = autostart_set(run.registry, false, program);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->enabled);
    EXPECT_FALSE(run.value());
    auto again = autostart_set(run.registry, false, program);
    ASSERT_TRUE(again) << "a missing value counts as removed";
    EXPECT_FALSE(again->enabled);
}

// The hook deletes the value right after it is written. The write itself succeeds, so an answer of
// "off" shows that the state is read back from the registry and not taken from the request.
TEST(AutostartSet, TheAnswerIsWhatTheRegistryHoldsAfterwards) {
    RunKey run;
    run.registry.after(RegistryOp::Set, kRunKey, kRunValueName, 1,
                       [](InMemoryRegistry& registry) { registry.erase(kRunKey, kRunValueName); });
    auto answer = autostart_set(run.registry, true, std::filesystem::path("C:/q.exe"));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->enabled);
}

// Each failing step has its own error text, and none may damage a value that was there before.
TEST(AutostartSet, FailuresByStep) {
    struct Case {
        const char* name;
        bool enabled;
        bool program_known;
        // Empty for the unknown program, which fails without a registry fault.
        std::optional<RegistryOp> failing;
        std::uint32_t code;
        std::string_view error;
    };
    const Case cases[] = {
        {"key cannot be opened", true, true, RegistryOp::OpenKey, winproxy::kErrorAccessDenied, kAutostartOpenText},
        {"key cannot be opened to remove", false, true, RegistryOp::OpenKey, winproxy::kErrorAccessDenied,
         kAutostartOpenText},
        {"program path unknown", true, false, std::nullopt, 0, kAutostartNoProgramText},
        {"value not written", true, true, RegistryOp::Set, winproxy::kErrorAccessDenied, kAutostartSaveText},
        {"value not removed", false, true, RegistryOp::DeleteValue, winproxy::kErrorAccessDenied,
         kAutostartSaveText},
    };
    for (const auto& test : cases) {
        RunKey run;
        const auto before = autostart_run_value("C:/old.exe");
        // An older entry is in place first, so a failed save can be told from one that deleted or
        // half replaced it.
        run.registry.put(kRunKey, kRunValueName, before);
        // Set after the old value is stored, so the fault cannot hit the preparation. It applies
        // to any key and value name.
        if (test.failing) run.registry.fail(*test.failing, winproxy::testing::kAny, winproxy::testing::kAny, test.code);
        const std::optional<std::filesystem::path> program =
            test.program_known ? std::optional<std::filesystem::path>("C:/new.exe") : std::nullopt;
        auto answer = autostart_set(run.registry, test.enabled, program);
        ASSERT_FALSE(answer) << test.name;
        EXPECT_EQ(answer.error(), test.error) << test.name;
        // On failure the old command line stays exactly as it was, whether the call meant to
        // replace or to remove it.
        EXPECT_EQ(run.value(), before) << test.name;
    }
}

// Only the presence of the name counts, not its type or data.
TEST(AutostartSnapshot, AnyValueOfTheNameCountsAndAMissingKeyIsOff) {
    RunKey run;
    EXPECT_FALSE(autostart_snapshot(run.registry).enabled);
    // A number is no command line, yet it still reads as enabled.
    run.registry.put(kRunKey, kRunValueName, RegistryValue::dword(7));
    EXPECT_TRUE(autostart_snapshot(run.registry).enabled);
    // With another program's entry in the key, the key is not empty, so the "off" below comes from
    // the missing name alone.
    run.registry.put(kRunKey, "other", autostart_run_value("C:/x.exe"));
    run.registry.erase(kRunKey, kRunValueName);
    EXPECT_FALSE(autostart_snapshot(run.registry).enabled);
    // Here even the key is missing, which gives "off" and not an error.
    winproxy::testing::InMemoryRegistry empty;
    EXPECT_FALSE(autostart_snapshot(empty).enabled);
    EXPECT_EQ(autostart_snapshot(run.registry).to_json().dump(), R"({"enabled":false})");
}

// The marker is deleted whether its content was usable or not, so a broken file cannot come back
// at the next start.
TEST(ResumeMarker, HandedOverOnceWhateverTheFileHeld) {
    struct Case {
        const char* name;
        std::optional<std::string> content;
        json::Json expected;
    };
    // The mode is passed on as text without a check against known words, and the first item of an
    // array serves as the mode too. Unusable content gives null. The object with "tun" is 14 bytes
    // long, so 4081 spaces make 4095 bytes, which are still read, while 4082 make 4096, which are
    // refused although the JSON is valid.
    const Case cases[] = {
        {"tun", R"({"mode":"tun"})", "tun"},
        {"local proxy", R"({"mode":"local_proxy"})", "local_proxy"},
        {"unknown word passed as stored", R"({"mode":"other"})", "other"},
        {"extra keys ignored", R"({"at":1,"mode":"system_proxy"})", "system_proxy"},
        {"array form", R"(["tun"])", "tun"},
        {"empty object", "{}", nullptr},
        {"null mode", R"({"mode":null})", nullptr},
        {"number mode", R"({"mode":1})", nullptr},
        {"duplicate mode", R"({"mode":"tun","mode":"tun"})", nullptr},
        {"trailing text", R"({"mode":"tun"}x)", nullptr},
        {"empty array", "[]", nullptr},
        {"empty file", "", nullptr},
        {"5000 bytes", R"({"mode":"tun"})" + std::string(4986, ' '), nullptr},
        {"4096 bytes", R"({"mode":"tun"})" + std::string(4082, ' '), nullptr},
        {"4095 bytes", R"({"mode":"tun"})" + std::string(4081, ' '), "tun"},
        {"no file", std::nullopt, nullptr},
    };
    for (const auto& test : cases) {
        // A fresh directory for each case, so a marker left by one cannot be found by the next.
        corvent::testing::TempDir dir;
        const auto marker = dir / "resume-after-reboot.json";
        if (test.content) autostart_test::write_text(marker, *test.content);
        EXPECT_EQ(autostart_take_resume(marker, false), test.expected) << test.name;
        EXPECT_FALSE(std::filesystem::exists(marker)) << test.name;
        // The first call used the marker up, so the same mode is not resumed twice.
        EXPECT_TRUE(autostart_take_resume(marker, false).is_null()) << test.name << ": a second call";
    }
}

// The file may be meant for the ordinary instance, so an isolated one must neither use nor delete
// it.
TEST(ResumeMarker, AnIsolatedInstanceTakesNothingAndLeavesTheFile) {
    corvent::testing::TempDir dir;
    const auto marker = dir / "resume-after-reboot.json";
    autostart_test::write_text(marker, R"({"mode":"tun"})");
    EXPECT_TRUE(autostart_take_resume(marker, true).is_null());
    EXPECT_TRUE(std::filesystem::exists(marker));
    // Without a marker path there is nothing to resume, and that is no error.
    EXPECT_TRUE(autostart_take_resume(std::nullopt, false).is_null());
    // The ordinary call still gets the mode, which shows that the isolated one left the content
    // intact too.
    EXPECT_EQ(autostart_take_resume(marker, false), "tun");
}

}  // namespace
}  // namespace corvent::client::app
