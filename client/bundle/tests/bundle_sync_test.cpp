// The remote sync over a scripted gateway and a scripted package host.
#include <gtest/gtest.h>

#include "bundle_fixture.hpp"
#include "corvent/bundle/bundle_remote.hpp"
#include "corvent/bundle/testing/recording_shell.hpp"
#include "corvent/bundle/testing/scripted_gateway.hpp"
#include "corvent/http/testing/scripted_transport.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"
#include "zip_writer.hpp"

namespace corvent::bundle {
namespace {

namespace fs = std::filesystem;
using http::testing::Scripted;
using json::Json;

// The gateway is scripted by bare path: an answer set for this one also serves the request that
// carries the channel and device query.
constexpr char kRelease[] = "/v1/release/quendara";
constexpr char kRevoke[] = "/v1/revoke/quendara";
constexpr char kTelemetry[] = "/v1/telemetry/quendara";
constexpr char kPackageUrl[] = "https://download.test/files/bundle-quendara-8.zip";

// The members are public because the scripts in the case tables reach into the fixture from
// outside the class.
class RemoteSync : public ::testing::Test {
public:
    testing::InMemoryFiles files_;
    BundleSigner signer_;
    // Shared with the manager, so a test can watch and stop the sleeps of the sync task.
    std::shared_ptr<runtime::testing::FakeClock> clock_ = std::make_shared<runtime::testing::FakeClock>();
    testing::ScriptedGateway gateway_;
    http::testing::ScriptedTransport packages_;
    testing::RecordingShell shell_;
    const fs::path root_ = "C:/data/bundles";
    std::shared_ptr<BundleManager> manager_;
    std::optional<RemoteContext> context_;

    // Writes both slots but names only slot a as good unless a trial is given. Without one, slot b
    // holds files the state does not mention, and an installation has to replace them.
    void start(bool remote = true, std::optional<Trial> trial = std::nullopt) {
        signer_.write(files_, root_ / "slot-a", BundleRecipe{});
        BundleRecipe eight;
        eight.version = 8;
        signer_.write(files_, root_ / "slot-b", eight);
        BundleSigner::put(files_, root_ / "state.json",
                          BundleState{SlotRef{Slot::A, 7}, trial, {}, {}, {}, 0}.to_json());
        restart(remote);
    }
    // A new manager on the same files: the next start.
    void restart(bool remote = true) {
        // The old manager is let go before the next one opens the same files.
        manager_.reset();
        manager_ = BundleManager::create(BundleOptions{root_, {}, remote, "download.test"}, signer_.keys(), files_,
                                         clock_);
        context_.emplace(RemoteContext{*manager_, &gateway_, packages_, shell_});
    }
    // Builds the zip a package host would serve. The page text stays "bundle 8" whatever the inner
    // version is, and it differs from the page start() puts in slot b, so a test can tell
    // installed files from those already there.
    std::string package(std::uint64_t inner_version = 8) {
        BundleRecipe recipe;
        recipe.version = inner_version;
        recipe.files["index.html"] = "bundle 8";
        std::map<std::string, std::string> entries(recipe.files.begin(), recipe.files.end());
        // The manifest is made after the page was replaced, from the same recipe that supplies the
        // entries.
        entries["bundle.json"] = signer_.manifest(recipe);
        return make_zip(entries);
    }
    // Announces version 8 with the true size of the zip. An empty digest means the real one is
    // computed; passing another makes only the digest wrong.
    std::string release(const std::string& zip, std::string digest = {}) {
        Json document = Json::object();
        document["schema"] = 1;
        document["kind"] = "ui-bundle";
        document["brand"] = "quendara";
        document["version"] = 8;
        document["package"] = {{"url", kPackageUrl},
                               {"sha256", digest.empty() ? crypto::to_hex(crypto::sha256(zip)) : digest},
                               {"size", zip.size()}};
        return signer_.envelope(document);
    }
    std::vector<std::string> targets() {
        std::vector<std::string> result;
        for (const auto& sent : gateway_.sent()) result.push_back(sent.method + " " + sent.target);
        return result;
    }
    // True if an installation left a working entry behind under either of its two prefixes.
    bool staging_left() {
        for (const auto& entry : files_.tree(root_)) {
            if (entry.starts_with(".remote-") || entry.starts_with(".incoming-")) return true;
        }
        return false;
    }
};

TEST_F(RemoteSync, InstallsTheReleasedBundleAsTheNextTrial) {
    start();
    const auto zip = package();
    // No revocation answer is scripted, so the gateway replies 404 to that request and the cycle
    // moves on to the release.
    gateway_.answer(kRelease, 200, release(zip));
    packages_.push_for(kPackageUrl, Scripted::reply(200, zip, {{"Content-Length", std::to_string(zip.size())}}));
    sync_cycle(*context_);

    const auto id = files_.content(root_ / "distribution-device-id");
    ASSERT_TRUE(id.has_value());
    // The revocation list is asked for first, so a version it blocks is already blocked when the
    // release is judged.
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /v1/revoke/quendara",
                                                   "GET /v1/release/quendara?channel=stable&device=" + *id}));
    ASSERT_EQ(packages_.requests().size(), 1u);
    EXPECT_EQ(packages_.requests()[0].url, kPackageUrl);
    EXPECT_EQ(manager_->state().trial, (Trial{Slot::B, 8, 0, 0, 0}));
    // The event still names 7 as the source and 8 as pending: an installed trial is shown only
    // from the next start, which is why no reload is expected.
    EXPECT_EQ(shell_.events(), (std::vector<testing::RecordingShell::Event>{
                                   {"bundle-phase",
                                    R"({"source":"good","version":7,"pendingVersion":8,"rolledBackVersion":null,"rolledBackReason":null})"}}));
    EXPECT_EQ(shell_.reloads(), 0);
    EXPECT_FALSE(staging_left());
}

