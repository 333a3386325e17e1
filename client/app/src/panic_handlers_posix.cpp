// The last resort elsewhere (the native builds run the portable tests):
// std::terminate writes a record and ends the process with 101.
#include <cstdlib>
#include <exception>

#include "corvent/client/app/panic.hpp"

namespace corvent::client::app {
namespace {

[[noreturn]] void on_terminate() noexcept {
    panic_hook("std::terminate", "terminate called");
    end_process(kPanicExitCode);
}

}  // namespace

void end_process(int code) noexcept { std::_Exit(code); }

void install_panic_handlers() noexcept {
    mark_main_thread();
    std::set_terminate(on_terminate);
}

}  // namespace corvent::client::app
