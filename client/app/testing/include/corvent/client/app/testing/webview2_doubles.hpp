#pragma once
// Doubles of what the browser runtime check asks of the machine: the web-view
// host's answer, the signature check and the process start.
#include <deque>
#include <string>
#include <vector>

#include "corvent/base/process_launcher.hpp"
#include "corvent/client/app/webview2_check.hpp"

namespace corvent::client::app::testing {

// Stands for the installed runtime: answers the availability questions in
// order, then false.
class ScriptedWebViewHost final : public webview::WebViewHost {
public:
    std::deque<bool> answers;

    bool runtime_available() override;
    std::expected<void, std::string> attach(void*, const assets::AssetProvider&, webview::PageCallbacks) override;
    void fit_to_window() override {}
    bool post(std::string_view) override { return false; }
    bool reload() override { return false; }
};

// Stands for the signature check: answers `accept` and records what it was
// shown, read through the held file itself.
class ScriptedVerifier final : public SignatureVerifier {
public:
    struct Seen {
        std::string bytes;   // the file's content as the check found it
        std::string signer;  // the signer asked for
        bool writes_refused_while_held = false;  // Windows: nobody could open the file for writing
    };
    bool accept = true;
    std::vector<Seen> seen;

    bool verify(const HeldInstaller& file, std::string_view signer) override;
};

// Stands for the process start: records each request; the child has ended by
// the time wait() is called.
class RecordingLauncher final : public process::ProcessLauncher {
public:
    bool fail = false;

    std::expected<std::unique_ptr<process::ChildProcess>, OsError> start(const process::ProcessStart& request) override;
    const std::vector<process::ProcessStart>& started() const { return started_; }
    int waited() const { return waited_; }

private:
    std::vector<process::ProcessStart> started_;
    int waited_ = 0;
};

}  // namespace corvent::client::app::testing
