/*
 * Supplies scripted answers for the runtime check: queued availability results, a fixed signature
 * verdict, and a process start that launches nothing. The verifier and the launcher record each
 * request before they answer, so a test can inspect refused ones too.
 */
#include "corvent/client/app/testing/webview2_doubles.hpp"

#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>

#include "corvent/base/win32_handle.hpp"
#endif

namespace corvent::client::app::testing {
namespace {

class EndedChild final : public process::ChildProcess {
public:
    // Refers to the launcher's own counter, so the launcher must outlive each child it returns.
    explicit EndedChild(int& waited) : waited_(waited) {}
    std::uint32_t pid() const override { return 4242; }
    std::expected<process::ExitStatus, OsError> status() override { return process::ExitStatus{true, 0}; }
    std::expected<void, OsError> terminate(std::uint32_t) override { return {}; }
    std::expected<void, OsError> wait() override {
        ++waited_;
        return {};
    }

private:
    int& waited_;
};

bool writes_refused(const std::filesystem::path& path) {
#ifdef _WIN32
    // This open shares both reading and writing, so a sharing violation comes from a handle that
    // is already open and does not allow writers. Other failures, such as a missing file, count as
    // not refused.
    win32::UniqueHandle writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !writer && ::GetLastError() == ERROR_SHARING_VIOLATION;
#else
    (void)path;
    return true;  // files have no share modes here
#endif
}

}  // namespace

bool ScriptedWebViewHost::runtime_available() {
    if (answers.empty()) return false;
    const bool answer = answers.front();
    // Each answer serves one question: with true queued once, the first call gives true and the
    // second false.
    answers.pop_front();
    return answer;
}

std::expected<void, std::string> ScriptedWebViewHost::attach(void*, const assets::AssetProvider&,
                                                             webview::PageCallbacks) {
    return std::unexpected(std::string("the scripted host shows no page"));
}

bool ScriptedVerifier::verify(const HeldInstaller& file, std::string_view signer) {
    std::ifstream in(file.path(), std::ios::binary);
    // The content is copied now, so it can be checked after the file is gone. A file that cannot
    // be opened is recorded with empty bytes.
    seen.push_back(Seen{std::string(std::istreambuf_iterator<char>(in), {}), std::string(signer),
                        writes_refused(file.path())});
    return accept;
}

std::expected<std::unique_ptr<process::ChildProcess>, OsError> RecordingLauncher::start(
    const process::ProcessStart& request) {
    // Recorded before the failure is decided, so started() also lists refused starts.
    started_.push_back(request);
    if (fail) return std::unexpected(OsError{.code = 5, .message = "refused", .call = "CreateProcessW"});
    return std::make_unique<EndedChild>(waited_);
}

}  // namespace corvent::client::app::testing