// Repeats the installation and stops the file system one step later each time, until a run gets
// through. After each stop a new manager must find the old good bundle or a complete trial,
// nothing in between.
TEST_F(RemoteSync, ACrashAtAnyStepOfASyncInstallationKeepsTheGoodBundle) {
    const auto zip = package();
    for (std::uint64_t step = 0;; ++step) {
        // Storage is made to work again first, since the clean-up and the new set-up need it.
        files_.resume();
        (void)files_.remove_tree(root_);
        start();
        // Puts values that are not defaults into the state, so a state.json lost or reset by the
        // stop shows up as a missing block or a sequence of 0.
        BundleSigner::put(files_, root_ / "state.json",
                          BundleState{SlotRef{Slot::A, 7}, {}, {}, {3}, Rollback{3, "stall"}, 9}.to_json());
        // The manager made by start() read the earlier state, so a new one has to load this one.
        restart();
        gateway_.reset();
        gateway_.answer(kRelease, 200, release(zip));
        gateway_.answer(kTelemetry, 204);
        packages_.push_for(kPackageUrl, Scripted::reply(200, zip));
        // Armed only after the set-up, so the steps counted are those of the sync alone.
        files_.stop_after(step);
        const auto outcome = sync_release(*context_);
        // Storage must work before the restart, because the new manager needs it to recover and to
        // clear leftovers.
        files_.resume();
        restart();  // the next start
        const auto state = manager_->state();
        EXPECT_EQ(state.blocked, std::vector<std::uint64_t>{3}) << step;
        EXPECT_EQ(state.revoke_sequence, 9u) << step;
        EXPECT_EQ(state.good, (SlotRef{Slot::A, 7})) << step;
        EXPECT_FALSE(staging_left()) << step;
        const auto page = manager_->asset("/index.html").bytes;
        // The recorded trial and the files must agree. With a trial the page has to be the new
        // one; without one, the page of slot a is shown and a second attempt must succeed.
        if (state.trial) {
            EXPECT_EQ(page, "bundle 8") << step;
        } else {
            EXPECT_EQ(page, "<html>bundle</html>") << step;
            gateway_.answer(kRelease, 200, release(zip));
            packages_.push_for(kPackageUrl, Scripted::reply(200, zip));
            EXPECT_EQ(sync_release(*context_), std::nullopt) << step;  // a retry succeeds
            EXPECT_EQ(manager_->state().trial, (Trial{Slot::B, 8, 0, 0, 0})) << step;
        }
        // No error word means the installation finished within this many steps. Leaving only here
        // lets the completed run pass through the checks above as well.
        if (!outcome) break;
        // A bound, so that an installation that never succeeds fails the test and does not loop
        // forever.
        ASSERT_LT(step, 500u) << "the installation never finished";
    }
}

