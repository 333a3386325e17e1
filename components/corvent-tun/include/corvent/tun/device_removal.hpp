#pragma once
// Removal of leftover Wintun adapters with the system's device tool. Only
// adapters whose registry entry names a Wintun device under the ROOT
// enumerator are handed to the tool.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvent/tun/tun_platform.hpp"

namespace corvent::tun {

// Under HKEY_LOCAL_MACHINE: this, the adapter name, then "\Connection".
inline constexpr std::string_view kNetworkConnectionKeyPrefix =
    "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
inline constexpr std::string_view kPnpInstanceIdValue = "PnpInstanceID";
inline constexpr std::string_view kRemovalToolName = "pnputil.exe";
inline constexpr std::string_view kRemoveDeviceArgument = "/remove-device";
// The tool is stopped and counts as failed when it takes longer than this.
inline constexpr std::chrono::seconds kRemovalToolTimeout{60};

// "{...}" made only of hexadecimal digits, "-" and braces.
bool is_guid_adapter_name(std::string_view name);
// The text of a REG_SZ value up to its first NUL (at most 256 units);
// nullopt when it is not valid UTF-16.
std::optional<std::u16string> instance_id_from_value(std::u16string_view value);
// "ROOT\WINTUN\..." (ASCII case ignored), 12 to 64 characters of letters,
// digits, "&", "-", "\" and "_".
bool is_wintun_instance_id(std::u16string_view instance_id);

// The system steps of one removal.
class DeviceControl {
public:
    virtual ~DeviceControl() = default;
    // Whether the device tool can be located at all.
    virtual bool removal_tool_available() = 0;
    // The raw "PnpInstanceID" REG_SZ value (at most 512 bytes) of the
    // adapter's network connection key; nullopt on any failure.
    virtual std::optional<std::u16string> read_pnp_instance_id(std::string_view adapter_name) = 0;
    // Runs the tool with "/remove-device" and the id; true when it exited 0.
    virtual bool remove_device(std::u16string_view instance_id) = 0;
};

class DeviceAdapterRemover final : public AdapterRemover {
public:
    explicit DeviceAdapterRemover(DeviceControl& control) : control_(control) {}
    std::size_t remove_adapter_device(std::span<const AdapterState> adapters) override;

private:
    DeviceControl& control_;
};

#ifdef _WIN32
// Registry and pnputil.exe from the system folder.
DeviceControl& system_device_control();
// Runs `tool` with "/remove-device" and the id, without a window and with its
// output discarded. true when it exits with 0 within `limit`; a tool still
// running then is ended and counts as failed.
bool run_removal_tool(const std::filesystem::path& tool, std::u16string_view instance_id,
                      std::chrono::milliseconds limit);
#endif

}  // namespace corvent::tun
