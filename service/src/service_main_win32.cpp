#include "ferrydock/service_main.hpp"

#include <mutex>
#include <optional>
#include <string>

#include "corvent/base/file_io.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/helper/helper_config.hpp"
#include "corvent/helper/pipe_server.hpp"
#include "corvent/helper/windows_path.hpp"
#include "ferrydock/backend_factory.hpp"
#include "ferrydock/executable_path.hpp"
#include "ferrydock/service_control.hpp"

namespace ferrydock {
namespace {

namespace helper = corvent::helper;

// The identity and limits `service_main` runs with: the dispatcher calls it
// without context. Written once before the dispatcher starts, only read after.
struct ServiceSlot {
    helper::HelperIdentity identity;
    ProgramLimits limits;
};
std::once_flag slot_once;
std::optional<ServiceSlot> slot;

// "helper.json" is two short members; anything near this size is not it.
constexpr std::uint64_t kConfigFileLimit = 64 * 1024;

bool report_running(SERVICE_STATUS_HANDLE handle) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_RUNNING;
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
    return SetServiceStatus(handle, &status) != FALSE;
}

void report_stopped(SERVICE_STATUS_HANDLE handle, DWORD exit_code) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_STOPPED;
    status.dwWin32ExitCode = exit_code;
    (void)SetServiceStatus(handle, &status);
}

std::wstring service_name(DWORD argc, LPWSTR* argv) {
    if (slot) {
        if (auto wide = corvent::utf::to_wide(slot->identity.service_name)) return *wide;
    }
    return argc > 0 && argv[0] != nullptr ? std::wstring(argv[0]) : std::wstring();
}

// The start-up checks: this is the copy in the install directory, and its
// "helper.json" is valid.
std::optional<helper::HelperConfig> installed_configuration(const helper::HelperIdentity& identity) {
    const auto executable = running_executable_path();
    if (!executable || !helper::same_path(*executable, identity.install_dir / "ferrydock.exe")) return std::nullopt;
    const auto content = corvent::files::read_file(identity.install_dir / "helper.json", kConfigFileLimit);
    if (!content) return std::nullopt;
    auto config = helper::HelperConfig::load(*content);
    if (!config) return std::nullopt;
    return std::move(*config);
}

helper::ServerSettings server_settings(const ServiceSlot& service, const helper::HelperConfig& config) {
    helper::ServerSettings settings;
    settings.pipe_name = service.identity.pipe_name;
    settings.user_sid = config.user_sid();
    settings.client_exe = config.client_exe();
    settings.monitor.idle = service.limits.idle;
    settings.write_deadline = service.limits.write_deadline;
    return settings;
}

// From "running" to the end of the server: true when it stopped cleanly.
bool run_service(const ServiceSlot& service, const helper::HelperConfig& config, helper::StopSignal& stop) {
    auto backend = make_service_backend(service.identity, config);
    if (!backend) return false;
    helper::SharedBackend shared(std::move(*backend));
    return helper::serve(server_settings(service, config), stop, shared, helper::system_server_seams()).has_value();
}

}  // namespace

std::expected<void, corvent::OsError> start_service_dispatcher(const helper::HelperIdentity& identity,
                                                               const ProgramLimits& limits) {
    std::call_once(slot_once, [&] { slot = ServiceSlot{identity, limits}; });
    auto name = corvent::utf::to_wide(slot->identity.service_name).value_or(std::wstring());
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) return std::unexpected(corvent::last_os_error("StartServiceCtrlDispatcherW"));
    return {};
}

void WINAPI service_main(DWORD argc, LPWSTR* argv) {
    // The handler comes first, so that every failure below can be reported:
    // a service that ends without "stopped" keeps its starter waiting.
    helper::StopSignal stop;
    const std::wstring name = service_name(argc, argv);
    const SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(name.c_str(), handle_service_control, &stop);
    if (handle == nullptr) return;
    if (!slot) return report_stopped(handle, 1);
    const auto config = installed_configuration(slot->identity);
    if (!config || !report_running(handle)) return report_stopped(handle, 1);
    report_stopped(handle, run_service(*slot, *config, stop) ? 0 : 1);
}

DWORD WINAPI handle_service_control(DWORD control, DWORD, LPVOID, LPVOID context) {
    const ControlReply reply = control_reply(control);
    if (reply.request_stop && context != nullptr) static_cast<helper::StopSignal*>(context)->request();
    return reply.result;
}

}  // namespace ferrydock
