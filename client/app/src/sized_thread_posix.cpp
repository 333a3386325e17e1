/*
 * Runs a body on a new pthread of a chosen stack size and blocks the caller until it ends. The
 * caller's frame holds the name, the body and the result, and the thread reaches them through one
 * pointer.
 */
#include "corvent/client/app/sized_thread.hpp"

#include <pthread.h>

#include <string>

namespace corvent::client::app {
namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> body;
    // Stands until run_catching_panics returns a result to replace it.
    ThreadEnd end = ThreadEnd::Panicked;
};

void* thread_entry(void* parameter) {
    auto* start = static_cast<ThreadStart*>(parameter);
    start->end = run_catching_panics("thread entry", [start] {
        set_current_thread_name(start->name);
        start->body();
    });
    return nullptr;
}

}  // namespace

std::expected<ThreadEnd, OsError> run_on_sized_thread(std::string_view name, std::size_t stack_bytes,
                                                      std::function<void()> body) {
    // The thread works on this local, so the join has to come before it goes out of scope.
    ThreadStart start{.name = std::string(name), .body = std::move(body)};
    pthread_attr_t attributes;
    if (const int rc = pthread_attr_init(&attributes); rc != 0) return std::unexpected(os_error_from_code(rc, "pthread_attr_init"));
    pthread_t thread{};
    int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
    const char* call = "pthread_attr_setstacksize";
    if (rc == 0) {
        rc = pthread_create(&thread, &attributes, thread_entry, &start);
        call = "pthread_create";
    }
    // Attributes are needed only while the thread is created, so they go on success and failure
    // alike.
    pthread_attr_destroy(&attributes);
    if (rc != 0) return std::unexpected(os_error_from_code(static_cast<std::uint32_t>(rc), call));
    // Joining also makes the thread's write to end visible here.
    if (const int joined = pthread_join(thread, nullptr); joined != 0) {
        return std::unexpected(os_error_from_code(static_cast<std::uint32_t>(joined), "pthread_join"));
    }
    return start.end;
}

}  // namespace corvent::client::app
