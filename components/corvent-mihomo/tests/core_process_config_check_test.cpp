// The core's configuration test: how its exit code and log are judged, and
// how the run is prepared and cleaned up.
#include <gtest/gtest.h>

#include <algorithm>

#include "core_process_fake_launcher.hpp"
#include "corvent/mihomo/config_check.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::mihomo {
namespace {

using corvent::mihomo::testing::FakeChildState;
using corvent::mihomo::testing::FakeLauncher;
using corvent::testing::read_text;
using corvent::testing::TempDir;
using corvent::testing::write_text;
using namespace std::chrono_literals;

// The message goes between the quotes without any escaping. The closing newline lets calls be
// joined with + into a log of several lines.
std::string error_line(std::string_view message) {
    return "time=\"2026-01-01T00:00:00Z\" level=error msg=\"" + std::string(message) + "\"\n";
}

// An exit code of 0 settles the matter before the log counts. Otherwise the log can add a proxy
// number to the generic text, or turn the outcome into inconclusive when geodata errors are the
// sole complaint; a run without an exit code counts as rejected.
TEST(JudgeConfigCheck, ReadsTheOutcomeFromExitCodeAndLog) {
    const std::string generic = "the Mihomo core rejected this profile";
    struct Case {
        const char* name;
        std::optional<std::int32_t> code;
        std::string log;
        ConfigCheckOutcome outcome;
    };
    // The number is parsed, not copied: "+007" is reported as 7, and 99999999999999999999 does not
    // fit in 64 bits, so the text stays generic. In the row with two msg markers the message is
    // cut to "a ", which does not begin with "proxy". A proxy error outweighs a geodata error in
    // the same log.
    const Case cases[] = {
        {"exit 0 wins over error lines", 0, error_line("proxy 1: bad"), ConfigCheckOutcome::accepted()},
        {"proxy index", 1, error_line("proxy 3: missing field server"),
         ConfigCheckOutcome::profile_rejected(generic + " (proxy 3)")},
        {"plus sign and leading zeros", 1, error_line("proxy +007: x"),
         ConfigCheckOutcome::profile_rejected(generic + " (proxy 7)")},
        {"first proxy line wins", 1, error_line("parse failed") + error_line("proxy 2: a") + error_line("proxy 5: b"),
         ConfigCheckOutcome::profile_rejected(generic + " (proxy 2)")},
        {"CRLF line ends", 1, "level=error msg=\"proxy 4: x\"\r\n",
         ConfigCheckOutcome::profile_rejected(generic + " (proxy 4)")},
        {"no number", 1, error_line("proxy abc: x"), ConfigCheckOutcome::profile_rejected(generic)},
        {"empty number", 1, error_line("proxy : x"), ConfigCheckOutcome::profile_rejected(generic)},
        {"number overflows", 1, error_line("proxy 99999999999999999999: x"),
         ConfigCheckOutcome::profile_rejected(generic)},
        {"not at the message start", 1, error_line("bad proxy 3: x"), ConfigCheckOutcome::profile_rejected(generic)},
        {"message ends at the next msg marker", 1, "level=error msg=\"a msg=\"proxy 3: x\"\n",
         ConfigCheckOutcome::profile_rejected(generic)},
        {"fatal lines name no proxy", 1, "level=fatal msg=\"proxy 3: x\"\n",
         ConfigCheckOutcome::profile_rejected(generic)},
        {"empty log", 1, "", ConfigCheckOutcome::profile_rejected(generic)},
        {"no exit code", std::nullopt, "", ConfigCheckOutcome::profile_rejected(generic)},
        {"only geodata errors", 1,
         error_line("can't download MMDB: timeout") + "level=fatal msg=\"can't initial GeoSite\"\n",
         ConfigCheckOutcome::inconclusive("geodata could not be downloaded")},
        {"geodata and a proxy error", 1, error_line("can't download MMDB") + error_line("proxy 1: x"),
         ConfigCheckOutcome::profile_rejected(generic + " (proxy 1)")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(judge_config_check(c.code, c.log), c.outcome) << c.name;
    }
}

// Runs check_profile_with_core against the fake launcher but on real files, so what the check
// writes, copies and deletes can be inspected in a temporary folder.
class ConfigCheckTest : public ::testing::Test {
protected:
    // Creates the executable as an empty file, which is enough because the check needs it to exist
    // and the fake launcher does not run it. The work folder is left out on purpose: the check has
    // to create it.
    ConfigCheckTest() {
        std::filesystem::create_directories(dir / "core");
        write_text(executable, "");
    }

    // The test run sees `profile_seen`, writes `log` and ends with `code`.
    void script_run(std::string log, int code) {
        // The closure keeps copies of log and code because it runs after script_run has returned,
        // and reaches profile_seen through this.
        launcher.on_start = [this, log, code](const ProcessStart& start) {
            // The profile path is the last argument, after -f. It has to be read during the start,
            // since the check deletes the file before it returns.
            profile_seen = read_text(start.arguments.back());
            write_text(start.output_path, log);
            auto state = std::make_shared<FakeChildState>();
            // The child has already ended when it is handed out, so the check finds the exit code
            // without waiting for its time limit.
            state->exit = {true, code};
            return std::expected<std::shared_ptr<FakeChildState>, OsError>(state);
        };
    }

    ConfigCheckOutcome check(std::string_view profile, std::chrono::milliseconds limit = 30s) {
        return check_profile_with_core(executable, work_dir, profile, launcher, limit);
    }

    // Must stay declared before executable and work_dir, whose initializers are built from it.
    TempDir dir;
    std::filesystem::path executable = dir / "core" / "mihomo.exe";
    std::filesystem::path work_dir = dir / "run" / "check";
    FakeLauncher launcher;
    std::string profile_seen;
};

// The scripted log also shows that proxy numbers start at 0 and that "proxy 0" is reported, not
// taken for a missing number.
TEST_F(ConfigCheckTest, RunsTheCoresTestOnTheProfileAndRemovesItsFiles) {
    script_run(error_line("proxy 0: unsupported type"), 1);
    EXPECT_EQ(check("proxies: [x]\n"),
              ConfigCheckOutcome::profile_rejected("the Mihomo core rejected this profile (proxy 0)"));

    ASSERT_EQ(launcher.starts.size(), 1u);
    const auto& start = launcher.starts[0];
    EXPECT_EQ(start.executable, executable);
    // The order matters to the tests as well: script_run relies on the profile path coming last.
    EXPECT_EQ(start.arguments, (std::vector<std::string>{"-t", "-d", work_dir.string(), "-f",
                                                         (work_dir / "config.check.yaml").string()}));
    EXPECT_EQ(start.output_path, work_dir / "config.check.log");
    // Truncating keeps the lines of an earlier check from being judged as part of this one.
    EXPECT_EQ(start.output_mode, OutputMode::Truncate);
    EXPECT_FALSE(start.kill_on_close);
    EXPECT_TRUE(start.environment.empty());
    EXPECT_EQ(profile_seen, "proxies: [x]\n");
    // Both the profile copy and the log are gone, even though the run ended in a rejection.
    EXPECT_TRUE(std::filesystem::is_empty(work_dir));
}

// The log sits in a folder other programs can write to: ill-formed UTF-8 is
// read as replacement characters, and a log far larger than any test run
// writes counts as one that cannot be read.
TEST_F(ConfigCheckTest, TheLogIsReadAsBoundedText) {
    const std::string generic = "the Mihomo core rejected this profile";
    // In the second row the bad byte becomes a replacement character right after the 3, so the
    // number no longer parses. The last row starts with a usable "proxy 3" line, but 8 MiB of dots
    // (8388608 bytes) push the log over the bound, so that line is ignored too and the text stays
    // generic.
    const struct {
        const char* name;
        std::string log;
        ConfigCheckOutcome outcome;
    } cases[] = {
        {"ill-formed bytes around the error", "\xFF\xC0" + error_line("proxy 3: bad \xE4\xB8") + "\x80",
         ConfigCheckOutcome::profile_rejected(generic + " (proxy 3)")},
        {"ill-formed byte inside the number", error_line("proxy 3\xF0: x"),
         ConfigCheckOutcome::profile_rejected(generic)},
        {"ill-formed geodata lines", error_line("can't download \xFF MMDB"),
         ConfigCheckOutcome::inconclusive("geodata could not be downloaded")},
        {"far too large", error_line("proxy 3: x") + std::string(8u << 20, '.'),
         ConfigCheckOutcome::profile_rejected(generic)},
    };
    // The rows share one work folder, so files left behind by one round would show up in the check
    // at its end.
    for (const auto& c : cases) {
        script_run(c.log, 1);
        EXPECT_EQ(check("p"), c.outcome) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(work_dir)) << c.name;
    }
}

TEST_F(ConfigCheckTest, ACleanRunIsAccepted) {
    script_run("configuration file test is successful\n", 0);
    EXPECT_EQ(check("p"), ConfigCheckOutcome::accepted());
}

// Three geodata files, three situations: GEOIP.metadb is missing from the work folder and gets
// copied, GEOSITE.dat is there already and must not be overwritten, and ASN.mmdb is absent on both
// sides, which does not fail the check.
TEST_F(ConfigCheckTest, CopiesMissingGeodataFromBesideTheExecutable) {
    write_text(dir / "core" / "GEOIP.metadb", "geoip");
    write_text(dir / "core" / "GEOSITE.dat", "geosite");
    std::filesystem::create_directories(work_dir);
    write_text(work_dir / "GEOSITE.dat", "own geosite");
    script_run("", 0);
    ASSERT_EQ(check("p"), ConfigCheckOutcome::accepted());

    EXPECT_EQ(read_text(work_dir / "GEOIP.metadb"), "geoip");
    EXPECT_EQ(read_text(work_dir / "GEOSITE.dat"), "own geosite");
    EXPECT_FALSE(std::filesystem::exists(work_dir / "ASN.mmdb"));
    // Comparing the whole listing proves that the cleanup took the check's own files and left the
    // geodata in place.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work_dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"GEOIP.metadb", "GEOSITE.dat"}));
}

// A check that cannot be carried out says nothing about the profile, so these cases give
// inconclusive and not a rejection.
TEST_F(ConfigCheckTest, InconclusiveWhenTheCheckCannotAnswer) {
    // The path given here exists but is a folder, which counts as a missing binary.
    EXPECT_EQ(check_profile_with_core(dir / "core", work_dir, "p", launcher),
              ConfigCheckOutcome::inconclusive("core binary is missing"));

    // A plain file stands where a parent folder is needed, so the work folder cannot be created
    // below it.
    write_text(dir / "blocked", "");
    EXPECT_EQ(check_profile_with_core(executable, dir / "blocked" / "check", "p", launcher),
              ConfigCheckOutcome::inconclusive("work directory is not writable"));
    EXPECT_TRUE(launcher.starts.empty());

    // Here the launch itself fails, after the profile has been written; the work folder still has
    // to end up empty.
    launcher.on_start = [](const ProcessStart&) {
        return std::expected<std::shared_ptr<FakeChildState>, OsError>(std::unexpected(OsError{2, "not found"}));
    };
    EXPECT_EQ(check("p"), ConfigCheckOutcome::inconclusive("config check could not run"));
    EXPECT_TRUE(std::filesystem::is_empty(work_dir));
}

// A child that keeps running and one whose status cannot be read are treated alike: the check goes
// on until the limit, kills the child once and waits for it once.
TEST_F(ConfigCheckTest, ARunThatDoesNotEndInTimeIsKilled) {
    for (const bool unreadable : {false, true}) {
        launcher.on_start = [unreadable](const ProcessStart&) {
            auto state = std::make_shared<FakeChildState>();
            state->status_fails = unreadable;
            return std::expected<std::shared_ptr<FakeChildState>, OsError>(state);
        };
        EXPECT_EQ(check("p", 100ms), ConfigCheckOutcome::inconclusive("config check timed out"));
        // The launcher collects the children of both rounds, so the last one belongs to this
        // round.
        const auto& child = launcher.children.back();
        EXPECT_EQ(child->terminations.size(), 1u);
        // Ending a process on Windows is asynchronous, so the kill needs a wait before the files
        // the child had open can be removed.
        EXPECT_EQ(child->waits, 1);
        EXPECT_TRUE(std::filesystem::is_empty(work_dir));
    }
}

}  // namespace
}  // namespace corvent::mihomo
