// The command guard over the running shell: the main window's handle from
// the shell, the dispatcher from the program, the process's steady clock.
#include <utility>

#include "corvent/client/app/desktop_hooks.hpp"

namespace corvent::client::app {
namespace {

// Gives host_guard its view of the application. It holds its own copies of the app handle and the
// dispatcher, so it does not depend on the caller's objects once it is built.
class AppGuardShell final : public GuardShell {
public:
    AppGuardShell(AppHandle app, CommandDispatch dispatch) : app_(std::move(app)), dispatch_(std::move(dispatch)) {}

    bool dispatch(Invocation invocation) override {
        // Calling an empty std::function throws, so a missing dispatcher is answered here by
        // rejecting through the responder, and the call still returns true.
        if (!dispatch_) {
            invocation.responder.reject(json::Json(std::string(kCommandUnavailable)));
            return true;
        }
        return dispatch_(app_, std::move(invocation));
    }
    std::optional<void*> main_window_handle() override { return app_.main_window_handle(); }
    bool start_detached(std::function<void()> body) override { return start_detached_thread(std::move(body)); }

private:
    AppHandle app_;
    CommandDispatch dispatch_;
};

}  // namespace

std::function<void(const AppHandle&, Invocation)> guarded_command_handler(std::shared_ptr<Dialogs> dialogs,
                                                                          CommandDispatch dispatch) {
    // The gate and the clock are made once, outside the lambda, so all commands given to the
    // returned handler meet the same confirm gate. Made inside, each command would start with a
    // fresh one.
    auto gate = std::make_shared<SharedConfirmGate>();
    auto clock = runtime::steady_clock_source();
    return [gate, clock, dialogs = std::move(dialogs), dispatch = std::move(dispatch)](const AppHandle& app,
                                                                                       Invocation invocation) {
        // The app handle arrives with each call, so the shell is built per command. The dispatcher
        // is copied, not moved, because later commands need it too.
        const CommandGuard guard{.shell = std::make_shared<AppGuardShell>(app, dispatch),
                                 .dialogs = dialogs,
                                 .clock = clock,
                                 .gate = gate};
        (void)host_guard(guard, std::move(invocation));
    };
}

}  // namespace corvent::client::app
