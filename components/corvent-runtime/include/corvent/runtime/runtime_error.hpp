#pragma once
// The errors of the engine's sequences, with their fixed English texts and
// what each means for the caller.
#include <cstdint>
#include <string>

#include "corvent/runtime/event_kind.hpp"
#include "corvent/runtime/proxy_failure.hpp"
#include "corvent/runtime/tun_failure.hpp"

namespace corvent::runtime {

struct RuntimeError {
    enum class Kind : std::uint8_t {
        Superseded,        // requested, current
        TunPreflight,      // tun
        TunNotReady,       // tun
        TunRestore,        // tun
        TunHealth,         // tun
        CoreStart,         // text
        NodePreflight,     // text
        ProxyApply,        // proxy
        ProxyRestore,      // proxy
        CoreStop,          // text
        RecoveryRequired,  // text
    };

    Kind kind = Kind::Superseded;
    std::uint64_t requested = 0;
    std::uint64_t current = 0;
    TunFailure tun;
    ProxyFailure proxy;
    std::string text;

    static RuntimeError superseded(std::uint64_t requested, std::uint64_t current) {
        RuntimeError e;
        e.kind = Kind::Superseded;
        e.requested = requested;
        e.current = current;
        return e;
    }
    static RuntimeError tun_preflight(TunFailure f) { return with_tun(Kind::TunPreflight, std::move(f)); }
    static RuntimeError tun_not_ready(TunFailure f) { return with_tun(Kind::TunNotReady, std::move(f)); }
    static RuntimeError tun_restore(TunFailure f) { return with_tun(Kind::TunRestore, std::move(f)); }
    static RuntimeError tun_health(TunFailure f) { return with_tun(Kind::TunHealth, std::move(f)); }
    static RuntimeError core_start(std::string t) { return with_text(Kind::CoreStart, std::move(t)); }
    static RuntimeError node_preflight(std::string t) { return with_text(Kind::NodePreflight, std::move(t)); }
    static RuntimeError proxy_apply(ProxyFailure f) { return with_proxy(Kind::ProxyApply, std::move(f)); }
    static RuntimeError proxy_restore(ProxyFailure f) { return with_proxy(Kind::ProxyRestore, std::move(f)); }
    static RuntimeError core_stop(std::string t) { return with_text(Kind::CoreStop, std::move(t)); }
    static RuntimeError recovery_required(std::string t) { return with_text(Kind::RecoveryRequired, std::move(t)); }

    // The fixed text, e.g. "request generation 4 was superseded by 5".
    std::string display() const;
    // The structural form for logs, with the variant's and fields' names, e.g.
    // TunPreflight(TunFailure { kind: Conflict, message: "...", requires_recovery: true }).
    std::string debug_form() const;

    // Whether the machine still needs recovery, and the code word for the page.
    FailureClass event_kind() const;

    bool operator==(const RuntimeError&) const = default;

private:
    static RuntimeError with_tun(Kind k, TunFailure f) {
        RuntimeError e;
        e.kind = k;
        e.tun = std::move(f);
        return e;
    }
    static RuntimeError with_text(Kind k, std::string t) {
        RuntimeError e;
        e.kind = k;
        e.text = std::move(t);
        return e;
    }
    static RuntimeError with_proxy(Kind k, ProxyFailure f) {
        RuntimeError e;
        e.kind = k;
        e.proxy = std::move(f);
        return e;
    }
};

}  // namespace corvent::runtime
