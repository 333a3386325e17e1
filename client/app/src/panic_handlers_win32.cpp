// The last resorts on Windows: std::terminate and the unhandled-exception
// filter write a record and end the process with 101.
#include <windows.h>

#include <array>
#include <cstdio>
#include <exception>
#include <typeinfo>

#include "corvent/client/app/panic.hpp"

namespace corvent::client::app {
namespace {

[[noreturn]] void on_terminate() noexcept {
    std::string message = "terminate called";
    try {
        // Rethrowing is the way to learn the type of the active exception. terminate can also be
        // called with none, and then the message stays as it began.
        if (auto current = std::current_exception()) std::rethrow_exception(current);
    } catch (const PanicUnwind&) {
        message += " while a panic unwound";
    } catch (const std::exception& error) {
        message += std::string(" after an uncaught exception of type ") + typeid(error).name();
    } catch (...) {
        message += " after an uncaught exception of unknown type";
    }
    panic_hook("std::terminate", message);
    end_process(kPanicExitCode);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    std::array<char, 96> message{};
    const auto* exception = info != nullptr ? info->ExceptionRecord : nullptr;
    // A fixed buffer avoids allocating for the message after a fault, and snprintf keeps within
    // its size. The code is padded to eight digits, so 5 prints as 0x00000005.
    std::snprintf(message.data(), message.size(), "unhandled exception 0x%08lX at %p",
                  exception != nullptr ? static_cast<unsigned long>(exception->ExceptionCode) : 0UL,
                  exception != nullptr ? exception->ExceptionAddress : nullptr);
    panic_hook("unhandled exception filter", message.data());
    end_process(kPanicExitCode);
}

}  // namespace

void end_process(int code) noexcept {
    // TerminateProcess ends the process without running static destructors or DLL detach code,
    // which could hang or fail in a damaged process. ExitProcess is reached only if that call
    // returns.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

// Must be called on the main thread, because the calling thread is the one marked as main.
void install_panic_handlers() noexcept {
    mark_main_thread();
    std::set_terminate(on_terminate);
    SetUnhandledExceptionFilter(on_unhandled_exception);
}

}  // namespace corvent::client::app
