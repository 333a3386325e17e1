#pragma once
// The command guard: every command of the page passes it before anything of
// the client runs. Only the web view "main" in the window "main" may call,
// only names of the page's permission are accepted, and four privileged
// commands run only after the user answered Yes to a warning dialog (one at
// a time, not within 5 s of the start of the previous one).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/client/app/bridge.hpp"
#include "corvent/client/app/dialogs.hpp"
#include "corvent/runtime/monotonic_clock.hpp"

namespace corvent::client::app {

// The answers the guard gives itself (rejection values, as JSON strings).
inline constexpr std::string_view kCommandDenied = "host-command-denied";
inline constexpr std::string_view kConfirmationBusy = "操作确认正在进行或过于频繁，请稍后重试。";
inline constexpr std::string_view kConfirmationCancelled = "已取消操作。";

// The privileged commands, in this order: helper_install, helper_uninstall,
// runtime_relaunch_as_admin, update_install.
enum class GuardedAction { HelperInstall, HelperUninstall, RelaunchAsAdmin, UpdateInstall };

// Exact, byte-for-byte match of the four names; anything else gives none.
std::optional<GuardedAction> classify_guarded_command(std::string_view name);
// On the page's permission "main-client" (exact comparison).
bool is_allowed_command(std::string_view name);

// The question of the confirmation dialog, UTF-8.
std::string_view confirmation_text(GuardedAction action);
// The display name followed by " · 操作确认".
std::string confirmation_caption();
// Yes and No, the warning icon, No the default button.
inline constexpr unsigned kConfirmationStyle = kDialogYesNo | kDialogIconWarning | kDialogDefaultButton2;

// How far apart the starts of two confirmations must be.
inline constexpr std::chrono::seconds kConfirmationSpacing{5};

// One confirmation at a time; read and changed only under its owner's lock.
struct ConfirmGate {
    bool open = false;
    std::optional<runtime::MonotonicClock::time_point> last_started;

    // Admits (and opens) unless a confirmation is open, or the previous one
    // started less than 5 whole seconds before `now` (or after it: a clock
    // that went backwards refuses).
    bool try_begin(runtime::MonotonicClock::time_point now);
};

// The gate with its lock, shared by the guard and the dialog threads.
struct SharedConfirmGate {
    std::mutex mutex;
    ConfirmGate gate;
};

// What the guard needs from the shell.
class GuardShell {
public:
    virtual ~GuardShell();
    // Hands the call to the dispatcher of the page's commands; false when it
    // knows no such command (the call is then left unanswered).
    virtual bool dispatch(Invocation invocation) = 0;
    // The main window's native handle (an HWND); none when there is none.
    virtual std::optional<void*> main_window_handle() = 0;
    // Runs `body` on a new detached thread; false when none could be started.
    virtual bool start_detached(std::function<void()> body) = 0;
};

// A new detached thread with default settings; false when the system refuses one.
bool start_detached_thread(std::function<void()> body);

// Everything one guarded call uses; the gate and the rest outlive every dialog thread.
struct CommandGuard {
    std::shared_ptr<GuardShell> shell;
    std::shared_ptr<Dialogs> dialogs;
    std::shared_ptr<runtime::MonotonicClock> clock;
    std::shared_ptr<SharedConfirmGate> gate;
};

// The shell's command handler: answers the call, dispatches it on this
// thread, or hands it to a dialog thread. Always true: the call is taken
// care of.
bool host_guard(const CommandGuard& guard, Invocation invocation);

// Asks the user, owned by the main window; true only on Yes. Without a
// window handle nothing is shown and the answer is false.
bool confirm_guarded_action(GuardShell& shell, Dialogs& dialogs, GuardedAction action);

// The body of a dialog thread: asks, closes the gate, then dispatches the
// call on Yes or rejects it with the cancel text.
void run_confirmed_command(const CommandGuard& guard, Invocation invocation, GuardedAction action);

}  // namespace corvent::client::app