// A package that could not be fetched as announced reports download_failed. One that arrived
// intact but cannot be used reports verify_failed.
TEST_F(RemoteSync, FailedInstallationsQueueTheirEventAndLeaveNoStaging) {
    struct Case {
        const char* name;
        std::function<void(RemoteSync&, const std::string& zip)> script;
        const char* word;
        const char* event;
    };
    const Case cases[] = {
        {"wrong digest",
         [](RemoteSync& t, const std::string& zip) {
             // The digest has the right form, so the release is accepted and the fault appears
             // only after the download.
             t.gateway_.answer(kRelease, 200, t.release(zip, std::string(64, 'e')));
             t.packages_.push_for(kPackageUrl, Scripted::reply(200, zip));
         },
         "bundle-download-hash", "download_failed"},
        {"announced one byte more",
         [](RemoteSync& t, const std::string& zip) {
             t.gateway_.answer(kRelease, 200, t.release(zip));
             // The release announces zip.size() bytes, and the body has one more.
             t.packages_.push_for(kPackageUrl, Scripted::reply(200, zip + "x"));
         },
         "bundle-download-size", "download_failed"},
        {"a redirect",
         [](RemoteSync& t, const std::string& zip) {
             t.gateway_.answer(kRelease, 200, t.release(zip));
             // The target is on the permitted host and still not followed: a redirect counts as a
             // failed status.
             t.packages_.push_for(kPackageUrl, Scripted::redirect(302, "https://download.test/other.zip"));
         },
         "bundle-download-status", "download_failed"},
        {"network failure",
         [](RemoteSync& t, const std::string& zip) {
             t.gateway_.answer(kRelease, 200, t.release(zip));
             t.packages_.push_for(kPackageUrl, Scripted::fail(http::HttpError::timeout(true, "stalled")));
         },
         "bundle-download-network", "download_failed"},
        {"another version inside",
         [](RemoteSync& t, const std::string&) {
             // The digest and size are taken from this zip, so the download passes. Its manifest
             // says 9 while the release says 8, which is noticed only after unpacking.
             const auto inner = t.package(9);
             t.gateway_.answer(kRelease, 200, t.release(inner));
             t.packages_.push_for(kPackageUrl, Scripted::reply(200, inner));
         },
         "bundle-inner-version-mismatch", "verify_failed"},
        {"not an archive",
         [](RemoteSync& t, const std::string&) {
             // Digest and size match the junk, so the download succeeds and the unpacking is what
             // fails.
             const std::string junk(300, 'j');
             t.gateway_.answer(kRelease, 200, t.release(junk));
             t.packages_.push_for(kPackageUrl, Scripted::reply(200, junk));
         },
         "bundle-extract:invalid-archive", "verify_failed"},
    };
    for (const Case& c : cases) {
        // Rewrites the slots and the state and makes a new manager, so no row sees the telemetry
        // queue of the one before.
        start();
        // Drops the answers and the recorded requests of the previous row, so the last request
        // sent belongs to this one.
        gateway_.reset();
        c.script(*this, package());
        gateway_.answer(kTelemetry, 204);
        const auto outcome = sync_release(*context_);
        EXPECT_EQ(outcome.value_or("none"), c.word) << c.name;
        EXPECT_FALSE(staging_left()) << c.name;
        EXPECT_FALSE(manager_->state().trial.has_value()) << c.name;
        // Queued and flushed at once.
        const auto sent = gateway_.sent();
        ASSERT_FALSE(sent.empty()) << c.name;
        EXPECT_EQ(sent.back().target, kTelemetry) << c.name;
        // The event carries the version of the release, 8, also in the row whose package contains
        // 9.
        EXPECT_EQ(sent.back().body, std::string(R"({"version":8,"event":")") + c.event + "\"}") << c.name;
        EXPECT_TRUE(manager_->telemetry().empty()) << c.name;
    }
}

