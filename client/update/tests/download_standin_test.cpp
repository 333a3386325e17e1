// The release manifest and the installer download over the real HTTP client
// against the stand-in download host: signatures and key ids, the size limit,
// replayed old releases, redirects, wrong lengths, extra bytes, a stalled
// body, the reuse of a verified installer, and no ".part" after a failure.
#include <gtest/gtest.h>

#include "corvent/auth/deployment.hpp"
#include "corvent/http/client.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "corvent/update/installer_download.hpp"
#include "standin_control.hpp"

namespace corvent::update {
namespace download_standin_test {

using json::Json;
namespace fs = std::filesystem;
using Kind = DownloadFailure::Kind;

// A null fault means none: arrange() and the download loop test is_null() and then leave the fault
// endpoint alone. An empty object would not pass that test and would be posted.
const Json kNoFault = nullptr;

// Ties a fault to one route of the download host, so a case can break "/files/" while "/manifest/"
// still answers. The fault itself is either a bare word such as "reset" or an object with a
// status, headers or an action.
Json fault_on(std::string_view route, Json fault) {
    return Json{{"listener", "download.test:443"}, {"route", route}, {"fault", std::move(fault)}};
}

// Holds the real client, the one trusted key and a scratch folder for a test. The host's settings,
// faults and log live outside this process and are shared by the tests, so they are reset before
// and after each one.
class ReleaseDownloadStandins : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing host shows up as
        // this message and not as a row of network errors.
        ASSERT_TRUE(control_.available()) << "run under with-standins";
        ASSERT_TRUE(control_.reset());
        auto options = updater_client_options("corvent-updater/1.0.25",
                                              std::string(auth::operator_deployment().ca_pem));
        // Short enough that the stalled body ends the test in seconds; the
        // product's 30 s is the same rule.
        options.idle_read_timeout = std::chrono::seconds(3);
        auto client = http::make_http_client(std::move(options));
        ASSERT_TRUE(client);
        client_ = *client;
        // One key under one id is trusted. A manifest that names another id, such as
        // "release-2099-01", finds no key here and ends as Unverified.
        keys_ = {TrustedKey{std::string(kReleaseKeyId), CORVENT_TEST_RELEASE_PUBLIC_KEY}};
    }
    void TearDown() override { (void)control_.reset(); }

    // Resets first, so a setting or fault of the previous case cannot leak into this one. ASSERT
    // macros leave only the function they stand in, so a failure here is recorded while the
    // calling test goes on.
    void arrange(const Json& settings, const Json& fault) {
        ASSERT_TRUE(control_.reset());
        if (!settings.empty()) {
            ASSERT_TRUE(control_.post("/__update", settings).has_value()) << settings.dump();
        }
        if (!fault.is_null()) {
            ASSERT_TRUE(control_.fault(fault)) << fault.dump();
        }
    }
    // Has three outcomes: an error when the check failed, an empty optional when the host offers
    // nothing newer than 1.0.25, and otherwise the accepted release.
    std::expected<std::optional<AcceptedRelease>, CheckFailure> fetch() {
        return fetch_release(*client_, ReleaseCheck{keys_, auth::operator_deployment().download_host,
                                                    Version{1, 0, 25}});
    }
    // Runs on the real steady clock, because the host stalls in real time. The progress callback
    // keeps just the latest byte count, which a test can compare with the package size afterwards.
    std::expected<DownloadedInstaller, DownloadFailure> download(const AcceptedRelease& release) {
        InstallerDownload job{*client_, files::system_write_ops(), updates(),
                              auth::operator_deployment().download_host,
                              [] { return std::chrono::steady_clock::now(); },
                              [this](std::uint64_t done, std::uint64_t) { last_done_ = done; }};
        return download_installer(job, release);
    }
    // Records a failure and hands back an empty release when nothing was accepted, so the caller
    // does not dereference an empty result.
    AcceptedRelease default_release() {
        auto fetched = fetch();
        EXPECT_TRUE(fetched && *fetched);
        return fetched && *fetched ? **fetched : AcceptedRelease{};
    }
    // The space in the name puts such a path through each download. The fixture does not create
    // the folder, so a first download starts without it.
    fs::path updates() const { return dir_.path() / "updates dir"; }
    // With the error code overload a missing folder gives an empty list instead of an exception.
    // The names are sorted because directory order is not specified.
    std::vector<std::string> left_in_updates() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(updates(), error)) names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    // Counts the log entries for the download host whose target starts with the prefix; each
    // comparison adds 0 or 1. The count goes back to the last control_.reset(), which starts the
    // log again.
    std::size_t requests_for(std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& entry : control_.log()) {
            n += entry.value("listener", "") == "download.test:443" &&
                 entry.value("target", "").starts_with(prefix);
        }
        return n;
    }

    auth::testing::StandinControl control_;
    corvent::testing::TempDir dir_;
    std::shared_ptr<http::HttpTransport> client_;
    std::vector<TrustedKey> keys_;
    // Bytes done at the last progress call, written by the callback that download() passes in.
    std::uint64_t last_done_ = 0;
};

