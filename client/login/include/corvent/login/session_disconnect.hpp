#pragma once
// What a sign-out needs of the connection runtime: the connection stopped before the session goes, or the kind
// of connection event that says why it could not be.
#include <expected>
#include <string>
#include <utility>

#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/runtime/event_kind.hpp"

namespace corvent::login {

class SessionDisconnect {
public:
    virtual ~SessionDisconnect() = default;
    virtual std::expected<void, runtime::EventKind> disconnect() = 0;
};

// The client's connection state: its disconnect, its refusal's code.
class RuntimeSessionDisconnect final : public SessionDisconnect {
public:
    explicit RuntimeSessionDisconnect(client_runtime::RuntimeAppState runtime) : runtime_(std::move(runtime)) {}
    std::expected<void, runtime::EventKind> disconnect() override;

private:
    client_runtime::RuntimeAppState runtime_;
};

// The event kind's word with each part capitalised and the underscores removed ("operation_failed" gives
// "OperationFailed").
std::string capitalised_event_kind(runtime::EventKind kind);

// "logout_blocked_by_runtime: " and the capitalised kind.
std::string logout_blocked_text(runtime::EventKind kind);

}  // namespace corvent::login
