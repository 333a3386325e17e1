// The installation's preparation stopped at every one of its operations, as
// if the client had died there, over real files: the next start on the same
// folders shows no false state, keeps the installation and the backup
// consistent with "pending.json", and can still install the verified
// installer that was waiting.
#include <gtest/gtest.h>

#include <map>
#include <variant>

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
namespace prepare_crash_test {

using corvent::testing::read_text;
using corvent::testing::write_text;
namespace fs = std::filesystem;
using update_guard::GuardEntry;
using update_guard::GuardEntryType;
using update_guard::GuardFileError;
using update_guard::GuardFileResult;

const std::string kManifestUrl = "https://download.example/manifest/quendara.json";
const std::string kPackageUrl = "https://download.example/files/quendara-1.0.26-setup.exe";
// The constructor of CrashRig writes this text as the waiting installer, and serving_release()
// signs its digest and size, so the file on disk matches the manifest.
const std::string kInstaller = "verified installer of 1.0.26";

// Counts every operation of the preparation, files and process starts alike;
// from operation `stop_at` on each one fails, as nothing runs after a crash.
struct StopCounter {
    std::size_t operations = 0;
    // Counted from 1; empty lets everything through.
    std::optional<std::size_t> stop_at;
    // Off while the updater is created, so its start-up file work does not shift the numbering of
    // the preparation's operations.
    bool counting = false;
    // Says whether the next operation may run. With stop_at 3 the operations 1 and 2 pass, and 3
    // and all later ones fail; with stop_at 1 nothing runs. Later operations must fail too,
    // otherwise clean-up code would still work after the supposed crash.
    bool pass() {
        if (!counting) return true;
        ++operations;
        return !stop_at || operations < *stop_at;
    }
};

GuardFileError stopped(std::string call) { return GuardFileError{false, OsError{0, "stopped", std::move(call)}}; }

// Real file operations behind the counter. The counter is asked before the disk is touched, so a
// stopped operation has no effect at all: the crash falls between two operations, not in the
// middle of one.
class StoppingFiles final : public update_guard::GuardFiles {
public:
    explicit StoppingFiles(StopCounter& counter) : counter_(counter) {}
    GuardFileResult<GuardEntryType> inspect(const fs::path& p) override {
        if (!counter_.pass()) return std::unexpected(stopped("inspect"));
        return real_.inspect(p);
    }
    GuardFileResult<std::string> read_file(const fs::path& p, std::uintmax_t limit) override {
        if (!counter_.pass()) return std::unexpected(stopped("read"));
        return real_.read_file(p, limit);
    }
    GuardFileResult<void> write_file(const fs::path& p, std::string_view bytes) override {
        if (!counter_.pass()) return std::unexpected(stopped("write"));
        return real_.write_file(p, bytes);
    }
    GuardFileResult<void> remove_file(const fs::path& p) override {
        if (!counter_.pass()) return std::unexpected(stopped("remove"));
        return real_.remove_file(p);
    }
    GuardFileResult<void> create_directories(const fs::path& p) override {
        if (!counter_.pass()) return std::unexpected(stopped("create folders"));
        return real_.create_directories(p);
    }
    GuardFileResult<std::vector<GuardEntry>> list(const fs::path& p) override {
        if (!counter_.pass()) return std::unexpected(stopped("list"));
        return real_.list(p);
    }
    GuardFileResult<void> copy_file(const fs::path& from, const fs::path& to) override {
        if (!counter_.pass()) return std::unexpected(stopped("copy"));
        return real_.copy_file(from, to);
    }
    GuardFileResult<void> remove_tree(const fs::path& p) override {
        if (!counter_.pass()) return std::unexpected(stopped("remove tree"));
        return real_.remove_tree(p);
    }

private:
    // Shared with StoppingLaunch, so file operations and process starts are numbered in one
    // sequence, in the order they happen.
    StopCounter& counter_;
    update_guard::GuardFiles& real_ = update_guard::system_guard_files();
};

// Puts pinning and process starts under the same counter. A stopped start does not reach the
// recording launch, so it is missing from the recorded starts.
class StoppingLaunch final : public UpdateLaunch {
public:
    StoppingLaunch(StopCounter& counter, testing::RecordingLaunch& real) : counter_(counter), real_(real) {}
    std::expected<std::unique_ptr<PinnedFile>, OsError> pin(const fs::path& path) override {
        if (!counter_.pass()) return std::unexpected(OsError{0, "stopped", "pin"});
        return real_.pin(path);
    }
    std::expected<std::unique_ptr<DetachedProcess>, OsError> start_detached(
        const fs::path& executable, const std::vector<std::string>& arguments) override {
        if (!counter_.pass()) return std::unexpected(OsError{0, "stopped", "start"});
        return real_.start_detached(executable, arguments);
    }

private:
    StopCounter& counter_;
    testing::RecordingLaunch& real_;
};

// A constant time keeps the result from depending on the day the test runs.
class FixedWallForCrash final : public update_guard::WallClock {
public:
    std::uint64_t unix_seconds() override { return 1'800'000'000; }
};

// A connection that is already down and shuts down without objection, so an installation is not
// held up by it.
class DownConnection final : public UpdateConnection {
public:
    bool disconnected() override { return true; }
    std::expected<void, std::string> shutdown() override { return {}; }
    void authorise_exit() override {}
};

// Every file below `folder`, by its path relative to it, with its content.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
    // Keys use forward slashes on each platform. Only regular files are listed, so an empty folder
    // makes no difference, and a folder that does not exist gives an empty map.
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).generic_string()] = read_text(entry.path());
    }
    return files;
}