TEST_F(ReleaseDownloadStandins, ManifestStageFollowsWhatTheHostServes) {
    struct Case {
        const char* name;
        Json settings;
        Json fault;
        // When set, the fetch must fail with this value and the version below is not looked at.
        // When both are empty, the fetch must succeed and offer no release.
        std::optional<CheckFailure> failure;
        std::optional<std::string> version;  // accepted release, when no failure
    };
    // The size limit is inclusive: 65536 bytes pass and 65537 are Malformed. Versions compare by
    // number, so 1.0.9 is older than the running 1.0.25 although it sorts after it as text. An
    // equal or older version is no failure, it just yields no release.
    const std::vector<Case> cases = {
        {"default release", Json::object(), kNoFault, std::nullopt, "1.0.26"},
        {"exactly 65536 bytes", {{"manifest_size", 65536}}, kNoFault, std::nullopt, "1.0.26"},
        {"65537 bytes", {{"manifest_size", 65537}}, kNoFault, CheckFailure::Malformed, std::nullopt},
        {"another key id", {{"key_id", "release-2099-01"}}, kNoFault, CheckFailure::Unverified, std::nullopt},
        {"payload changed after signing", {{"tampered_payload", true}}, kNoFault, CheckFailure::Unverified,
         std::nullopt},
        {"replayed manifest of the running version", {{"version", "1.0.25"}}, kNoFault, std::nullopt, std::nullopt},
        {"replayed older manifest", {{"version", "1.0.9"}}, kNoFault, std::nullopt, std::nullopt},
        {"package on another host", {{"package_url", "https://elsewhere.test/files/quendara-1.0.26-setup.exe"}},
         kNoFault, CheckFailure::NotForUs, std::nullopt},
        {"redirect", Json::object(),
         fault_on("/manifest/", {{"status", 302}, {"headers", {{"Location", "https://elsewhere.test/m.json"}}}}),
         CheckFailure::BadStatus, std::nullopt},
        {"no manifest", {{"enabled", false}}, kNoFault, CheckFailure::BadStatus, std::nullopt},
        {"connection reset", Json::object(), fault_on("/manifest/", "reset"), CheckFailure::NoAnswer, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arrange(c.settings, c.fault);
        const auto fetched = fetch();
        if (c.failure) {
            ASSERT_FALSE(fetched);
            EXPECT_EQ(fetched.error(), *c.failure);
            continue;
        }
        ASSERT_TRUE(fetched) << static_cast<int>(fetched.error());
        // Catches both mistakes at once: a release offered for a replayed manifest, and a newer
        // release that was passed over.
        ASSERT_EQ(fetched->has_value(), c.version.has_value());
        if (c.version) {
            EXPECT_EQ(format_version((*fetched)->version), *c.version);
        }
    }
}

TEST_F(ReleaseDownloadStandins, FailedDownloadsLeaveNothingBehind) {
    struct Case {
        const char* name;
        Json settings;
        Json fault;
        Kind kind;
    };
    // The default package has 1048576 bytes, so a size of 1048575 is off by one. The extra bytes
    // go out chunked, where no Content-Length gives them away in advance. The stalled body sends
    // 65536 bytes and then trips the 3 second idle limit set in SetUp.
    const std::vector<Case> cases = {
        {"redirect", Json::object(),
         fault_on("/files/",
                  {{"status", 302}, {"headers", {{"Location", "https://download.test/files/other-setup.exe"}}}}),
         Kind::Network},
        {"server error", Json::object(), fault_on("/files/", {{"status", 503}}), Kind::Network},
        {"announced length differs", {{"size", 1048575}}, kNoFault, Kind::Verification},
        {"extra bytes after the package", {{"extra_bytes", 5}, {"chunked", true}}, kNoFault, Kind::Verification},
        {"a byte changed after the digest", {{"tampered_installer", true}}, kNoFault, Kind::Verification},
        {"stalled body", Json::object(), fault_on("/files/", {{"action", "stall"}, {"stall_after", 65536}}),
         Kind::Network},
        {"connection reset", Json::object(), fault_on("/files/", "reset"), Kind::Network},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The release is fetched before the fault is set, so each fault meets the download of a
        // release that was properly accepted.
        arrange(c.settings, kNoFault);
        const auto release = default_release();
        if (!c.fault.is_null()) {
            ASSERT_TRUE(control_.fault(c.fault));
        }
        const auto downloaded = download(release);
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error().kind, c.kind) << downloaded.error().detail;
        // The whole folder must be empty, which covers the partial file as well as a finished
        // installer under its final name.
        EXPECT_EQ(left_in_updates(), std::vector<std::string>{});
    }
}

