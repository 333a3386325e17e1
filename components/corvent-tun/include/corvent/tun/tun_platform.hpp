#pragma once
// The parts of the system a TUN session asks: the network, processes, the
// removal of leftover adapters and the clocks. Each is a narrow interface so
// that the session runs unchanged against scripted doubles in tests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "corvent/tun/network_records.hpp"

namespace corvent::tun {

class NetworkObserver {
public:
    virtual ~NetworkObserver() = default;
    // The network right now, or an English diagnostic.
    virtual std::expected<NetworkSnapshot, std::string> capture() = 0;
};

class ProcessInspector {
public:
    virtual ~ProcessInspector() = default;
    virtual std::uint32_t current_process_id() = 0;
    // The creation time (FILETIME count) of the process `pid` while it runs;
    // nullopt when no running process has that id; or an English diagnostic.
    virtual std::expected<std::optional<std::uint64_t>, std::string> process_identity(std::uint32_t pid) = 0;
};

class AdapterRemover {
public:
    virtual ~AdapterRemover() = default;
    // Removes the devices of the given adapters; never fails, counts the
    // removals that succeeded.
    virtual std::size_t remove_adapter_device(std::span<const AdapterState> adapters) = 0;
};

class SessionClock {
public:
    virtual ~SessionClock() = default;
    // Time since the Unix epoch; zero when the clock lies before 1970.
    virtual std::chrono::nanoseconds unix_now() = 0;
    virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real clocks.
SessionClock& system_session_clock();

#ifdef _WIN32
// The IP Helper, OpenProcess and pnputil.exe behind the interfaces above.
NetworkObserver& system_network_observer();
ProcessInspector& system_process_inspector();
AdapterRemover& system_adapter_remover();
#endif

}  // namespace corvent::tun
