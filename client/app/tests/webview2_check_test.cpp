/*
 * Tests the WebView2 start-up check without a network or a real installer. The first group runs
 * the download alone, with the product's redirect rule and time limit laid over a scripted
 * transport, and compares the body or the failure it returns. The fixture group runs the whole
 * check over doubles for the host, dialogs, transport, verifier and launcher: a test scripts the
 * answers and replies, calls check(), then reads what the doubles recorded. The last test covers
 * writing the installer file by itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/testing/scripted_dialogs.hpp"
#include "corvent/client/app/webview2_check.hpp"
#include "corvent/http/testing/scripted_transport.hpp"
#include "corvent/pay_window/testing/recording_url_opener.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "corvent/client/app/testing/webview2_doubles.hpp"

namespace corvent::client::app {
namespace webview2_check_test {

using namespace std::chrono_literals;
using testing::RecordingLauncher;
using testing::ScriptedVerifier;
using testing::ScriptedWebViewHost;
using Kind = Webview2Failure::Kind;
using http::testing::Scripted;
using http::testing::ScriptedTransport;

// Gives exactly size bytes: filler 'x' with start written over the front. Both uses of std::min
// keep the length right when start is longer than size; installer_body(1) gives "M", where an
// uncut replace would give two bytes.
std::string installer_body(std::size_t size, std::string_view start = "MZ") {
    std::string body(size, 'x');
    body.replace(0, std::min(start.size(), size), start.substr(0, std::min(start.size(), size)));
    return body;
}

// The product's redirect handling over a scripted transport.
std::shared_ptr<http::HttpTransport> redirecting(const std::shared_ptr<ScriptedTransport>& scripted) {
    // The rule and the limit come from the product's own options, so a change there shows up in
    // these tests. Time is read from the scripted transport's clock, which is how a reply taking
    // 91 s can pass the limit.
    const auto options = webview2_http_options(webview2_vendor());
    return http::follow_redirects(scripted, options.redirect_rule, options.total_timeout, scripted->clock());
}

// The first address of each download. The scripted replies are keyed by it, so it must match the
// link the product builds character for character.
const std::string kLink = "https://go.vendor.test/fwlink/p/?LinkId=2124703";

// Cases with two faults fix the order of the checks: plain http with a 404 reports the address,
// and a 500 with a valid installer body reports the status.
TEST(Webview2Download, JudgesTheFinalAddressThenTheStatusThenTheBody) {
    struct Case {
        const char* name;
        std::string final_url;  // where the link redirects
        Scripted reply;
        // Empty means that the download must succeed. Otherwise the whole failure is compared, so
        // the status number has to match as well as the kind.
        std::optional<Webview2Failure> failure;
    };
    const std::vector<Case> cases = {
        {"smallest installer", "https://dl.vendor.test/i.exe", Scripted::reply(200, installer_body(65536)), {}},
        {"largest installer", "https://dl.vendor.test/i.exe", Scripted::reply(200, installer_body(16777216)), {}},
        {"the domain itself", "https://vendor.test/i.exe", Scripted::reply(200, installer_body(70000)), {}},
        {"deeper subdomain", "https://a.b.vendor.test/i.exe", Scripted::reply(203, installer_body(70000)), {}},
        {"one byte short", "https://dl.vendor.test/i.exe", Scripted::reply(200, installer_body(65535)),
         Webview2Failure{Kind::NotInstaller}},
        {"one byte over", "https://dl.vendor.test/i.exe", Scripted::reply(200, installer_body(16777217)),
         Webview2Failure{Kind::NotInstaller}},
        {"no MZ", "https://dl.vendor.test/i.exe", Scripted::reply(200, installer_body(70000, "ZM")),
         Webview2Failure{Kind::NotInstaller}},
        {"lower-case mz", "https://dl.vendor.test/i.exe", Scripted::reply(200, installer_body(70000, "mz")),
         Webview2Failure{Kind::NotInstaller}},
        {"not found", "https://dl.vendor.test/i.exe", Scripted::reply(404, "gone"),
         Webview2Failure{Kind::Status, 404}},
        {"server error with an installer", "https://dl.vendor.test/i.exe",
         Scripted::reply(500, installer_body(70000)), Webview2Failure{Kind::Status, 500}},
        {"plain http", "http://dl.vendor.test/i.exe", Scripted::reply(200, installer_body(70000)),
         Webview2Failure{Kind::NotVendorAddress}},
        {"plain http and 404", "http://dl.vendor.test/i.exe", Scripted::reply(404, "gone"),
         Webview2Failure{Kind::NotVendorAddress}},
        {"contains the domain without a dot", "https://evilvendor.test/i.exe",
         Scripted::reply(200, installer_body(70000)), Webview2Failure{Kind::NotVendorAddress}},
        {"domain as a prefix", "https://vendor.test.evil.test/i.exe", Scripted::reply(200, installer_body(70000)),
         Webview2Failure{Kind::NotVendorAddress}},
        {"connection refused", "https://dl.vendor.test/i.exe", Scripted::fail(http::HttpError::connect("refused")),
         Webview2Failure{Kind::Connect}},
        {"past the 90 s limit", "https://dl.vendor.test/i.exe",
         Scripted::reply(200, installer_body(70000)).taking(91s), Webview2Failure{Kind::Connect}},
    };
    for (const auto& c : cases) {
        auto scripted = std::make_shared<ScriptedTransport>();
        scripted->push_for(kLink, Scripted::redirect(302, c.final_url));
        // The key is the text of the parsed address, not the raw string of the case. The reply is
        // copied because the cases are const.
        scripted->push_for(Url::parse(c.final_url)->text(), Scripted(c.reply));
        const auto result = download_webview2_bootstrapper(*redirecting(scripted), webview2_vendor());
        if (c.failure) {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error(), *c.failure) << c.name << ": " << result.error().text();
        } else {
            // GoogleTest evaluates the streamed message only when the check fails, so error() is
            // not read from a result that holds a body.
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().text();
        }
        const auto requests = scripted->requests();
        // Two requests are expected even where the address is refused: the final address is judged
        // after its reply has come, not before it is asked.
        ASSERT_EQ(requests.size(), 2u) << c.name;
        EXPECT_EQ(requests[0].method, "GET") << c.name;
        EXPECT_EQ(requests[0].url, kLink) << c.name;
        // The limit has to survive the redirect, so it is checked on the second request. It equals
        // the largest accepted size: 16777216 bytes pass, and 16777217 are reported as
        // NotInstaller.
        EXPECT_EQ(requests[1].body_limit, std::optional<std::uint64_t>(16777216)) << c.name;
    }
}

TEST(Webview2Download, FailureTextsNameTheStatus) {
    EXPECT_EQ((Webview2Failure{Kind::Status, 404}.text()), "下载失败（HTTP 404）");
    EXPECT_EQ((Webview2Failure{Kind::Status, 503}.text()), "下载失败（HTTP 503）");
}

// ---- the whole check over doubles -------------------------------------

class Webview2CheckTest : public ::testing::Test {
public:
    // Takes the doubles as they are at the time of the call, so a test that replaces dialogs_ or
    // opener_ must do so before calling this. The client lambda reads http_broken_ and http_
    // later, when the check asks for a client.
    Webview2CheckDeps deps() {
        return Webview2CheckDeps{.host = host_,
                                 .dialogs = *dialogs_,
                                 .opener = *opener_,
                                 .http_client = [this]() -> std::expected<std::shared_ptr<http::HttpTransport>,
                                                                          http::HttpError> {
                                     if (http_broken_) return std::unexpected(http::HttpError::other(false, "no curl"));
                                     return redirecting(http_);
                                 },
                                 .verifier = verifier_,
                                 .launcher = launcher_,
                                 .runner = runner_,
                                 .vendor = webview2_vendor(),
                                 .temp_folder = temp_.path()};
    }
    // Scripts both steps of one download, the link's redirect and the final reply. The caller
    // decides only the final reply.
    void serve(Scripted reply) {
        http_->push_for(kLink, Scripted::redirect(302, "https://dl.vendor.test/i.exe"));
        http_->push_for("https://dl.vendor.test/i.exe", std::move(reply));
    }
    bool check() {
        auto d = deps();
        return ensure_webview2_runtime(d);
    }
    // The check makes its own folder inside temp_, so an empty temp_ means that both the folder
    // and the installer in it are gone.
    bool temp_is_empty() const { return std::filesystem::is_empty(temp_.path()); }
    // Texts in the order they were asked: index 0 is the question about installing, and index 1,
    // if there is one, is the offer of the manual page.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& asked : dialogs_->asked()) out.push_back(dialog_text_utf8(asked.text));
        return out;
    }

    // Declared first and so destroyed last, after the doubles that may have worked with files in
    // it.
    corvent::testing::TempDir temp_;
    ScriptedWebViewHost host_;
    // Held by pointer, like opener_ and http_, so that a test looping over cases can swap in a new
    // one with no record of earlier cases.
    std::unique_ptr<testing::ScriptedDialogs> dialogs_ = std::make_unique<testing::ScriptedDialogs>();
    std::unique_ptr<pay_window::testing::RecordingUrlOpener> opener_ =
        std::make_unique<pay_window::testing::RecordingUrlOpener>();
    std::shared_ptr<ScriptedTransport> http_ = std::make_shared<ScriptedTransport>();
    bool http_broken_ = false;
    ScriptedVerifier verifier_;
    RecordingLauncher launcher_;
    TaskRunner runner_;
};

TEST_F(Webview2CheckTest, AnInstalledRuntimeAsksNothing) {
    host_.answers = {true};
    EXPECT_TRUE(check());
    EXPECT_TRUE(dialogs_->asked().empty());
    EXPECT_TRUE(http_->requests().empty());
}

TEST_F(Webview2CheckTest, NoEndsTheStartWithoutSendingAnything) {
    // host_.answers is left as constructed, which the check takes as no runtime; the single false
    // is the user's No.
    dialogs_->answer({false});
    EXPECT_FALSE(check());
    EXPECT_TRUE(http_->requests().empty());
    EXPECT_TRUE(launcher_.started().empty());
    EXPECT_TRUE(opener_->opened().empty());
    const auto asked = dialogs_->asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].owner, nullptr);
    EXPECT_EQ(dialog_text_utf8(asked[0].caption), kDisplayName);
    EXPECT_EQ(asked[0].style, 0x4u | 0x40u | 0x10000u);  // MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND
    EXPECT_TRUE(texts()[0].starts_with(std::string(kDisplayName) + "的界面需要 Microsoft Edge WebView2 运行时"));
    EXPECT_TRUE(temp_is_empty());
}

// Each failure ends in the offer that names it; the folder never outlives the attempt.
TEST_F(Webview2CheckTest, EveryFailedAttemptOffersTheManualPageNamingTheFailure) {
    struct Case {
        const char* name;
        std::function<void(Webview2CheckTest&)> arrange;
        std::string failure_text;
        // True also when the start fails: the launcher double records the attempt before the check
        // learns that it failed.
        bool installer_started;
    };
    const std::vector<Case> cases = {
        {"404", [](Webview2CheckTest& t) { t.serve(Scripted::reply(404, "gone")); }, "下载失败（HTTP 404）", false},
        {"not an installer", [](Webview2CheckTest& t) { t.serve(Scripted::reply(200, installer_body(70000, "ZM"))); },
         "下载的文件不是有效的安装程序", false},
        {"no HTTP client", [](Webview2CheckTest& t) { t.http_broken_ = true; }, "网络组件初始化失败", false},
        {"signature refused",
         [](Webview2CheckTest& t) {
             t.serve(Scripted::reply(200, installer_body(70000)));
             t.verifier_.accept = false;
         },
         "下载的安装程序数字签名校验未通过", false},
        {"installer cannot start",
         [](Webview2CheckTest& t) {
             t.serve(Scripted::reply(200, installer_body(70000)));
             t.launcher_.fail = true;
         },
         "无法启动安装程序", true},
    };
    for (const auto& c : cases) {
        Webview2CheckTest& t = *this;
        // The cases share one fixture, so what an earlier case changed or recorded is renewed
        // before arrange runs. Without this, accept = false from the signature case would stop the
        // next case before it reached the launcher.
        t.dialogs_ = std::make_unique<testing::ScriptedDialogs>();
        // The first yes allows the download, the second accepts the manual page, which is why the
        // opener must have recorded that page.
        t.dialogs_->answer({true, true});
        t.http_ = std::make_shared<ScriptedTransport>();
        t.http_broken_ = false;
        t.verifier_.accept = true;
        t.launcher_ = RecordingLauncher();
        t.opener_ = std::make_unique<pay_window::testing::RecordingUrlOpener>();
        c.arrange(t);
        EXPECT_FALSE(check()) << c.name;
        const auto asked = dialogs_->asked();
        ASSERT_EQ(asked.size(), 2u) << c.name;
        // Differs from the first question only in the icon bits, 0x30 in place of 0x40.
        EXPECT_EQ(asked[1].style, 0x4u | 0x30u | 0x10000u) << c.name;  // the warning icon
        EXPECT_EQ(texts()[1], "自动下载安装 WebView2 没有成功：" + c.failure_text +
                                  "\n\n是否打开微软官网手动下载安装？装好后重新打开" + std::string(kDisplayName) +
                                  "即可。")
            << c.name;
        EXPECT_EQ(opener_->opened(), std::vector<std::string>{webview2_vendor().manual_page}) << c.name;
        EXPECT_EQ(launcher_.started().size(), c.installer_started ? 1u : 0u) << c.name;
        EXPECT_TRUE(temp_is_empty()) << c.name;
    }
}

TEST_F(Webview2CheckTest, DecliningTheOfferOpensNothing) {
    serve(Scripted::reply(404, "gone"));
    dialogs_->answer({true, false});
    EXPECT_FALSE(check());
    EXPECT_TRUE(opener_->opened().empty());
}

TEST_F(Webview2CheckTest, AnAcceptedInstallerRunsWithInstallFromItsOwnNewFolder) {
    const std::string body = installer_body(80000);
    serve(Scripted::reply(200, body));
    dialogs_->answer({true});
    // The host is asked twice: false leads to the installation, and true after the installer has
    // run ends the check with success.
    host_.answers = {false, true};
    EXPECT_TRUE(check());
    // The verifier saw the bytes downloaded, under the held handle, with the vendor's signer.
    ASSERT_EQ(verifier_.seen.size(), 1u);
    EXPECT_EQ(verifier_.seen[0].bytes, body);
    EXPECT_EQ(verifier_.seen[0].signer, webview2_vendor().signer);
    EXPECT_TRUE(verifier_.seen[0].writes_refused_while_held);
    const auto started = launcher_.started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].arguments, std::vector<std::string>{"/install"});
    EXPECT_EQ(started[0].executable.filename(), "MicrosoftEdgeWebview2Setup.exe");
    const auto folder = started[0].executable.parent_path();
    // The expected path is temp_, then one new folder named after the app, then the installer, so
    // nothing is put directly into temp_.
    EXPECT_EQ(folder.parent_path(), temp_.path());
    EXPECT_TRUE(folder.filename().string().starts_with(std::string(kAppIdentifier) + "-webview2-"));
    // The second look for the runtime means something only once the installer has ended, so the
    // one start needs one wait.
    EXPECT_EQ(launcher_.waited(), 1);
    EXPECT_TRUE(temp_is_empty());
    EXPECT_EQ(dialogs_->asked().size(), 1u);
}

// Download, signature and start all succeed here, so the text differs from that of a failed
// attempt: it says that the installation was not completed.
TEST_F(Webview2CheckTest, ARuntimeStillMissingAfterTheInstallerIsOfferedTheManualPage) {
    serve(Scripted::reply(200, installer_body(80000)));
    dialogs_->answer({true, true});
    host_.answers = {false, false};
    EXPECT_FALSE(check());
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts()[1], "WebView2 安装没有完成（可能被取消或被安全软件拦截）。\n\n是否打开微软官网手动下载安装？装好后重新打开" +
                              std::string(kDisplayName) + "即可。");
    EXPECT_EQ(opener_->opened(), std::vector<std::string>{webview2_vendor().manual_page});
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(Webview2CheckTest, ADownloadFolderThatCannotBeMadeIsReported) {
    // A regular file stands where the parent folder should be, so no folder can be made below it.
    // The changed temp_folder is also why this test calls the check directly instead of through
    // check().
    const auto blocked = temp_.path() / "not-a-folder";
    std::ofstream(blocked) << "file";
    dialogs_->answer({true, false});
    auto d = deps();
    d.temp_folder = blocked;
    EXPECT_FALSE(ensure_webview2_runtime(d));
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_NE(texts()[1].find("无法创建临时目录"), std::string::npos) << texts()[1];
    // The folder is made before anything is requested, so this failure costs no download.
    EXPECT_TRUE(http_->requests().empty());
}

TEST(HeldInstaller, RefusesAFileThatIsAlreadyThere) {
    corvent::testing::TempDir dir;
    const auto planted = dir / "MicrosoftEdgeWebview2Setup.exe";
    std::ofstream(planted, std::ios::binary) << "MZ planted";
    // The body is a valid installer, so the only ground for refusal is the file already at that
    // path.
    const auto held = HeldInstaller::write_and_hold(planted, installer_body(70000));
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().kind, Kind::Save);
    std::ifstream in(planted, std::ios::binary);
    // The old content must be whole: the refused write may neither truncate nor replace it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "MZ planted");
}

}  // namespace webview2_check_test
}  // namespace corvent::client::app
