#pragma once
// The calling thread's stack as module-and-offset lines, readable without
// symbols on the machine that crashed.
#include <string>

namespace corvent::client::app {

// One line per frame, "  <n>: <module>+0x<offset>", innermost first,
// leaving out the `skip` innermost frames besides this function's own.
std::string capture_backtrace(int skip = 0) noexcept;

}  // namespace corvent::client::app
