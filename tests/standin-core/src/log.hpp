#pragma once
// The core's log: one line per event on standard output, flushed at once,
// in the `time="..." level=... msg="..."` form the product reads back.
#include <string>
#include <string_view>

namespace standin {

enum class LogLevel { Debug, Info, Warning, Error, Silent };

// "debug", "info", "warning", "error", "silent"; nullopt-like false for others.
bool parse_log_level(std::string_view word, LogLevel& level);

class Log {
public:
    static void set_level(LogLevel level);
    static void debug(std::string_view message);
    static void info(std::string_view message);
    static void warning(std::string_view message);
    static void error(std::string_view message);
    // Fatal lines are written whatever the level.
    static void fatal(std::string_view message);
};

// The current UTC time, e.g. "2026-01-02T03:04:05.678Z".
std::string rfc3339_now(bool with_millis);

// The message quoted the way the log writes it, e.g. a"b -> a\"b.
std::string quote_message(std::string_view message);

}  // namespace standin
