#pragma once
// Values that the system-proxy backend exchanges with the engine.
#include <cstdint>
#include <expected>
#include <string>

namespace corvent::winproxy {

// What Windows is pointed at: the ProxyServer and ProxyOverride texts.
struct ProxyEndpoint {
    std::string server;
    std::string override_list;  // written to ProxyOverride

    // "127.0.0.1:<port>" with "<local>;localhost;127.*".
    static ProxyEndpoint loopback(std::uint16_t port);

    bool operator==(const ProxyEndpoint&) const = default;
};

// A failed step of the registry backend: "<context>: <message>".
struct BackendError {
    std::string context;
    std::string message;

    std::string display() const { return context + ": " + message; }
    bool operator==(const BackendError&) const = default;

    // A step that failed with an operating-system error: the system's text for
    // `code` followed by " (os error <code>)".
    static BackendError from_os(std::string context, std::uint32_t code);
};

template <typename T>
using BackendResult = std::expected<T, BackendError>;

enum class RestoreOutcome {
    NothingToRestore,   // no journal, or an undone journal that was removed
    Restored,           // the user's earlier values are back (or nothing of ours was left)
    ExternalPreserved,  // another program changed the settings; they were kept
};

struct SystemProxyError {
    enum class Kind { OwnedByOtherInstance, Backend, RolledBack, ExternalPreserved, RollbackFailed };

    Kind kind;
    std::uint32_t owner_pid = 0;  // OwnedByOtherInstance
    BackendError error;           // Backend, or the apply's error
    BackendError rollback_error;  // RollbackFailed

    static SystemProxyError owned_by_other_instance(std::uint32_t pid) { return {Kind::OwnedByOtherInstance, pid}; }
    static SystemProxyError backend(BackendError e) { return {Kind::Backend, 0, std::move(e)}; }
    static SystemProxyError rolled_back(BackendError e) { return {Kind::RolledBack, 0, std::move(e)}; }
    static SystemProxyError external_preserved(BackendError e) { return {Kind::ExternalPreserved, 0, std::move(e)}; }
    static SystemProxyError rollback_failed(BackendError apply, BackendError rollback) {
        return {Kind::RollbackFailed, 0, std::move(apply), std::move(rollback)};
    }

    std::string display() const;
};

}  // namespace corvent::winproxy
