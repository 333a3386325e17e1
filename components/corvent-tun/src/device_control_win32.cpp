/*
 * Reaches the Windows registry and the system's device tool to find and remove adapter devices.
 * SystemAdapterRemover passes each request to a DeviceAdapterRemover, which works through the
 * shared WindowsDeviceControl: that reads an adapter's instance id from the registry and, once the
 * id has been checked, has run_removal_tool start the tool and wait for it. A failed system call
 * comes back as nullopt or false, so the remover can go on to the next adapter.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/base/win32_process.hpp"
#include "corvent/tun/device_removal.hpp"

namespace corvent::tun {
namespace {

// The system folder as Windows reports it; an environment variable could
// point a privileged caller at any program.
std::optional<std::wstring> system_folder() {
    wchar_t buffer[MAX_PATH + 1];
    // On success the length leaves out the terminator; when the buffer is too small it is the size
    // needed, which is above MAX_PATH and so is refused.
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return std::nullopt;
    return std::wstring(buffer, length);
}

// Widens char by char, which is right only for ASCII text.
std::wstring widen_ascii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

std::optional<std::wstring> removal_tool_path() {
    return system_folder().transform([](std::wstring folder) { return folder + L"\\" + widen_ascii(kRemovalToolName); });
}

class WindowsDeviceControl final : public DeviceControl {
public:
    // True once the tool's path can be built; whether a file is there is not looked at, and a
    // missing one shows up as a failed start.
    bool removal_tool_available() override { return removal_tool_path().has_value(); }

    std::optional<std::u16string> read_pnp_instance_id(std::string_view adapter_name) override {
        auto key = utf::to_wide(std::string(kNetworkConnectionKeyPrefix) + std::string(adapter_name) + "\\Connection");
        if (!key) return std::nullopt;
        wchar_t value[256] = {};
        DWORD size = sizeof value;
        const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, key->c_str(), widen_ascii(kPnpInstanceIdValue).c_str(),
                                            RRF_RT_REG_SZ, nullptr, value, &size);
        if (status != ERROR_SUCCESS) return std::nullopt;
        // RegGetValueW gives the size in bytes with the terminator, so a 30-character id has size
        // 62 and yields 31 units; instance_id_from_value cuts at the null.
        const std::size_t units = std::min<std::size_t>(size / sizeof(wchar_t), 256);
        return std::u16string(reinterpret_cast<const char16_t*>(value), units);
    }

    bool remove_device(std::u16string_view instance_id) override {
        const std::optional<std::wstring> tool = removal_tool_path();
        return tool && run_removal_tool(*tool, instance_id, kRemovalToolTimeout);
    }
};

class SystemAdapterRemover final : public AdapterRemover {
public:
    std::size_t remove_adapter_device(std::span<const AdapterState> adapters) override {
        return DeviceAdapterRemover(system_device_control()).remove_adapter_device(adapters);
    }
};

}  // namespace

bool run_removal_tool(const std::filesystem::path& tool, std::u16string_view instance_id,
                      std::chrono::milliseconds limit) {
    // The id holds only letters, digits and "&-\_", so quoting the tool path
    // alone is enough.
    std::wstring command_line = L"\"" + tool.wstring() + L"\" " + widen_ascii(kRemoveDeviceArgument) + L" " +
                                std::wstring(instance_id.begin(), instance_id.end());

    // The tool's output is discarded: the null device stands for all three
    // standard handles, and nothing else of this process is inherited.
    const win32::UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) return false;

    win32::ProcessCreation creation;
    creation.application = tool.c_str();
    // CreateProcessW may write into its command line, so it gets the string's own mutable buffer.
    creation.command_line = command_line.data();
    creation.flags = CREATE_NO_WINDOW;
    creation.std_input = null_device.get();
    creation.std_output = null_device.get();
    creation.std_error = null_device.get();
    auto created = win32::create_process(creation);
    if (!created) return false;
    const win32::UniqueHandle& process = created->process;

    if (WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        // A hung tool must not hold the session forever.
        TerminateProcess(process.get(), 1);
        // Termination is asynchronous, so the process gets up to five seconds to go before the
        // call reports failure.
        WaitForSingleObject(process.get(), 5000);
        return false;
    }
    // Any exit code but zero counts as not removed.
    DWORD exit_code = 1;
    return GetExitCodeProcess(process.get(), &exit_code) && exit_code == 0;
}

DeviceControl& system_device_control() {
    static WindowsDeviceControl control;
    return control;
}

AdapterRemover& system_adapter_remover() {
    static SystemAdapterRemover remover;
    return remover;
}

}  // namespace corvent::tun
