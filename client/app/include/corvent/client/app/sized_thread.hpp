#pragma once
// A thread with a stack of an exact size, started and joined at once: the
// context thread builds the application context on one of 8 MiB.
#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>

#include "corvent/base/os_error.hpp"
#include "corvent/client/app/panic.hpp"

namespace corvent::client::app {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs `body` on a new thread named `name` whose stack reserves exactly
// `stack_bytes`, and waits for it. A panic in `body` ends only that thread
// (its record written there) and is reported as ThreadEnd::Panicked. Fails
// when the thread cannot be created.
std::expected<ThreadEnd, OsError> run_on_sized_thread(std::string_view name, std::size_t stack_bytes,
                                                      std::function<void()> body);

}  // namespace corvent::client::app
