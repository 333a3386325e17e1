// winsock2.h must come before windows.h.
#include "corvent/tun/windows_network.hpp"

#include "corvent/base/process_identity.hpp"
#include "corvent/tun/tun_platform.hpp"

namespace corvent::tun {
namespace windows {
namespace {

// "OpenProcess(4242) failed: 5"
std::string call_failed(const OsError& error, std::uint32_t pid) {
    return error.call + "(" + std::to_string(pid) + ") failed: " + std::to_string(error.code);
}

}  // namespace

std::expected<std::optional<std::uint64_t>, std::string> process_identity(std::uint32_t pid) {
    // The limited query right alone, read in the order creation time, then
    // exit code. A process that refuses even that right is an error: the
    // session keeps the journal rather than guess whose it is.
    auto opened = win32::ProcessProbe::open(pid, win32::ProcessRights::LimitedQuery);
    if (!opened) return std::unexpected(call_failed(opened.error(), pid));
    if (!opened->has_value()) return std::optional<std::uint64_t>();
    const win32::ProcessProbe& process = **opened;
    auto created = process.creation_time();
    if (!created) return std::unexpected(call_failed(created.error(), pid));
    auto running = process.running();
    if (!running) return std::unexpected(call_failed(running.error(), pid));
    // A process that has exited but is still referenced keeps its id.
    if (!*running) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(*created);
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
