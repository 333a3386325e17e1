// The one algorithm behind every command: find the row, gather its states and
// arguments, run the handler on the right thread, answer once.
#include "corvent/client/dispatch/dispatcher.hpp"

#include <utility>

#include "corvent/bundle/bundle_manager.hpp"
#include "corvent/client/app/desktop_state.hpp"
#include "corvent/client/app/panic.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/client_update/updater.hpp"
#include "corvent/login/app_state.hpp"

namespace corvent::client::dispatch {
namespace {

// Finds a command's row by name, gathers the states the row declares into a Call, checks its
// arguments, runs the handler and settles the invocation's responder. Control enters at dispatch,
// which runs run_row on the calling thread or hands it to the host as a task. States are gathered
// before arguments are checked, so a call lacking both is refused for the state. Handlers rely on
// this order and dereference what their row declares without checking it again.
json::Json text(std::string value) { return json::Json(std::move(value)); }

// Looks the declared states up; the refusal for the first one missing.
std::expected<void, json::Json> gather_states(const CommandRow& row, Call& call) {
    auto& states = call.host.states();
    // Stops at the first missing state in the row's order. States the row does not declare stay
    // empty in the Call, so a handler that uses a new state needs it added to its row.
    for (const StateKind kind : row.states) {
        bool found = true;
        switch (kind) {
            case StateKind::BundleManager:
                found = (call.bundle = states.get<bundle::BundleManager>()) != nullptr;
                break;
            case StateKind::Updater: found = (call.updater = states.get<client_update::Updater>()) != nullptr; break;
            case StateKind::AppState: found = (call.account = states.get<login::AppState>()) != nullptr; break;
            case StateKind::RuntimeAppState:
                found = (call.runtime = states.get<client_runtime::RuntimeAppState>()) != nullptr;
                break;
            case StateKind::DesktopState: found = (call.desktop = states.get<app::DesktopState>()) != nullptr; break;
            // Nothing is looked up for App, so this kind cannot fail here; handlers take what they
            // need from the host.
            case StateKind::App: break;
        }
        if (!found) return std::unexpected(text(state_missing_text(kind, row.name)));
    }
    return {};
}

// Checks the arguments in the row's order; the refusal for the first that fails.
std::expected<void, json::Json> check_arguments(const CommandRow& row, const json::Json& args) {
    for (const ArgumentSpec& spec : row.arguments) {
        // Arguments that are not an object hold no keys, so each required argument is then refused
        // as missing.
        const json::Json* value = args.is_object() ? json::find_member(args, spec.key) : nullptr;
        // Absent and null count alike only for arguments that may be left out. For a required
        // argument, null goes on to the reader, which decides.
        if (spec.absent_accepted && (!value || value->is_null())) continue;
        if (!value) return std::unexpected(text(missing_key_text(row.name, spec.key)));
        if (auto checked = spec.reader.check(*value); !checked) {
            return std::unexpected(text(invalid_args_text(spec.key, row.name, checked.error())));
        }
    }
    return {};
}

// Inputs, then the handler; a panic or an escaping exception is recorded and
// answered with the fixed text.
void run_row(const CommandRow& row, DispatchHost& host, app::Invocation& invocation) {
    // Stays empty when the handler is cut short by an exception, which is how the code after the
    // run tells that nothing was answered.
    std::optional<Answer> answer;
    const std::string entry = "command " + std::string(row.name);
    const auto end = app::run_catching_panics(entry, [&] {
        Call call{row.name, invocation.args, host, {}, {}, {}, {}, {}};
        if (auto states = gather_states(row, call); !states) {
            answer = std::unexpected(std::move(states.error()));
            return;
        }
        if (auto checked = check_arguments(row, invocation.args); !checked) {
            answer = std::unexpected(std::move(checked.error()));
            return;
        }
        answer = row.handler(call);
    });
    // The optional is tested first, then the expected inside it. A panic rejects with the fixed
    // text even if an answer was already stored.
    if (end == app::ThreadEnd::Panicked || !answer) {
        invocation.responder.reject(text(std::string(kCommandFailed)));
    } else if (*answer) {
        invocation.responder.resolve(**answer);
    } else {
        invocation.responder.reject(answer->error());
    }
}

}  // namespace

std::string_view run_kind_word(RunKind kind) {
    switch (kind) {
        case RunKind::Inline: return "inline";
        case RunKind::Sync: return "sync";
        case RunKind::Async: return "async";
    }
    // Reached only by a value outside the enumerators.
    return "async";
}

std::string_view state_kind_word(StateKind kind) {
    switch (kind) {
        case StateKind::BundleManager: return "BundleManager";
        case StateKind::Updater: return "Updater";
        case StateKind::AppState: return "AppState";
        case StateKind::RuntimeAppState: return "RuntimeAppState";
        case StateKind::DesktopState: return "DesktopState";
        case StateKind::App: return "app";
    }
    return "app";
}

std::string state_missing_text(StateKind kind, std::string_view command) {
    return "state `" + std::string(state_kind_word(kind)) + "` for command `" + std::string(command) +
           "` is not registered";
}

// An argument sent as null looks the same as one not sent, so callers must test the result unless
// the row requires the argument.
const json::Json* Call::arg(std::string_view key) const {
    if (!args.is_object()) return nullptr;
    const json::Json* value = json::find_member(args, key);
    return value && !value->is_null() ? value : nullptr;
}

// The first row with the name wins. The result points into the table's own storage.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
    for (const CommandRow& row : table) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// False means that no row has the name; true means the call was taken on, not that it succeeded.
bool dispatch(std::span<const CommandRow> table, const std::shared_ptr<DispatchHost>& host,
              app::Invocation invocation) {
    const CommandRow* row = find_command(table, invocation.cmd);
    if (row == nullptr) return false;
    // Inline and Sync rows both run to their answer before dispatch returns.
    if (row->run != RunKind::Async) {
        run_row(*row, *host, invocation);
        return true;
    }
    // The task owns the call; a task the runner drops unrun answers through
    // the responder's own last resort.
    auto call = std::make_shared<app::Invocation>(std::move(invocation));
    // The closure shares ownership of the host and the invocation but holds a bare pointer to the
    // row, so the table must outlive the task.
    host->spawn(std::string(row->name), [row, host, call] { run_row(*row, *host, *call); });
    return true;
}

}  // namespace corvent::client::dispatch
