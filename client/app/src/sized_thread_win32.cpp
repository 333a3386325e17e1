/*
 * Runs a body on a new Win32 thread of a chosen stack size and waits without a time limit for it
 * to end. Name, body and result sit in the caller's frame, shared with the thread by pointer.
 */
#include "corvent/client/app/sized_thread.hpp"

#include <windows.h>

#include <string>

#include "corvent/base/win32_handle.hpp"

namespace corvent::client::app {
namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> body;
    ThreadEnd end = ThreadEnd::Panicked;
};

DWORD WINAPI thread_entry(void* parameter) {
    auto* start = static_cast<ThreadStart*>(parameter);
    start->end = run_catching_panics("thread entry", [start] {
        set_current_thread_name(start->name);
        start->body();
    });
    return 0;
}

}  // namespace

std::expected<ThreadEnd, OsError> run_on_sized_thread(std::string_view name, std::size_t stack_bytes,
                                                      std::function<void()> body) {
    ThreadStart start{.name = std::string(name), .body = std::move(body)};
    // With the reservation flag stack_bytes sets the reserved address space; without it the number
    // would be the initially committed size.
    win32::UniqueHandle thread(
        CreateThread(nullptr, stack_bytes, thread_entry, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) return std::unexpected(last_os_error("CreateThread"));
    // start.end may be read only after this wait has seen the thread finish.
    if (WaitForSingleObject(thread.get(), INFINITE) != WAIT_OBJECT_0) {
        return std::unexpected(last_os_error("WaitForSingleObject"));
    }
    return start.end;
}

}  // namespace corvent::client::app
