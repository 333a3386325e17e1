/*
 * Adds a made-up TUN adapter and two routes to the machine's real network snapshot while an
 * announced core is running. Each capture asks the system observer first, then reads the process
 * id from the marker file, checks that the process is alive and runs the data folder's mihomo.exe,
 * and only then appends the records. No result is kept between captures, so each one reflects the
 * core's state at that moment.
 */
#include "simulated_adapter.hpp"

#include <windows.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "corvent/base/file_io.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/client_identity.hpp"
#include "corvent/helper/windows_path.hpp"
#include "corvent/tun/network_records.hpp"
#include "standin/tun_marker.hpp"

namespace ferrydock::testing {
namespace {

using corvent::tun::AdapterState;
using corvent::tun::DefaultRoute;
using corvent::tun::IpAddress;
using corvent::tun::NetworkSnapshot;

// Values no adapter of a Wine prefix uses.
constexpr std::uint32_t kIfIndex = 4242;
constexpr std::uint64_t kLuid = 0x0035000000424200;
constexpr std::uint32_t kIfTypePropVirtual = 53;

// The whole text must be one decimal number that fits 32 bits. "1234" gives 1234; "1234\n", "12a",
// an empty text and "0" all give nullopt.
std::optional<std::uint32_t> announced_pid(const std::filesystem::path& run_dir) {
    const auto text = corvent::files::read_file(run_dir / std::filesystem::path(std::string(standin::kTunMarkerFile)), 32);
    if (!text) return std::nullopt;
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), pid);
    if (error != std::errc() || end != text->data() + text->size() || pid == 0) return std::nullopt;
    return pid;
}

// An ended process keeps its id and image while handles to it are open.
bool still_running(std::uint32_t pid) {
    // SYNCHRONIZE is the right a wait needs, and the zero time-out makes the wait a mere look:
    // WAIT_TIMEOUT means the process has not ended. A process that cannot be opened counts as
    // ended.
    corvent::win32::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

AdapterState simulated_adapter() {
    AdapterState adapter;
    // The same index and LUID go into the routes of route_half, which ties those routes to this
    // adapter; change them together.
    adapter.if_index = kIfIndex;
    adapter.luid = kLuid;
    adapter.adapter_name = "{5E1F0C3A-7A2B-4C55-9E10-53494D554C41}";
    adapter.if_type = kIfTypePropVirtual;
    adapter.operational = true;
    adapter.friendly_name = std::string(corvent::tun::kTunDeviceName);
    adapter.description = "Simulated adapter of the stand-in core";
    adapter.addresses = {IpAddress::v4(198, 18, 0, 1)};
    return adapter;
}

DefaultRoute route_half(std::uint8_t first_octet) {
    DefaultRoute route;
    route.family = corvent::tun::kFamilyIpv4;
    route.if_index = kIfIndex;
    route.interface_luid = kLuid;
    route.destination = IpAddress::v4(first_octet, 0, 0, 0);
    route.prefix_length = 1;
    route.next_hop = IpAddress::v4(0, 0, 0, 0);
    return route;
}

class SimulatedAdapterNetwork final : public corvent::tun::NetworkObserver {
public:
    explicit SimulatedAdapterNetwork(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

    std::expected<NetworkSnapshot, std::string> capture() override {
        // An error from the system observer is returned as it is, without looking for a core.
        auto snapshot = corvent::tun::system_network_observer().capture();
        if (snapshot && announcing_core_runs()) {
            snapshot->adapters.push_back(simulated_adapter());
            snapshot->routes.push_back(route_half(0));
            snapshot->routes.push_back(route_half(128));
        }
        return snapshot;
    }

private:
    // The announcing process still runs the service's copy of the core; a
    // marker left by an ended core, or a reused process id, announces
    // nothing.
    bool announcing_core_runs() const {
        const auto pid = announced_pid(data_dir_ / L"run");
        if (!pid || !still_running(*pid)) return false;
        const auto image = corvent::helper::process_image_path(*pid);
        return image && corvent::helper::same_path(*image, data_dir_ / L"mihomo.exe");
    }

    std::filesystem::path data_dir_;
};

}  // namespace

corvent::tun::NetworkObserver& simulated_adapter_network(const std::filesystem::path& data_dir) {
    // One service serves one data folder for its whole life.
    static std::mutex lock;
    // The folder counts only in the first call; later calls get the same observer whatever they
    // pass. The lock covers its creation, not the captures made through the returned reference.
    static std::unique_ptr<SimulatedAdapterNetwork> network;
    std::lock_guard guard(lock);
    if (!network) network = std::make_unique<SimulatedAdapterNetwork>(data_dir);
    return *network;
}

}  // namespace ferrydock::testing
