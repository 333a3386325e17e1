// The runtime check against the real system under Wine: the loader, the
// signature check and the process start. The installer itself is a stand-in
// (tests/fake-installer) that records how it was started.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "corvent/base/process_launcher.hpp"
#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/testing/scripted_dialogs.hpp"
#include "corvent/client/app/testing/webview2_doubles.hpp"
#include "corvent/client/app/webview2_check.hpp"
#include "corvent/http/testing/scripted_transport.hpp"
#include "corvent/pay_window/testing/recording_url_opener.hpp"
#include "corvent/testing/scoped_environment.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::client::app {
namespace webview2_system_test {

using corvent::testing::TempDir;
using http::testing::Scripted;

// Binary mode keeps the program's bytes unchanged. If the file cannot be opened the result is an
// empty string, which the size check in the signature test turns into a failure.
std::string fake_installer_bytes() {
    std::ifstream in(CORVENT_FAKE_INSTALLER, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Webview2System, TheRealHostWithoutItsLoaderFindsNoRuntime) {
    // Both folders are new and empty, so the host has no loader to find in its program folder.
    TempDir program, data;
    auto host = webview::make_webview2_host(program.path(), data.path());
    EXPECT_FALSE(webview2_available(*host));
}

// Covers a well-formed program without a signature and a file that only begins like one; the
// second is 70002 bytes long.
TEST(Webview2System, WinVerifyTrustRefusesUnsignedExecutables) {
    struct Case {
        const char* name;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"a real unsigned program", fake_installer_bytes()},
        {"MZ and filler", "MZ" + std::string(70000, 'x')},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Keeps both bodies at a size the download would accept, so the refusal concerns files
        // that could really get as far as this check.
        ASSERT_GE(c.body.size(), kBootstrapperMinBytes) << c.name;
        // The file stays held while it is verified. held is declared after dir and so is released
        // first, before the folder is removed.
        auto held = HeldInstaller::write_and_hold(dir / "MicrosoftEdgeWebview2Setup.exe", c.body);
        ASSERT_TRUE(held.has_value()) << c.name << ": " << held.error().detail;
        EXPECT_FALSE(system_signature_verifier().verify(*held, webview2_vendor().signer)) << c.name;
    }
}

TEST(Webview2System, AnAcceptedInstallerRunsWithInstallAndItsFolderGoes) {
    // The record goes into a folder of its own: it must outlive the installer's folder, and temp
    // has to be empty at the end.
    TempDir temp, record_dir;
    const auto record = record_dir / "installer-record.txt";
    // The installer runs as a child process and learns from this inherited variable where to
    // write, so it must stay set until the check has returned.
    corvent::testing::ScopedEnvironment variable("CORVENT_FAKE_INSTALLER_RECORD", record.string());
    auto http = std::make_shared<http::testing::ScriptedTransport>();
    const std::string link = webview2_bootstrapper_link(webview2_vendor());
    http->push_for(link, Scripted::redirect(302, "https://dl.vendor.test/i.exe"));
    http->push_for("https://dl.vendor.test/i.exe", Scripted::reply(200, fake_installer_bytes()));
    testing::ScriptedWebViewHost host;
    // No runtime at first, then one after the installer has run. The fake installs nothing, so the
    // host double has to supply the change.
    host.answers = {false, true};
    testing::ScriptedDialogs dialogs;
    dialogs.answer({true});
    pay_window::testing::RecordingUrlOpener opener;
    testing::ScriptedVerifier verifier;  // stands for a signature of the vendor's, which no test can make
    TaskRunner runner;
    // The client lambda captures this and http by reference, so both must live until the check has
    // returned.
    const auto options = webview2_http_options(webview2_vendor());
    Webview2CheckDeps deps{.host = host,
                           .dialogs = dialogs,
                           .opener = opener,
                           .http_client = [&]() -> std::expected<std::shared_ptr<http::HttpTransport>, http::HttpError> {
                               return http::follow_redirects(http, options.redirect_rule, options.total_timeout,
                                                             http->clock());
                           },
                           .verifier = verifier,
                           .launcher = process::system_process_launcher(),
                           .runner = runner,
                           .vendor = webview2_vendor(),
                           .temp_folder = temp.path()};
    EXPECT_TRUE(ensure_webview2_runtime(deps));
    // Question 0 is the expected one about installing. Any later one is an offer after a failure,
    // and its text names the cause, so it is reported before the checks below fail with less
    // detail.
    for (std::size_t i = 1; i < dialogs.asked().size(); ++i) ADD_FAILURE() << dialog_text_utf8(dialogs.asked()[i].text);
    ASSERT_EQ(verifier.seen.size(), 1u);
    EXPECT_TRUE(verifier.seen[0].writes_refused_while_held);
    // Reading at once relies on the check having waited for the installer to end.
    std::ifstream in(record, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One line for the program's path and one for its single argument. The size is asserted
    // because both are indexed below.
    ASSERT_EQ(lines.size(), 2u) << "the installer wrote " << lines.size() << " lines";
    const std::filesystem::path started(lines[0]);
    EXPECT_EQ(started.filename(), "MicrosoftEdgeWebview2Setup.exe");
    EXPECT_TRUE(started.parent_path().filename().string().starts_with(std::string(kAppIdentifier) + "-webview2-"));
    EXPECT_EQ(lines[1], "/install");
    // The installer ran from inside this folder, so its own folder can have been removed only
    // after the start.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

}  // namespace webview2_system_test
}  // namespace corvent::client::app