// A refusal at the answer's head leaves the files as untouched as no answer at all: "payload.zip" never exists.
TEST_F(RemoteSync, ThePackageAnswersHeadIsSettledBeforeThePayloadFileExists) {
    struct Case {
        const char* name;
        std::function<Scripted(const std::string& zip)> answer;
        const char* word;
    };
    const Case cases[] = {
        {"404 with a body", [](const std::string& zip) { return Scripted::reply(404, zip); },
         "bundle-download-status"},
        {"500 with a body", [](const std::string& zip) { return Scripted::reply(500, zip); },
         "bundle-download-status"},
        {"announced one byte less",
         [](const std::string& zip) {
             // The header agrees with the shortened body but is one less than the size in the
             // release, so the answer can be refused before its body is read.
             return Scripted::reply(200, zip.substr(1), {{"Content-Length", std::to_string(zip.size() - 1)}});
         },
         "bundle-download-size"},
        {"announced length not a number",
         [](const std::string& zip) { return Scripted::reply(200, zip, {{"Content-Length", "many"}}); },
         "bundle-download-size"},
    };
    // Runs one sync against the given answer and returns its word with the number of file steps it
    // took.
    const auto steps_of = [this](const std::function<Scripted(const std::string& zip)>& answer) {
        start();
        gateway_.reset();
        const auto zip = package();
        gateway_.answer(kRelease, 200, release(zip));
        gateway_.answer(kTelemetry, 204);
        packages_.push_for(kPackageUrl, answer(zip));
        // Clears the count after the set-up, so only the steps of the sync remain.
        files_.reset_steps();
        const auto outcome = sync_release(*context_);
        return std::pair(outcome.value_or("none"), files_.steps());
    };
    const auto no_answer = [](const std::string&) { return Scripted::fail(http::HttpError::connect("refused")); };
    (void)steps_of(no_answer);  // the device id exists from here on
    // Taken from the second run. The first also had to create the device id, and those extra steps
    // would spoil the comparison; start() does not remove the id again.
    const auto [silent_word, no_answer_steps] = steps_of(no_answer);
    ASSERT_EQ(silent_word, "bundle-download-network");
    for (const Case& c : cases) {
        const auto [word, steps] = steps_of(c.answer);
        EXPECT_EQ(word, c.word) << c.name;
        // Equal counts show that no file was touched for the answer. Creating the payload file and
        // deleting it again would leave the same tree but a higher count.
        EXPECT_EQ(steps, no_answer_steps) << c.name;
    }
}

TEST_F(RemoteSync, NothingNewCausesNoDownloadNoEventAndNoTelemetry) {
    start(true, Trial{Slot::B, 8, 0, 0, 0});  // a pending trial: the slots are busy
    const auto zip = package();
    gateway_.answer(kRelease, 200, release(zip));
    // The offered version 8 is no newer than the pending trial. Such a refusal is an ordinary
    // outcome, so it yields no error word.
    EXPECT_EQ(sync_release(*context_), std::nullopt);
    EXPECT_TRUE(packages_.requests().empty());
    EXPECT_TRUE(shell_.events().empty());
}

TEST_F(RemoteSync, StatusesEndTheirPhaseAndTheCycleGoesOn) {
    start();
    gateway_.answer(kRevoke, 500);
    gateway_.answer(kRelease, 500);
    // An error status yields a word, unlike the 404 below, which means that nothing is published.
    EXPECT_EQ(sync_revocation(*context_), "bundle-revoke-status");
    EXPECT_EQ(sync_release(*context_), "bundle-manifest-status");
    // Removes the scripted 500 answers; a path without an answer gives 404.
    gateway_.reset();
    EXPECT_EQ(sync_revocation(*context_), std::nullopt);  // 404: no list
    EXPECT_EQ(sync_release(*context_), std::nullopt);     // 404: no release
    gateway_.answer(kRelease, 200, "not an envelope");
    EXPECT_EQ(sync_release(*context_), "bundle-manifest-invalid");
}

