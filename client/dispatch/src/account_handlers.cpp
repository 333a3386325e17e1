// The handlers of the account rows: sign-in, registration, recovery, sign-out,
// the subscription and the sources, each the account state's own command.
#include <utility>

#include "corvent/login/account_commands.hpp"
#include "corvent/login/login_progress.hpp"
#include "corvent/login/session_disconnect.hpp"
#include "corvent/login/source_commands.hpp"
#include "corvent/login/subscription_commands.hpp"
#include "handlers.hpp"

namespace corvent::client::dispatch::handlers {
namespace {

// "login-progress" to the page through the shell.
class HostProgress final : public login::LoginProgressSink {
public:
    // The host is borrowed, not owned. Handlers build this sink on their own stack and lend it to
    // one login call, so it must not be kept once that handler has returned.
    explicit HostProgress(DispatchHost& host) : host_(host) {}
    // The host's emit reports nothing back, so the sink has no failure to pass on and the sign-in
    // goes ahead whether or not the page saw the event.
    bool emit_to_main(std::string_view event, const json::Json& payload) override {
        host_.emit(event, payload);
        return true;
    }

private:
    DispatchHost& host_;
};

// Takes the result by value so that both ways out can move the JSON instead of copying it: the
// error goes through refuse and becomes the rejection, the value becomes the resolved answer.
Answer answer_of(login::AccountCommandResult result) {
    if (!result) return refuse(std::move(result.error()));
    return *std::move(result);
}

// Null would mean an accepted absence. The account rows that use this all declare "request" as
// required, so their handlers receive a real object.
const json::Json* request(const Call& call) { return call.arg("request"); }

}  // namespace

Answer login_start(Call& call) {
    HostProgress progress(call.host);
    return answer_of(login::login_start(*call.account, request(call), progress, call.host.clock()));
}
// Passes the whole argument object, because this row's "requestId" sits at the top level and not
// inside a "request".
Answer login_cancel(Call& call) { return answer_of(login::login_cancel(*call.account, &call.args)); }
Answer subscription_import(Call& call) {
    return answer_of(login::subscription_import(*call.account, request(call), call.host.clock()));
}
Answer session_snapshot(Call& call) { return answer_of(login::session_snapshot(*call.account)); }
Answer profile_snapshot(Call& call) { return answer_of(login::profile_snapshot(*call.account)); }
Answer subscription_refresh(Call& call) {
    return answer_of(login::subscription_refresh(*call.account, request(call), call.host.clock()));
}
Answer source_list(Call& call) { return answer_of(login::source_list(*call.account)); }
Answer source_refresh(Call& call) {
    return answer_of(login::source_refresh(*call.account, request(call), call.host.clock()));
}
Answer source_switch(Call& call) {
    return answer_of(login::source_switch(*call.account, request(call), call.host.clock()));
}
Answer source_add(Call& call) { return answer_of(login::source_add(*call.account, request(call), call.host.clock())); }
Answer source_remove(Call& call) { return answer_of(login::source_remove(*call.account, request(call))); }
Answer source_rename(Call& call) { return answer_of(login::source_rename(*call.account, request(call))); }
// Needs two states, the account and the runtime, and dereferences both. The row must therefore go
// on declaring AppState and RuntimeAppState; the adapter lets the sign-out reach the running
// connection.
Answer account_logout(Call& call) {
    login::RuntimeSessionDisconnect connection(*call.runtime);
    return answer_of(login::account_logout(*call.account, connection));
}
Answer account_guest_config(Call& call) {
    return answer_of(login::account_guest_config(*call.account, call.host.clock()));
}
Answer account_send_email_verify(Call& call) {
    return answer_of(login::account_send_email_verify(*call.account, request(call), call.host.clock()));
}
Answer account_register(Call& call) {
    HostProgress progress(call.host);
    return answer_of(login::account_register(*call.account, request(call), progress, call.host.clock()));
}
Answer account_forget_password(Call& call) {
    return answer_of(login::account_forget_password(*call.account, request(call), call.host.clock()));
}

}  // namespace corvent::client::dispatch::handlers
