// The updater over real files in a scratch folder, a scripted download host,
// a fake clock and recorded process starts: start-up housekeeping, the
// setting, checks, the update task and the installation.
#include <gtest/gtest.h>

#include "corvent/base/crypto.hpp"
#include "corvent/bundle/testing/recording_shell.hpp"
#include "corvent/client_update/testing/recording_launch.hpp"
#include "corvent/client_update/updater.hpp"
#include "corvent/http/testing/scripted_transport.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "corvent/update/testing/test_signer.hpp"
#include "corvent/update_guard/guard_records.hpp"

namespace corvent::client_update {
namespace updater_test {
using crypto::sha256;
using crypto::to_hex;

using corvent::testing::read_text;
using corvent::testing::write_text;
namespace fs = std::filesystem;

// Both URLs below lie on this host, which the updater is told to download from.
constexpr std::string_view kHost = "download.example";
const std::string kManifestUrl = "https://download.example/manifest/quendara.json";
const std::string kPackageUrl = "https://download.example/files/quendara-1.0.26-setup.exe";
// manifest() works out the size and digest from this text, so it can be changed without touching
// the manifest.
const std::string kPackage = "installer bytes of 1.0.26";

// The same second as blockedAt in the rollback record cases, so the block there is brand new and
// well within its 7 days.
class FixedWall final : public update_guard::WallClock {
public:
    std::uint64_t unix_seconds() override { return 1'800'000'000; }
};

// A connection whose answers a test sets and whose calls it can read back afterwards.
class StubConnection final : public UpdateConnection {
public:
    bool is_down = true;
    bool refuse = false;
    // Counts refused shutdowns too, so 0 means that the updater did not even ask.
    int shutdowns = 0;
    bool exit_authorised = false;
    bool disconnected() override { return is_down; }
    std::expected<void, std::string> shutdown() override {
        ++shutdowns;
        if (refuse) return std::unexpected(std::string("busy"));
        return {};
    }
    void authorise_exit() override { exit_authorised = true; }
};

// Everything an updater needs, with real files in a scratch folder. The tests change the folder or
// the script before make() to set up a situation, and read the recorders afterwards.
struct UpdaterRig {
    corvent::testing::TempDir dir;
    update::testing::TestSigner signer;
    std::shared_ptr<http::testing::ScriptedTransport> transport = std::make_shared<http::testing::ScriptedTransport>();
    bundle::testing::RecordingShell shell;
    runtime::testing::FakeClock clock;
    FixedWall wall;
    testing::RecordingLaunch launch;
    StubConnection connection;

    fs::path data() const { return dir.path() / "data"; }
    fs::path updates() const { return data() / "updates"; }
    fs::path exe() const { return dir.path() / "app dir" / "client.exe"; }

    // Creates the installation but not the data folder. Some tests need it missing, and one puts a
    // file in its place.
    UpdaterRig() {
        fs::create_directories(dir.path() / "app dir" / "res");
        write_text(exe(), "old client");
        write_text(dir.path() / "app dir" / "res" / "a.txt", "resource");
    }

    // Can be called again on the same rig, which stands for another start of the client on the
    // same files.
    std::shared_ptr<Updater> make() {
        UpdaterSetup setup{data(),  "1.0.25", exe(), 4242,  transport, std::string(kHost),
                           signer.only_trusted_as(update::kReleaseKeyId), shell, update_guard::system_guard_files(),
                           files::system_write_ops(), clock, wall, launch};
        // Keeps the health check of the running version out of these tests, however far they move
        // the fake clock within one.
        setup.health_limits.healthy_after = std::chrono::hours(1000);
        auto updater = Updater::create(std::move(setup));
        EXPECT_TRUE(updater);
        return *updater;
    }