TEST_F(RemoteSync, ARevocationOfTheShownTrialReloadsBeforeItTellsThePage) {
    start(true, Trial{Slot::B, 8, 0, 0, 0});
    ASSERT_EQ(manager_->status().source, "trial");
    Json list = Json::object();
    list["schema"] = 1;
    list["kind"] = "ui-revoke";
    list["brand"] = "quendara";
    // Higher than the saved sequence of 0, so the list counts as new.
    list["sequence"] = 2;
    list["versions"] = {8};
    gateway_.answer(kRevoke, 200, signer_.envelope(list));
    EXPECT_EQ(sync_revocation(*context_), std::nullopt);
    // Compares the order as well as the actions, so telling the page before the reload would fail.
    EXPECT_EQ(shell_.actions(), (std::vector<std::string>{"reload", "emit bundle-phase"}));
    EXPECT_EQ(manager_->status().rolled_back_reason, "revoked");
}

TEST_F(RemoteSync, AnswersAreBoundedBeforeTheyAreRead) {
    // A body of exactly the limit is still accepted, and one more byte is refused.
    const std::string exact(kDocumentAnswerLimit, 'a');
    EXPECT_TRUE(read_limited_body(http::Response{200, {}, exact, {}}, kDocumentAnswerLimit).has_value());
    EXPECT_EQ(read_limited_body(http::Response{200, {}, exact + "a", {}}, kDocumentAnswerLimit).error(),
              "bundle-response-too-large");
    // The body is empty, so the announced length alone causes the refusal.
    EXPECT_EQ(read_limited_body(http::Response{200, {{"Content-Length", "65537"}}, "", {}}, kDocumentAnswerLimit)
                  .error(),
              "bundle-response-too-large");
}

TEST_F(RemoteSync, OnlyTheThreeEndpointRequestsReachTheGateway) {
    struct Case {
        const char* name;
        const char* method;
        const char* url;
    };
    // Each row differs in one point from a permitted request, such as a GET for the release path
    // on primary.test.
    const Case cases[] = {
        {"POST to release", "POST", "https://primary.test/v1/release/quendara"},
        {"GET to telemetry", "GET", "https://primary.test/v1/telemetry/quendara"},
        {"fragment", "GET", "https://primary.test/v1/release/quendara#x"},
        {"another host", "GET", "https://backup.test/v1/release/quendara"},
        {"another port", "GET", "https://primary.test:8443/v1/release/quendara"},
        {"user", "GET", "https://u@primary.test/v1/release/quendara"},
        {"another brand", "GET", "https://primary.test/v1/release/other"},
    };
    for (const Case& c : cases) {
        http::Request request;
        request.method = c.method;
        request.url = *Url::parse(c.url);
        EXPECT_EQ(send_bundle_request(&gateway_, request).error(), "bundle-network") << c.name;
    }
    // The refusals above happen before sending, so the gateway has recorded nothing.
    EXPECT_TRUE(gateway_.sent().empty());
    http::Request request;
    request.url = *Url::parse("https://primary.test/v1/release/quendara");
    // The URL is a permitted one, so the missing gateway is the only cause, and it has a word of
    // its own.
    EXPECT_EQ(send_bundle_request(nullptr, request).error(), "bundle-gateway-config");
}

