#pragma once
// Names the calling thread for debuggers and crash reports.
#include <string_view>

namespace corvent::helper {

// Best effort: a name the system refuses is simply not set.
void name_current_thread(std::string_view name);

}  // namespace corvent::helper
