#pragma once
// The dispatcher: a table of commands, each with how it runs (inline or sync
// on the calling thread, async as a task), the managed states it needs, the
// arguments it reads and its handler; and the one algorithm that answers a
// call through it. The shell is reached through DispatchHost, so the whole
// path runs natively over recording doubles.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/client/app/bridge.hpp"
#include "corvent/client/app/state_registry.hpp"
#include "corvent/client/dispatch/arguments.hpp"

namespace corvent::bundle {
class BundleManager;
}
namespace corvent::client_update {
class Updater;
}
namespace corvent::login {
class AppState;
}
namespace corvent::client_runtime {
class RuntimeAppState;
class RelaunchShell;
class ElevatedStarter;
struct HelperCommandSystem;
}
namespace corvent::client::app {
struct DesktopState;
}
namespace corvent::winproxy {
class Registry;
}
namespace corvent::pay_window {
class UrlOpener;
class WindowCloser;
}
namespace corvent::runtime {
class MonotonicClock;
}
namespace corvent::panel {
struct PanelRoute;
}

namespace corvent::client::dispatch {

// The answer of a handler whose call went wrong in the dispatcher's hands
// (the handler panicked or threw; its crash record is written).
inline constexpr std::string_view kCommandFailed = "command-failed";
// The answer of a command whose owner is not bound into the client yet.
inline constexpr std::string_view kCommandUnavailable = "command-unavailable";

enum class RunKind { Inline, Sync, Async };
std::string_view run_kind_word(RunKind kind);  // "inline", "sync", "async"

// The managed states a handler receives ("app" is the shell itself).
enum class StateKind { BundleManager, Updater, AppState, RuntimeAppState, DesktopState, App };
std::string_view state_kind_word(StateKind kind);

// One argument of a command: its key in the page's argument object and its
// reader. Every argument is required unless `absent_accepted`, which lets a
// missing key (or null) through as absent.
struct ArgumentSpec {
    std::string_view key;
    ArgumentReader reader;
    bool absent_accepted = false;
};

// What the handlers need of the running shell; any thread.
class DispatchHost {
public:
    virtual ~DispatchHost() = default;
    virtual app::StateRegistry& states() = 0;
    // Sends an event to the page; a failure is ignored.
    virtual void emit(std::string_view event, const json::Json& payload) = 0;
    // Runs `work` as a task on the shared runner and returns at once.
    virtual void spawn(std::string name, std::function<void()> work) = 0;

    // The autostart commands: the current user's registry, the running
    // program, the resume marker's file and whether this is an isolated run.
    virtual winproxy::Registry& user_registry() = 0;
    virtual std::optional<std::filesystem::path> running_program() = 0;
    virtual std::optional<std::filesystem::path> resume_marker() = 0;
    virtual bool isolated_validation() = 0;

    // The payment hand-off and the panels' way out.
    virtual pay_window::UrlOpener& url_opener() = 0;
    virtual pay_window::WindowCloser& pay_windows() = 0;
    virtual panel::PanelRoute panel_route() = 0;
    virtual std::shared_ptr<runtime::MonotonicClock> clock() = 0;
    // The relaunch with administrator rights and the elevation prompt it
    // goes through; null while the shell has none.
    virtual client_runtime::RelaunchShell* relaunch_shell() = 0;
    virtual client_runtime::ElevatedStarter* elevated_starter() = 0;
    // What the helper service's commands need of the machine; none where
    // there is no helper service to run.
    virtual std::optional<client_runtime::HelperCommandSystem> helper_system() = 0;
};

// One call as its handler sees it: the checked arguments, the states it
// declared (held while it runs) and the host.
struct Call {
    std::string_view name;
    const json::Json& args;
    DispatchHost& host;
    std::shared_ptr<bundle::BundleManager> bundle;
    std::shared_ptr<client_update::Updater> updater;
    std::shared_ptr<login::AppState> account;
    std::shared_ptr<client_runtime::RuntimeAppState> runtime;
    std::shared_ptr<app::DesktopState> desktop;

    // The argument under `key`; null when absent (only for accepted absences).
    const json::Json* arg(std::string_view key) const;
};

// Resolved with a value or rejected with one.
using Answer = std::expected<json::Json, json::Json>;
using Handler = std::function<Answer(Call&)>;

struct CommandRow {
    std::string_view name;
    RunKind run = RunKind::Async;
    std::vector<StateKind> states;
    std::vector<ArgumentSpec> arguments;
    Handler handler;
};

// The refusal of a call whose state is not registered.
std::string state_missing_text(StateKind kind, std::string_view command);

// The first row named `name`; null when none.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

// Answers or starts the call and returns true; false, without answering,
// for a name not in the table. Inline and sync rows run here; an async row
// becomes a task on the host that reads its arguments itself. Every call is
// answered exactly once; a handler that panics or throws leaves its crash
// record and its call is rejected with "command-failed".
bool dispatch(std::span<const CommandRow> table, const std::shared_ptr<DispatchHost>& host,
              app::Invocation invocation);

}  // namespace corvent::client::dispatch
