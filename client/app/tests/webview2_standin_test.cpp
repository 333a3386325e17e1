// The bootstrapper download over the real HTTP client against the stand-in
// vendor (tests/standin-operator/vendor.py), and what the real signature check
// makes of what it serves.
#include <gtest/gtest.h>

#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/testing/scripted_dialogs.hpp"
#include "corvent/client/app/testing/webview2_doubles.hpp"
#include "corvent/client/app/webview2_check.hpp"
#include "corvent/pay_window/testing/recording_url_opener.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "standin_control.hpp"

namespace corvent::client::app {
namespace webview2_standin_test {

using Kind = Webview2Failure::Kind;

class Webview2StandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(control_.available()) << "run inside with-standins";
        ASSERT_TRUE(control_.reset());
    }
    // Runs even when SetUp has failed, so the result of reset() is deliberately not checked.
    void TearDown() override { control_.reset(); }

    auth::testing::StandinControl control_;
};

TEST_F(Webview2StandinTest, TheRealDownloadJudgesWhatTheVendorServes) {
    struct Case {
        const char* name;
        json::Json settings;
        std::optional<Webview2Failure> failure;
        // Compared only when the download succeeds, so the failing cases leave it at 0.
        std::size_t size = 0;
    };
    const std::vector<Case> cases = {
        {"default", json::Json::object(), {}, 131072},
        {"smallest", {{"size", 65536}}, {}, 65536},
        {"largest", {{"size", 16777216}}, {}, 16777216},
        {"one byte short", {{"size", 65535}}, Webview2Failure{Kind::NotInstaller}},
        {"one byte over", {{"size", 16777217}}, Webview2Failure{Kind::NotInstaller}},
        {"no MZ", {{"mz", false}}, Webview2Failure{Kind::NotInstaller}},
        {"not found", {{"status", 404}}, Webview2Failure{Kind::Status, 404}},
        {"ends on plain http", {{"ending", "http"}}, Webview2Failure{Kind::NotVendorAddress}},
        {"ends on a look-alike host", {{"ending", "evil"}}, Webview2Failure{Kind::NotVendorAddress}},
    };
    for (const auto& c : cases) {
        // Puts the vendor back to its defaults, so that a case has to name only what it changes;
        // "not found" sets the status alone.
        ASSERT_TRUE(control_.reset());
        ASSERT_TRUE(control_.post("/__vendor", c.settings).has_value()) << c.name;
        // Made anew for each case, so no state of an earlier client can affect which listeners are
        // asked.
        auto client = make_webview2_http_client(webview2_vendor());
        ASSERT_TRUE(client.has_value());
        const auto body = download_webview2_bootstrapper(**client, webview2_vendor());
        if (c.failure) {
            ASSERT_FALSE(body.has_value()) << c.name;
            EXPECT_EQ(body.error(), *c.failure) << c.name << ": " << body.error().text() << " " << body.error().detail;
        } else {
            ASSERT_TRUE(body.has_value()) << c.name << ": " << body.error().text() << " " << body.error().detail;
            // The size shows that the whole body arrived, including the largest allowed one of
            // 16777216 bytes.
            EXPECT_EQ(body->size(), c.size) << c.name;
        }
        const auto asked = control_.listeners_asked();
        ASSERT_FALSE(asked.empty()) << c.name;
        // Only the first listener is the same for all cases; where the redirect leads depends on
        // the "ending" setting.
        EXPECT_EQ(asked.front(), "go.vendor.test:443") << c.name;
    }
}

// The stand-in's body is an unsigned "executable": the signature check refuses it and the folder goes.
TEST_F(Webview2StandinTest, TheRealSignatureCheckRefusesTheUnsignedDownload) {
    corvent::testing::TempDir temp;
    testing::ScriptedWebViewHost host;
    testing::ScriptedDialogs dialogs;
    // Yes to the download, then no to the manual page offered after the refusal.
    dialogs.answer({true, false});
    pay_window::testing::RecordingUrlOpener opener;
    // A recording double even though the verifier is the real one: should the signature check let
    // the file through, the start would be recorded here and no process would run.
    testing::RecordingLauncher launcher;
    TaskRunner runner;
    Webview2CheckDeps deps{.host = host,
                           .dialogs = dialogs,
                           .opener = opener,
                           .http_client = [] { return make_webview2_http_client(webview2_vendor()); },
                           .verifier = system_signature_verifier(),
                           .launcher = launcher,
                           .runner = runner,
                           .vendor = webview2_vendor(),
                           .temp_folder = temp.path()};
    EXPECT_FALSE(ensure_webview2_runtime(deps));
    const auto asked = dialogs.asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(dialog_text_utf8(asked[1].text).find("下载的安装程序数字签名校验未通过"), std::string::npos);
    EXPECT_TRUE(launcher.started().empty());
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
    // The exact list shows the order, the link's host before the download host, and that each was
    // asked once and no other.
    EXPECT_EQ(control_.listeners_asked(), (std::vector<std::string>{"go.vendor.test:443", "dl.vendor.test:443"}));
}

}  // namespace webview2_standin_test
}  // namespace corvent::client::app
