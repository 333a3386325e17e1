// The browser runtime offer of the test build against the stand-in vendor
// (run inside with-standins): Yes downloads the bootstrapper once, the real
// signature check refuses the stand-in's unsigned body, the manual download
// is offered with that reason, and No ends the start with 0 leaving nothing
// behind in the temporary folder.
#include "client_run.hpp"
#include "standin_control.hpp"

namespace corvent::client::standin_test {
namespace webview2_offer_test {

std::vector<json::Json> questions(const std::filesystem::path& log) {
    std::vector<json::Json> lines;
    const std::string text = corvent::testing::read_text(log);
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        if (auto line = json::parse_strict(std::string_view(text).substr(start, end - start))) {
            lines.push_back(*std::move(line));
        }
    }
    return lines;
}

}  // namespace webview2_offer_test

TEST(Webview2OfferEndToEnd, YesDownloadsOnceThenTheRefusedSignatureIsOfferedAndNoLeavesNothing) {
    auth::testing::StandinControl control;
    ASSERT_TRUE(control.available()) << "run inside with-standins";
    ASSERT_TRUE(control.reset());
    ClientRun run;
    const auto temporary = run.dir / "temp";
    std::filesystem::create_directories(temporary);
    auto child = run.start(CORVENT_STANDIN_CLIENT_EXE, {}, "url.txt",
                           {{"CORVENT_STANDIN_WEBVIEW2_MISSING", "1"},
                            {"CORVENT_TEST_DIALOG_ANSWERS", "yes,no"},
                            {"CORVENT_TEST_DIALOG_LOG", run.dialog_log().string()},
                            {"TEMP", temporary.string()},
                            {"TMP", temporary.string()}});
    ASSERT_TRUE(child);
    EXPECT_EQ(exit_code_within(*child, kLimit), 0);

    const auto asked = webview2_offer_test::questions(run.dialog_log());
    ASSERT_EQ(asked.size(), 2u) << corvent::testing::read_text(run.dialog_log());
    EXPECT_EQ(asked[0].at("owner"), false);
    EXPECT_NE(asked[1].at("text").get<std::string>().find("下载的安装程序数字签名校验未通过"), std::string::npos)
        << asked[1].at("text").get<std::string>();
    // One download: the vendor's redirect, then the body from its download host.
    EXPECT_EQ(control.listeners_asked(), (std::vector<std::string>{"go.vendor.test:443", "dl.vendor.test:443"}));
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    EXPECT_FALSE(std::filesystem::exists(run.url_file()));
    EXPECT_FALSE(std::filesystem::exists(run.data() / "crash.log"));
    control.reset();
}

}  // namespace corvent::client::standin_test
