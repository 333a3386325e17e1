#pragma once
// Everything the engine does to the machine goes through this interface, so
// the same engine runs in the desktop client and in the helper service.
#include <cstdint>
#include <expected>
#include <string>

#include "corvent/runtime/proxy_failure.hpp"
#include "corvent/runtime/tun_failure.hpp"
#include "corvent/winproxy/system_proxy_types.hpp"

namespace corvent::runtime {

enum class ProxyRestoreOutcome : std::uint8_t {
    Restored,           // the user's saved settings are back
    NothingToRestore,   // nothing of ours was applied
    ExternalPreserved,  // another application changed them; left as they are
};

// Every operation may block its thread for seconds; each platform bounds its
// own waits, the engine sets no time limit.
class RuntimePlatform {
public:
    virtual ~RuntimePlatform() = default;

    // Before the core starts: the TUN session is prepared and journaled.
    virtual std::expected<void, TunFailure> tun_prepare() = 0;
    // On success the core runs and the engine owns it. The text may begin
    // with a refusal prefix (see refusal_event_kind).
    virtual std::expected<void, std::string> start_core(const std::string& profile) = 0;
    // After the core started: the adapter and its default routes are up.
    virtual std::expected<void, TunFailure> tun_preflight() = 0;
    virtual std::expected<void, ProxyFailure> apply_system_proxy(const winproxy::ProxyEndpoint& endpoint) = 0;
    virtual bool core_running() = 0;
    virtual bool probe_core() = 0;
    // false: somebody else changed the settings.
    virtual std::expected<bool, ProxyFailure> verify_system_proxy() = 0;
    virtual std::expected<ProxyRestoreOutcome, ProxyFailure> restore_system_proxy() = 0;
    virtual std::expected<void, TunFailure> tun_verify() = 0;
    // A core that was not running counts as stopped.
    virtual std::expected<void, std::string> stop_core() = 0;
    // On success the TUN session is ended and its journal removed.
    virtual std::expected<void, TunFailure> tun_restore() = 0;
};

// The single point through which the engine calls a platform operation. The
// engine's callers drive it from threads that may block, so the operation is
// simply called; keeping one entry point leaves room for a runtime that must
// be told a worker is about to block.
template <class Operation>
decltype(auto) run_blocking(Operation&& operation) {
    return static_cast<Operation&&>(operation)();
}

}  // namespace corvent::runtime
