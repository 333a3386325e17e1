#pragma once
// Texts inside the structural debug form of an error, the form written to
// diagnostic logs: quoted and escaped so that a field's end is never in doubt
// and a log line never breaks inside one.
#include <string>
#include <string_view>

namespace corvent::debug_text {

// The text in double quotes, with '"' and '\' escaped by a backslash, "\n",
// "\r", "\t" and "\0" for those characters, "\u{1b}" for the other control
// characters and the line and paragraph separators, and "\x{ff}" for a byte
// that is not part of valid UTF-8. Everything else is copied.
std::string quoted(std::string_view text);

}  // namespace corvent::debug_text