    // Version and package can be varied, while the URL stays that of 1.0.26. Size and digest are
    // taken from the package argument, so the release is consistent in itself.
    std::string manifest(std::string_view version = "1.0.26", std::string_view package = kPackage) const {
        const json::Json release = {
            {"schema", 1},
            {"brand", "quendara"},
            {"version", version},
            {"notes", "n"},
            {"package", {{"url", kPackageUrl}, {"sha256", to_hex(sha256(package))}, {"size", package.size()}}}};
        return signer.envelope(release.dump(), update::kReleaseKeyId);
    }
    // One reply for the manifest and one for the package, enough for a single check with its
    // download.
    void serve_release() {
        transport->push_for(kManifestUrl, http::testing::Scripted::reply(200, manifest()));
        transport->push_for(kPackageUrl, http::testing::Scripted::reply(200, kPackage));
    }
    // The phase named in each event the shell received, in the order of sending. It reads the
    // payload, so it expects that each event carries a status record.
    std::vector<std::string> phases() const {
        std::vector<std::string> names;
        for (const auto& event : shell.events()) names.push_back(json::parse_strict(event.payload)->at("phase"));
        return names;
    }
    // Compares the whole URL, unlike a prefix count.
    std::size_t requests_for(const std::string& url) const {
        std::size_t n = 0;
        for (const auto& r : transport->requests()) n += r.url == url;
        return n;
    }
};

// Just a plain boolean false turns the setting off. A missing file, broken JSON, an array or the
// text "no" all leave it on.
TEST(UpdaterStart, ReadsTheAutoInstallSetting) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, true},           {R"({"enabled":false})", false}, {R"({"enabled":true})", true},
        {R"({"enabled":"no"})", true}, {"[true]", true},                {"not json", true},
    };
    for (const auto& [content, expected] : cases) {
        UpdaterRig rig;
        // With no content the updates folder is not created either, as on a first start.
        if (content) {
            fs::create_directories(rig.updates());
            write_text(rig.updates() / "auto-install.json", *content);
        }
        EXPECT_EQ(rig.make()->status().auto_install, expected) << content.value_or("(none)");
    }
}

TEST(UpdaterStart, DeletesStaleFilesAndKeepsTheRest) {
    UpdaterRig rig;
    fs::create_directories(rig.updates() / "rollback");
    fs::create_directories(rig.updates());
    // A pending update has to exist here, because without one the start would remove the rollback
    // folder too.
    write_text(rig.updates() / "pending.json", R"({"version":"1.0.30"})");
    for (const auto* name : {"quendara-1.0.25-setup.exe", "quendara-1.0.9-setup.exe", "anything.part",
                             "quendara-1.0.26-setup.exe", "quendara-1.0.x-setup.exe", "Quendara-1.0.1-setup.exe"})
        write_text(rig.updates() / name, "x");
    rig.make();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(rig.updates())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // Sorted by byte value, so the capital Q comes first. The file with the capital and the one
    // with "1.0.x" stay because their names are not recognised as old installers.
    EXPECT_EQ(left, (std::vector<std::string>{"Quendara-1.0.1-setup.exe", "pending.json", "quendara-1.0.26-setup.exe",
                                              "quendara-1.0.x-setup.exe", "rollback"}));
}

// While an update is pending the backup is still needed to go back to the old version; without one
// it is just a leftover.
TEST(UpdaterStart, DropsTheBackupOnlyWithoutAPendingUpdate) {
    for (const bool pending : {false, true}) {
        UpdaterRig rig;
        fs::create_directories(rig.updates() / "rollback" / "app");
        if (pending) write_text(rig.updates() / "pending.json", R"({"version":"1.0.26"})");
        rig.make();
        EXPECT_EQ(fs::exists(rig.updates() / "rollback"), pending);
    }
}