// One scratch installation with its data folder, used twice per case: by the client that is
// stopped and by the one that starts next. The stopping wrappers keep references to counter and
// recorded of this same object, so a copy of the rig would still point into the first one.
struct CrashRig {
    corvent::testing::TempDir dir;
    update::testing::TestSigner signer;
    runtime::testing::FakeClock clock;
    FixedWallForCrash wall;
    bundle::testing::RecordingShell shell;
    testing::RecordingLaunch recorded;
    StopCounter counter;
    StoppingFiles stopping_files{counter};
    StoppingLaunch stopping_launch{counter, recorded};
    DownConnection connection;

    fs::path data() const { return dir.path() / "data"; }
    fs::path updates() const { return data() / "updates"; }
    fs::path install() const { return dir.path() / "app dir"; }
    fs::path installer() const { return updates() / "quendara-1.0.26-setup.exe"; }

    // Lays out an installation, the verified installer and the remains of an earlier attempt: a
    // backup with left.txt and an old healthy.json. There is no pending.json. left.txt must not
    // show up in a new backup, which the exact comparison with the installation would notice.
    CrashRig() {
        fs::create_directories(install() / "res" / "deep");
        write_text(install() / "client.exe", "old client");
        write_text(install() / "res" / "a.txt", "resource");
        write_text(install() / "res" / "deep" / "b.dat", "more");
        fs::create_directories(updates() / "rollback" / "app");
        write_text(updates() / "rollback" / "app" / "left.txt", "from an earlier attempt");
        write_text(updates() / "healthy.json", R"({"version":"1.0.24"})");
        write_text(installer(), kInstaller);
    }

    // File operations and launch are parameters, so the same folders can be opened first through
    // the stopping wrappers and then through the real ones.
    std::shared_ptr<Updater> make(update_guard::GuardFiles& files, UpdateLaunch& launch,
                                  std::shared_ptr<http::testing::ScriptedTransport> transport) {
        UpdaterSetup setup{data(), "1.0.25", install() / "client.exe", 4242, std::move(transport),
                           "download.example", signer.only_trusted_as(update::kReleaseKeyId), shell, files,
                           files::system_write_ops(), clock, wall, launch};
        // Far beyond the time a test covers, so the health check of the running version plays no
        // part in the outcome.
        setup.health_limits.healthy_after = std::chrono::hours(1000);
        auto updater = Updater::create(std::move(setup));
        EXPECT_TRUE(updater);
        return updater ? *updater : nullptr;
    }

    // Scripts a reply for the manifest but none for the package. The waiting installer has to be
    // found on disk, because there is nothing to download.
    std::shared_ptr<http::testing::ScriptedTransport> serving_release() const {
        auto transport = std::make_shared<http::testing::ScriptedTransport>();
        const json::Json release = {{"schema", 1},
                                    {"brand", "quendara"},
                                    {"version", "1.0.26"},
                                    {"package",
                                     {{"url", kPackageUrl},
                                      {"sha256", crypto::to_hex(crypto::sha256(kInstaller))},
                                      {"size", kInstaller.size()}}}};
        // Signed by the rig's own signer under the id that make() trusts, so the manifest passes
        // the signature check.
        transport->push_for(kManifestUrl,
                            http::testing::Scripted::reply(200, signer.envelope(release.dump(), update::kReleaseKeyId)));
        return transport;
    }

