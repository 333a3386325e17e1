// winsock2.h must come before windows.h.
#include "corvent/tun/windows_network.hpp"

#include "corvent/base/win32_handle.hpp"
#include "corvent/tun/tun_platform.hpp"

namespace corvent::tun {
namespace windows {
namespace {

std::string call_failed(const char* call, std::uint32_t pid, DWORD code) {
    return std::string(call) + "(" + std::to_string(pid) + ") failed: " + std::to_string(code);
}

}  // namespace

std::expected<std::optional<std::uint64_t>, std::string> process_identity(std::uint32_t pid) {
    win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        const DWORD code = GetLastError();
        // The id names no process at all.
        if (code == ERROR_INVALID_PARAMETER) return std::optional<std::uint64_t>();
        return std::unexpected(call_failed("OpenProcess", pid, code));
    }
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &creation, &exit, &kernel, &user)) {
        return std::unexpected(call_failed("GetProcessTimes", pid, GetLastError()));
    }
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code)) {
        return std::unexpected(call_failed("GetExitCodeProcess", pid, GetLastError()));
    }
    process.reset();
    // A process that has exited but is still referenced keeps its id.
    if (exit_code != STILL_ACTIVE) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>((static_cast<std::uint64_t>(creation.dwHighDateTime) << 32) |
                                        creation.dwLowDateTime);
}

}  // namespace windows

namespace {

class WindowsProcessInspector final : public ProcessInspector {
public:
    std::uint32_t current_process_id() override { return GetCurrentProcessId(); }
    std::expected<std::optional<std::uint64_t>, std::string> process_identity(std::uint32_t pid) override {
        return windows::process_identity(pid);
    }
};

}  // namespace

ProcessInspector& system_process_inspector() {
    static WindowsProcessInspector inspector;
    return inspector;
}

}  // namespace corvent::tun