TEST(UpdaterStart, TurnsTheRollbackRecordIntoANoticeOnce) {
    struct Case {
        std::string record;
        std::optional<std::string> blocked;
        std::optional<std::string> notice;
    };
    // The third case differs from the second just by the block record, which adds the sentence
    // about the 7 days. A failedVersion that is a number gives no notice, the same as text that is
    // not JSON.
    const std::vector<Case> cases = {
        {"not json", std::nullopt, std::nullopt},
        {R"({"failedVersion":"1.0.26","reason":"exited","restoredVersion":"1.0.25"})", std::nullopt,
         "新版本 1.0.26 更新后启动异常，已自动恢复为 1.0.25。"},
        {R"({"failedVersion":"1.0.26","reason":"exited","restoredVersion":"1.0.25"})",
         R"({"version":"1.0.26","attempts":2,"blockedAt":1800000000})",
         "新版本 1.0.26 更新后启动异常，已自动恢复为 1.0.25，7 天内不会再自动安装这个版本。"},
        {R"({"failedVersion":1,"restoredVersion":"1.0.25"})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        UpdaterRig rig;
        fs::create_directories(rig.updates());
        write_text(rig.updates() / "rolled-back.json", c.record);
        if (c.blocked) write_text(rig.updates() / "blocked.json", *c.blocked);
        const auto updater = rig.make();
        EXPECT_EQ(updater->status().notice, c.notice) << c.record;
        // The record goes even when it could not be read, so a broken one does not come up again
        // at each start.
        EXPECT_FALSE(fs::exists(rig.updates() / "rolled-back.json")) << c.record;
        // A second updater on the same folder finds no record and therefore has no notice to show.
        EXPECT_EQ(rig.make()->status().notice, std::nullopt) << "a second start: " << c.record;
    }
}

TEST(AutoInstallCommand, SavesEmitsAndAnswersOrChangesNothing) {
    UpdaterRig rig;
    const auto updater = rig.make();
    const auto answer = updater->update_set_auto_install(false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at("autoInstall"), false);
    EXPECT_EQ(read_text(rig.updates() / "auto-install.json"), R"({"enabled":false})");
    // One change of the setting sends one event.
    ASSERT_EQ(rig.shell.events().size(), 1u);
    EXPECT_EQ(rig.shell.events()[0].name, "update-phase");

    UpdaterRig blocked;
    // A regular file at this path makes it impossible to create the updates folder below it, so
    // saving must fail on any system.
    write_text(blocked.data(), "a file where the data folder should be");
    const auto stuck = blocked.make();
    EXPECT_EQ(stuck->update_set_auto_install(false), std::unexpected(std::string("设置没有保存成功。")));
    // The setting in memory keeps its old value and no event goes out. The save therefore has to
    // come before both.
    EXPECT_TRUE(stuck->status().auto_install);
    EXPECT_TRUE(blocked.shell.events().empty());
}

// A manual check goes through to the end in one call: when update_check() returns, the installer
// has been downloaded and verified.
TEST(UpdateCheck, DownloadsOnceAndMakesTheInstallerReady) {
    UpdaterRig rig;
    rig.serve_release();
    const auto updater = rig.make();
    const auto answer = updater->update_check();
    EXPECT_EQ(answer.at("phase"), "ready");
    EXPECT_EQ(rig.phases(), (std::vector<std::string>{"checking", "available", "downloading", "ready"}));
    ASSERT_TRUE(updater->ready_installer());
    EXPECT_EQ(read_text(*updater->ready_installer()), kPackage);
    // Downloaded in this run, so not cached. The update task installs by itself only what an
    // earlier run had left, which makes this flag matter.
    EXPECT_FALSE(updater->installer_cached());
}

TEST(UpdateCheck, ASecondCheckDuringOneMakesNoRequest) {
    UpdaterRig rig;
    rig.serve_release();
    std::shared_ptr<Updater> updater;
    // Calls back into the updater from inside an event, which is a second check at a moment when
    // the first is certainly still under way.
    struct Reentering final : bundle::BundleShell {
        // A pointer to the test's variable, because the shell must exist before the updater can be
        // created. The variable has to be filled before the first event arrives.
        std::shared_ptr<Updater>* updater;
        std::vector<std::string> inner;
        void emit(std::string_view, std::string_view) override {
            // The entry is added after the inner call returns, so an event sent by the inner check
            // would come in here again. The inner check must answer with the current status and
            // send nothing.
            if (inner.empty()) inner.push_back((*updater)->update_check().at("phase"));
        }
        void reload_main_webview() override {}
        void exit_application() override {}
    } shell;
    shell.updater = &updater;
    // Built by hand because make() would pass the rig's own recording shell.
    UpdaterSetup setup{rig.data(), "1.0.25", rig.exe(), 1, rig.transport, std::string(kHost),
                       rig.signer.only_trusted_as(update::kReleaseKeyId), shell, update_guard::system_guard_files(),
                       files::system_write_ops(), rig.clock, rig.wall, rig.launch};
    updater = *Updater::create(std::move(setup));
    updater->update_check();
    // The inner call answers with the phase the outer check is in, and the manifest is requested
    // once.
    EXPECT_EQ(shell.inner, std::vector<std::string>{"checking"});
    EXPECT_EQ(rig.requests_for(kManifestUrl), 1u);
}

TEST(UpdateTask, AFailedAutomaticCheckGoesBackToIdle) {
    UpdaterRig rig;
    rig.transport->push_for(kManifestUrl, http::testing::Scripted::reply(503, "busy"));
    const auto updater = rig.make();
    std::stop_source stop;
    int sleeps = 0;
    // The first sleep is let through and the second asks for the stop, so the task makes one pass
    // and returns. The fake clock keeps the test from really waiting.
    rig.clock.on_sleep([&] {
        if (++sleeps == 2) stop.request_stop();
    });
    updater->update_task(rig.connection, stop.get_token());
    // The failure is sent out but does not stay: an automatic check the user did not ask for
    // returns to idle.
    EXPECT_EQ(rig.phases(), (std::vector<std::string>{"checking", "failed", "idle"}));
    // The recorded sleeps are points in time, so the origin is subtracted to get the 30 seconds
    // before the first check.
    EXPECT_EQ(rig.clock.sleeps().front() - runtime::testing::FakeClock::origin(), std::chrono::seconds(30));
}

// The first pass installs only an installer an earlier run verified, while
// disconnected, with auto-install on and the version not blocked.
TEST(UpdateTask, InstallsAutomaticallyOnlyACachedInstallerWhenAllowed) {
    struct Case {
        std::string name;
        bool cached;
        bool down;
        bool auto_on;
        bool blocked;
        bool installs;
    };
    // Each row after the first takes away one condition, so a lost check for that condition makes
    // its row install.
    const std::vector<Case> cases = {
        {"all conditions", true, true, true, false, true},
        {"downloaded in this run", false, true, true, false, false},
        {"connected", true, false, true, false, false},
        {"auto-install off", true, true, false, false, false},
    };
    for (const auto& c : cases) {
        UpdaterRig rig;
        fs::create_directories(rig.updates());
        if (c.cached) write_text(rig.updates() / "quendara-1.0.26-setup.exe", kPackage);
        if (!c.auto_on) write_text(rig.updates() / "auto-install.json", R"({"enabled":false})");
        // The package is on offer in the cached cases too, so the count of requests shows that it
        // was not fetched and not that it was unavailable.
        rig.serve_release();
        rig.connection.is_down = c.down;
        const auto updater = rig.make();
        std::stop_source stop;
        rig.clock.on_sleep([&] {
            if (rig.clock.sleeps().size() >= 2) stop.request_stop();
        });
        updater->update_task(rig.connection, stop.get_token());
        // The installation ends by asking the shell to exit, so one exit stands for an
        // installation that ran to its end.
        EXPECT_EQ(rig.shell.exits(), c.installs ? 1 : 0) << c.name;
        EXPECT_EQ(rig.requests_for(kPackageUrl), c.cached ? 0u : 1u) << c.name;
    }
}

// Brings the updater to the ready phase by a real check and download. The updater has then done
// its start-up cleaning, so files a test adds afterwards are not removed by it.
std::shared_ptr<Updater> ready_updater(UpdaterRig& rig) {
    rig.serve_release();
    auto updater = rig.make();
    updater->update_check();
    EXPECT_TRUE(updater->ready_installer());
    rig.shell.events();
    return updater;
}

TEST(Installation, WithoutAReadyInstallerShutsNothingDown) {
    UpdaterRig rig;
    const auto updater = rig.make();
    EXPECT_EQ(updater->update_install(rig.connection), std::unexpected(std::string("更新包还没有准备好。")));
    EXPECT_EQ(rig.connection.shutdowns, 0);
    // Compares which phase it is and not its content. The refusal is an answer to the caller and
    // does not turn the status into a failure.
    EXPECT_EQ(updater->status().phase.index(), UpdatePhase(phase::Idle{}).index());
}

// The shutdown comes before the backup and the marker, so a refusal leaves nothing on disk that
// would have to be undone. The same text goes to the caller and into the failed phase.
TEST(Installation, ARefusedShutdownWritesNothing) {
    UpdaterRig rig;
    const auto updater = ready_updater(rig);
    rig.connection.refuse = true;
    const std::string text = "当前连接还没有安全断开，暂时不能更新。";
    EXPECT_EQ(updater->update_install(rig.connection), std::unexpected(text));
    EXPECT_FALSE(fs::exists(rig.updates() / "rollback"));
    EXPECT_FALSE(fs::exists(rig.updates() / "pending.json"));
    EXPECT_TRUE(rig.launch.starts().empty());
    EXPECT_EQ(std::get<phase::Failed>(updater->status().phase).message, text);
}

TEST(Installation, BacksUpArmsTheGuardStartsTheInstallerAndExits) {
    UpdaterRig rig;
    const auto updater = ready_updater(rig);
    // Added after the updater was created, because its start would have removed a backup without a
    // pending update. The installation itself has to clear it.
    fs::create_directories(rig.updates() / "rollback" / "stale");
    // An old health report must be gone before the new version starts, so that a healthy.json
    // found later can come only from after this point.
    write_text(rig.updates() / "healthy.json", R"({"version":"1.0.24"})");
    // Taken on the fake clock, so the difference at the end is exactly the time the installation
    // chose to wait.
    const auto before = rig.clock.now();
    ASSERT_TRUE(updater->update_install(rig.connection));
    const auto rollback = rig.updates() / "rollback";
    EXPECT_EQ(read_text(rollback / "app" / "res" / "a.txt"), "resource");
    EXPECT_EQ(read_text(rollback / "update-guard.exe"), "old client");
    EXPECT_FALSE(fs::exists(rollback / "stale"));
    EXPECT_FALSE(fs::exists(rig.updates() / "healthy.json"));
    EXPECT_EQ(read_text(rig.updates() / "pending.json"), R"({"version":"1.0.26"})");
    const auto config = update_guard::parse_guard_config(read_text(rollback / "guard.json"));
    ASSERT_TRUE(config);
    // The whole folder of the program is what gets backed up and restored, not just the program
    // file.
    EXPECT_EQ(config->install_dir, rig.exe().parent_path());
    EXPECT_EQ(config->backup_dir, rollback / "app");
    EXPECT_EQ(config->exe_name, "client.exe");
    EXPECT_EQ(config->from_version, "1.0.25");
    EXPECT_EQ(config->to_version, "1.0.26");
    EXPECT_EQ(config->updates_dir, rig.updates());
    // The process id given to the updater in make(), passed on so the guard knows which client it
    // follows.
    EXPECT_EQ(config->old_pid, 4242u);
    const auto starts = rig.launch.starts();
    // The guard must be running before the installer starts, so it comes first in the list.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].executable, rollback / "update-guard.exe");
    EXPECT_EQ(starts[0].arguments, (std::vector<std::string>{"--update-guard", (rollback / "guard.json").string()}));
    EXPECT_EQ(starts[1].executable.filename(), "quendara-1.0.26-setup.exe");
    EXPECT_EQ(starts[1].arguments, (std::vector<std::string>{"/S", "/UPDATE", "/R"}));
    // The guard is ended only when the installer cannot start; here it has to go on after the
    // client exits.
    EXPECT_FALSE(starts[0].terminated);
    EXPECT_TRUE(rig.connection.exit_authorised);
    EXPECT_EQ(rig.shell.exits(), 1);
    // Counts all waiting between the call and the exit, so an additional sleep anywhere on this
    // path changes the result.
    EXPECT_EQ(rig.clock.now() - before, std::chrono::milliseconds(600));
}

TEST(Installation, AnInstallerThatCannotStartEndsTheGuardAndDropsTheMarker) {
    UpdaterRig rig;
    const auto updater = ready_updater(rig);
    // The guard still starts normally; the failure is bound to the installer's name. Code 225 is
    // one of the known system codes, so the user gets its own text.
    rig.launch.fail_start("quendara-1.0.26-setup.exe", os_error_from_code(225, "CreateProcessW"));
    EXPECT_EQ(updater->update_install(rig.connection),
              std::unexpected(std::string("安装程序被安全软件拦截，请在安全软件里放行后重试。")));
    const auto starts = rig.launch.starts();
    // The failed start is not recorded, so the single entry is the guard, and it must have been
    // ended.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts[0].terminated);
    // With the marker left behind, the next start would take an update for pending that did not
    // happen.
    EXPECT_FALSE(fs::exists(rig.updates() / "pending.json"));
    // The client has to stay open, since nothing is going to replace or restart it.
    EXPECT_EQ(rig.shell.exits(), 0);
}

// The file may change between the download and the installation, so it is checked again on the
// pinned file. This happens before the shutdown, so a bad file does not cost the user the
// connection.
TEST(Installation, ChecksTheHeldInstallerBeforeTheShutdown) {
    struct Case {
        std::string name;
        std::function<void(UpdaterRig&)> tamper;
        std::string text;
        bool file_kept;
    };
    // The first replacement has the same 25 characters as the package, so only the digest can
    // tell; the appended one has 26. In the third case the file could not be opened and nothing is
    // known against it, so it is kept for a later try.
    const std::vector<Case> cases = {
        {"a byte changed after the check",
         [](UpdaterRig& r) { write_text(r.updates() / "quendara-1.0.26-setup.exe", "installer bytes of 1.0.2X"); },
         "安装包校验失败，已丢弃，请稍后重试。", false},
        {"bytes appended", [](UpdaterRig& r) { write_text(r.updates() / "quendara-1.0.26-setup.exe", kPackage + "!"); },
         "安装包校验失败，已丢弃，请稍后重试。", false},
        {"held by another program without sharing",
         [](UpdaterRig& r) { r.launch.fail_pins(os_error_from_code(32, "CreateFileW")); },
         "文件被其他程序占用，请稍后重试。", true},
    };
    for (const auto& c : cases) {
        UpdaterRig rig;
        const auto updater = ready_updater(rig);
        // Done after the updater has reached the ready phase, so the check made at download time
        // has already passed.
        c.tamper(rig);
        EXPECT_EQ(updater->update_install(rig.connection), std::unexpected(c.text)) << c.name;
        EXPECT_EQ(rig.connection.shutdowns, 0) << c.name;
        EXPECT_EQ(fs::exists(rig.updates() / "quendara-1.0.26-setup.exe"), c.file_kept) << c.name;
        // Not even the guard may be started for an installer that did not pass.
        EXPECT_TRUE(rig.launch.starts().empty()) << c.name;
    }
}

}  // namespace updater_test
}  // namespace corvent::client_update