TEST_F(ReleaseDownloadStandins, AVerifiedInstallerIsReusedWithoutARequest) {
    arrange(Json::object(), kNoFault);
    const auto release = default_release();
    const auto first = download(release);
    ASSERT_TRUE(first) << first.error().detail;
    EXPECT_FALSE(first->cached);
    // The last progress call must report the full size, so progress does not stop short of the
    // end.
    EXPECT_EQ(last_done_, 1048576u);
    EXPECT_EQ(left_in_updates(), std::vector<std::string>{"quendara-1.0.26-setup.exe"});
    EXPECT_TRUE(installer_matches(first->path, release.release.package.sha256, 1048576));
    EXPECT_EQ(requests_for("/files/"), 1u);

    // Without this the request of the first download would still be counted below.
    ASSERT_TRUE(control_.reset());  // the log starts again
    const auto second = download(release);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->cached);
    EXPECT_EQ(second->path, first->path);
    EXPECT_EQ(requests_for("/files/"), 0u);
}

TEST_F(ReleaseDownloadStandins, AChangedCachedInstallerIsFetchedAgain) {
    arrange(Json::object(), kNoFault);
    const auto release = default_release();
    fs::create_directories(updates());
    // The planted file has the right name and the right length of 1048576 bytes, so a check of
    // name and size alone would take it. The digest is what tells it apart and forces one new
    // request.
    corvent::testing::write_text(updates() / "quendara-1.0.26-setup.exe", std::string(1048576, 'z'));
    const auto downloaded = download(release);
    ASSERT_TRUE(downloaded) << downloaded.error().detail;
    EXPECT_FALSE(downloaded->cached);
    EXPECT_EQ(requests_for("/files/"), 1u);
    EXPECT_TRUE(installer_matches(downloaded->path, release.release.package.sha256, 1048576));
}

}  // namespace download_standin_test
}  // namespace corvent::update
