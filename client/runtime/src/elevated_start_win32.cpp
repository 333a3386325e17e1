/*
 * Starts a program through the shell's "runas" verb, which has Windows ask for elevation, and on
 * request hands back the process so its exit code can be awaited. A declined prompt is reported
 * apart from other failures.
 */
#include <windows.h>
#include <shellapi.h>

#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/client_runtime/elevated_start.hpp"

namespace corvent::client_runtime {
namespace {

class Win32ElevatedProcess final : public ElevatedProcess {
public:
    explicit Win32ElevatedProcess(win32::UniqueHandle process) : process_(std::move(process)) {}

    // Blocks without a time limit. An empty result means the wait or the query failed, so 0 is a
    // real exit code and not a sign of failure.
    std::optional<std::uint32_t> wait_for_exit_code() override {
        if (WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
        return code;
    }

private:
    win32::UniqueHandle process_;
};

class Win32ElevatedStarter final : public ElevatedStarter {
public:
    std::expected<std::unique_ptr<ElevatedProcess>, ElevatedStartError> start(const ElevatedStart& request) override {
        const std::wstring file = request.file.wstring();
        const auto parameters = utf::to_wide(request.parameters);
        if (!parameters) {
            return std::unexpected(
                ElevatedStartError::failed(os_error_from_code(ERROR_INVALID_PARAMETER, "encode the parameters")));
        }
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        // No error box of the shell's own: the caller reports the failure in
        // its words (the elevation prompt itself is still shown).
        info.fMask = SEE_MASK_FLAG_NO_UI | (request.keep_process ? SEE_MASK_NOCLOSEPROCESS : 0);
        info.hwnd = nullptr;
        info.lpVerb = L"runas";
        // The structure only points into file and parameters, so both must stay alive until
        // ShellExecuteExW returns.
        info.lpFile = file.c_str();
        info.lpParameters = parameters->c_str();
        info.lpDirectory = nullptr;
        info.nShow = request.hidden ? SW_HIDE : SW_SHOWNORMAL;
        if (!ShellExecuteExW(&info)) {
            // The code is saved at once, before another call can overwrite the thread's last
            // error.
            const DWORD code = GetLastError();
            auto os = os_error_from_code(code, "ShellExecuteExW");
            if (code == ERROR_CANCELLED) return std::unexpected(ElevatedStartError::declined(std::move(os)));
            return std::unexpected(ElevatedStartError::failed(std::move(os)));
        }
        // A null pointer here is still a success: either the process was not wanted or the shell
        // gave no handle, so callers must test it before waiting. Otherwise the handle kept by
        // SEE_MASK_NOCLOSEPROCESS passes to the wrapper, which has to close it.
        if (!request.keep_process || info.hProcess == nullptr) return std::unique_ptr<ElevatedProcess>();
        return std::make_unique<Win32ElevatedProcess>(win32::UniqueHandle(info.hProcess));
    }
};

}  // namespace

ElevatedStarter& system_elevated_starter() {
    static Win32ElevatedStarter starter;
    return starter;
}

}  // namespace corvent::client_runtime