    // The preparation, stopped at operation `stop_at` (none: runs through).
    void prepare(std::optional<std::size_t> stop_at) {
        auto updater = make(stopping_files, stopping_launch, std::make_shared<http::testing::ScriptedTransport>());
        ASSERT_TRUE(updater);
        // Set after make(), so the updater is created with everything working and operation 1 is
        // the first one of the preparation itself.
        counter.stop_at = stop_at;
        counter.counting = true;
        (void)updater->prepare_update_guard("1.0.25", installer());
        // Work done while the updater is released is not counted, so the total covers the
        // preparation alone.
        counter.counting = false;
    }
};

// Runs one preparation without a stop to learn how many operations it has. The checks make sure it
// got to its end: the marker exists and one process, the guard, was started.
std::size_t operations_of_a_whole_preparation() {
    CrashRig rig;
    rig.prepare(std::nullopt);
    EXPECT_TRUE(fs::exists(rig.updates() / "pending.json"));
    EXPECT_EQ(rig.recorded.starts().size(), 1u);
    return rig.counter.operations;
}

TEST(PreparationStoppedAtEveryOperation, TheNextStartIsConsistentAndCanStillInstall) {
    const auto total = operations_of_a_whole_preparation();
    // Keeps the loop below from passing with next to nothing tested, should the counter lose sight
    // of the operations.
    ASSERT_GT(total, 6u);
    // Goes one past the total. If there were 10 operations, n = 10 fails the last one and n = 11
    // lets all ten through, which is a client that died after the whole preparation but before it
    // started the installer.
    for (std::size_t n = 1; n <= total + 1; ++n) {
        SCOPED_TRACE("stopped at operation " + std::to_string(n));
        CrashRig rig;
        // Taken before the preparation, as the measure for both the untouched installation and the
        // backup.
        const auto installation = tree_of(rig.install());
        rig.prepare(n);

        auto transport = rig.serving_release();
        testing::RecordingLaunch next_launch;
        // The next start works with real file operations and a fresh launch record, so what it
        // does is not mixed with the starts of the stopped client.
        const auto next = rig.make(update_guard::system_guard_files(), next_launch, transport);
        ASSERT_TRUE(next);
        const auto status = next->status();
        EXPECT_TRUE(std::holds_alternative<phase::Idle>(status.phase));
        // An interrupted preparation is no rollback, so the user must not be told of one, and the
        // version must not count as blocked.
        EXPECT_FALSE(status.notice.has_value());
        EXPECT_FALSE(status.blocked);
        EXPECT_EQ(tree_of(rig.install()), installation);

        const auto rollback = rig.updates() / "rollback";
        // The marker decides what else must be true. If it is there, the backup, the guard program
        // and its configuration must be complete, so it may not be written before them. If it is
        // gone, no backup may remain after the next start.
        if (fs::exists(rig.updates() / "pending.json")) {
            EXPECT_EQ(read_text(rig.updates() / "pending.json"), R"({"version":"1.0.26"})");
            EXPECT_EQ(tree_of(rollback / "app"), installation);
            // The guard is a copy of the client's own program, hence the old client's content.
            EXPECT_EQ(read_text(rollback / "update-guard.exe"), "old client");
            const auto config = update_guard::parse_guard_config(read_text(rollback / "guard.json"));
            ASSERT_TRUE(config);
            EXPECT_EQ(config->to_version, "1.0.26");
        } else {
            EXPECT_FALSE(fs::exists(rollback));
        }

        // The waiting installer is still the verified one: found without a
        // download and installed.
        next->check_for_update(true);
        EXPECT_TRUE(std::holds_alternative<phase::Ready>(next->status().phase));
        EXPECT_TRUE(next->installer_cached());
        // A request for the package would mean that the waiting installer had been thrown away or
        // not recognised.
        for (const auto& request : transport->requests()) EXPECT_NE(request.url, kPackageUrl);
        ASSERT_TRUE(next->install_update(rig.connection));
        const auto starts = next_launch.starts();
        // The guard starts first and the installer second, which is why the installer is looked
        // for at index 1.
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[1].executable, rig.installer());
        // This installation makes its own backup. Whatever the interrupted attempt left must
        // neither remain in it nor be missing from it.
        EXPECT_EQ(tree_of(rollback / "app"), installation);
        EXPECT_EQ(read_text(rig.updates() / "pending.json"), R"({"version":"1.0.26"})");
    }
}

}  // namespace prepare_crash_test
}  // namespace corvent::client_update