TEST_F(RemoteSync, TelemetryFlushSendsFourOldestAndKeepsWhatWasNotDelivered) {
    start();
    // Empties the queue, so the six events below are the only ones in it.
    manager_->take_telemetry();
    for (std::uint64_t v = 1; v <= 6; ++v) manager_->queue_telemetry(v, "ready");
    gateway_.answer(kTelemetry, 204);
    flush_bundle_telemetry(*manager_, &gateway_);
    // One flush sends at most four events, oldest first: 1 to 4 go out, 5 and 6 wait for the next.
    ASSERT_EQ(gateway_.sent().size(), 4u);
    EXPECT_EQ(gateway_.sent()[0].body, R"({"version":1,"event":"ready"})");
    EXPECT_EQ(gateway_.sent()[3].body, R"({"version":4,"event":"ready"})");
    EXPECT_EQ(http::find_header(gateway_.sent()[0].headers, "Content-Type"), "application/json");
    EXPECT_EQ(manager_->telemetry().size(), 2u);

    gateway_.reset();
    // Only 204 counts as delivered. After a 200 the event stays queued and the flush ends, so one
    // request is sent and 5 remains in front.
    gateway_.answer(kTelemetry, 200);
    flush_bundle_telemetry(*manager_, &gateway_);
    EXPECT_EQ(gateway_.sent().size(), 1u);
    EXPECT_EQ(manager_->telemetry().front(), (TelemetryEvent{5, "ready"}));
    // With no answer at all, both events are kept as well.
    gateway_.set_unreachable(true);
    flush_bundle_telemetry(*manager_, &gateway_);
    EXPECT_EQ(manager_->telemetry().size(), 2u);
}

TEST_F(RemoteSync, TheDeviceIdIsKeptAndABrokenOneReplacedWhole) {
    start();
    const auto first = bundle_device_id(files_, root_);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 32u);
    // In a version 4 UUID written without hyphens, this position holds the version digit.
    EXPECT_EQ((*first)[12], '4');
    EXPECT_EQ(bundle_device_id(files_, root_), first);
    // A valid id with a newline has 33 characters, the second has the right length but upper-case
    // letters, and the third is too short. None is repaired; each is replaced by a new id.
    for (const std::string& broken : {*first + "\n", std::string(32, 'A'), std::string("short")}) {
        BundleSigner::put(files_, root_ / "distribution-device-id", broken);
        const auto id = bundle_device_id(files_, root_);
        ASSERT_TRUE(id.has_value());
        EXPECT_NE(*id, broken);
        // The returned id must be the stored one, or the next call would report a different
        // device.
        EXPECT_EQ(files_.content(root_ / "distribution-device-id"), *id);
        EXPECT_FALSE(files_.exists(root_ / "distribution-device-id.tmp"));
    }
    // With the file held the call fails, and it does not hand out an id that could not be kept.
    files_.hold_file(root_ / "distribution-device-id");
    EXPECT_EQ(bundle_device_id(files_, root_).error(), "bundle-device-id");
}

TEST_F(RemoteSync, TheTaskWaitsFortyFiveSecondsThenPausesAfterEachCycle) {
    start();
    std::stop_source stop;
    // Ends the task at its third sleep. Without this the loop would run on, since the fake clock
    // does not really wait.
    clock_->on_sleep([&] {
        if (clock_->sleeps().size() == 3) stop.request_stop();
    });
    // Read before the task runs, because the first recorded sleep is measured from here.
    const auto begin = clock_->now();
    bundle_sync_task(*context_, stop.get_token());
    const auto sleeps = clock_->sleeps();
    ASSERT_EQ(sleeps.size(), 3u);
    // The recorded entries are points in time: the first lies 45 seconds after the start and the
    // second 1800 seconds after the first.
    EXPECT_EQ(sleeps[0] - begin, std::chrono::seconds(45));
    EXPECT_EQ(sleeps[1] - sleeps[0], std::chrono::seconds(1800));
    // The run is sleep, cycle, sleep, cycle, sleep, and the stop at the third sleep prevents
    // another cycle. Each cycle sends two requests.
    EXPECT_EQ(targets().size(), 4u);  // two cycles of revoke and release
}

TEST_F(RemoteSync, WithTheRemoteSourceOffNothingIsSent) {
    start(false);
    // An empty stop token can never ask for a stop, so the task has to return by itself here.
    bundle_sync_task(*context_, {});
    EXPECT_EQ(sync_revocation(*context_), std::nullopt);
    EXPECT_EQ(sync_release(*context_), std::nullopt);
    EXPECT_TRUE(gateway_.sent().empty());
    // The task ends before its first wait, so not even the 45 seconds are slept.
    EXPECT_TRUE(clock_->sleeps().empty());
}

}  // namespace
}  // namespace corvent::bundle
