// The remote sync against the stand-in operator: the real gateway, the
// package host download.test, signed documents made by the stand-ins.
#include <gtest/gtest.h>

#include "corvent/auth/deployment.hpp"
#include "corvent/bundle/operator_gateway.hpp"
#include "corvent/bundle/testing/in_memory_files.hpp"
#include "corvent/bundle/testing/recording_shell.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"
#include "file_subjects.hpp"
#include "standin_control.hpp"

namespace corvent::bundle {
namespace {

using json::Json;

// Runs each test once per kind of file subject. A failed assertion in SetUp keeps the test body
// from running, so the tests can use the gateway and the package client without checking them
// again.
class BundleStandins : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(control_.available()) << "run under with-standins";
        ASSERT_TRUE(control_.reset());
        // The bundle settings are posted after the reset; the revocation test keeps the same order
        // when it resets again.
        ASSERT_TRUE(control_.post("/__bundles", Json{{"enabled", true}}).has_value());
        subject_ = make_file_subject(GetParam());
        gateway_ = operator_bundle_gateway();
        ASSERT_NE(gateway_, nullptr);
        packages_ = make_bundle_package_client();
        ASSERT_NE(packages_, nullptr);
        start();
    }
    // Stands for a client start on the files already there. The context is built from the current
    // manager, so it has to be replaced together with it.
    void start() {
        manager_.reset();
        manager_ = BundleManager::create(
            BundleOptions{subject_.root / "bundles", {}, true, std::string(auth::operator_deployment().download_host)},
            {update::TrustedKey{std::string(update::kUiBundleKeyId), CORVENT_TEST_BUNDLE_PUBLIC_KEY}},
            *subject_.files, std::make_shared<runtime::testing::FakeClock>());
        context_.emplace(RemoteContext{*manager_, gateway_, *packages_, shell_});
    }
    // Returns "METHOD target" for one listener in log order, so a test can compare both the
    // requests and their sequence. A field missing from an entry reads as empty.
    std::vector<std::string> requests_to(std::string_view listener) {
        std::vector<std::string> seen;
        for (const auto& entry : control_.log()) {
            if (entry.value("listener", "") != listener) continue;
            seen.push_back(entry.value("method", "") + " " + entry.value("target", ""));
        }
        return seen;
    }
    // Looks for the two name prefixes used for unfinished installations; other files in the tree
    // do not matter.
    bool staging_left() {
        for (const auto& entry : list_tree(*subject_.files, subject_.root / "bundles")) {
            if (entry.starts_with(".remote-") || entry.starts_with(".incoming-")) return true;
        }
        return false;
    }

    auth::testing::StandinControl control_;
    FileSubject subject_;
    const BundleGateway* gateway_ = nullptr;
    std::shared_ptr<http::HttpTransport> packages_;
    testing::RecordingShell shell_;
    std::shared_ptr<BundleManager> manager_;
    std::optional<RemoteContext> context_;
};

TEST_P(BundleStandins, SyncsTheReleaseAndARevocationRollsItBack) {
    sync_cycle(*context_);
    // The storage starts empty, so the first bundle goes to slot a, and it is recorded as a trial,
    // not as good.
    EXPECT_EQ(manager_->state().trial, (Trial{Slot::A, 7, 0, 0, 0}));
    // The id is read back from the file and expected in the release query, which ties the value
    // sent to the value stored.
    const auto device = read_whole_file(*subject_.files, subject_.root / "bundles/distribution-device-id", 32);
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(requests_to("primary.test:443"),
              (std::vector<std::string>{"GET /v1/revoke/quendara",
                                        "GET /v1/release/quendara?channel=stable&device=" + text_of(*device)}));
    // Held in a variable because the search result below is an iterator into it.
    const auto downloads = control_.log();
    const auto package = std::ranges::find_if(downloads, [](const Json& e) { return e.value("listener", "") == "download.test:443"; });
    ASSERT_NE(package, downloads.end());
    EXPECT_EQ(package->value("target", ""), "/files/bundle-quendara-7.zip");
    bool agent = false;
    // Only the second element of each header entry, its value, is compared; the name is not looked
    // at.
    for (const auto& header : package->at("headers")) agent = agent || header[1] == std::string(kBundleUserAgent);
    EXPECT_TRUE(agent);

    start();  // the next start shows the trial
    ASSERT_EQ(manager_->status().source, "trial");
    EXPECT_EQ(manager_->asset("/index.html").bytes, "bundle 7");
    ASSERT_TRUE(control_.reset());
    ASSERT_TRUE(control_.post("/__bundles", Json{{"enabled", true},
                                                  {"revocation", Json{{"sequence", 1}, {"versions", {7}}}}})
                    .has_value());
    // The shell is kept across start(), so earlier actions are skipped by count and only those of
    // the second cycle are compared.
    const auto before = shell_.actions().size();
    sync_cycle(*context_);
    const auto actions = shell_.actions();
    EXPECT_EQ(std::vector<std::string>(actions.begin() + static_cast<std::ptrdiff_t>(before), actions.end()),
              (std::vector<std::string>{"reload", "emit bundle-phase"}));
    EXPECT_EQ(manager_->status().rolled_back_reason, "revoked");
    bool posted = false;
    // The rollback event must go out in the same cycle that applied the revocation; no further
    // sync is run before the log is read.
    for (const auto& entry : control_.log()) {
        posted = posted || (entry.value("target", "") == "/v1/telemetry/quendara" &&
                            entry.value("body_text", "") == R"({"version":7,"event":"rollback"})");
    }
    EXPECT_TRUE(posted);
}

TEST_P(BundleStandins, AWrongDigestPostsDownloadFailedAndLeavesNoStaging) {
    // The digest is well formed, so the release document passes its checks and the mismatch shows
    // only once the package has been fetched and hashed.
    ASSERT_TRUE(control_.post("/__bundles", Json{{"release", Json{{"version", 8}, {"sha256", std::string(64, '0')}}}})
                    .has_value());
    EXPECT_EQ(sync_release(*context_), "bundle-download-hash");
    EXPECT_FALSE(staging_left());
    bool posted = false;
    for (const auto& entry : control_.log()) {
        posted = posted || entry.value("body_text", "") == R"({"version":8,"event":"download_failed"})";
    }
    EXPECT_TRUE(posted);
    // A failed download must not leave a trial behind, or the next start would try to show it.
    EXPECT_FALSE(manager_->state().trial.has_value());
}

INSTANTIATE_TEST_SUITE_P(Files, BundleStandins, ::testing::ValuesIn(file_subject_kinds()));

}  // namespace
}  // namespace corvent::bundle
