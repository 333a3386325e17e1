/*
 * Formats log lines with a UTC timestamp, a level word and an escaped message, and writes them to
 * standard output. The level functions all go through one write function, which drops lines below
 * the global level. Escaping turns line breaks into visible sequences, so one message stays one
 * line. The timestamp function also serves callers outside the log.
 */
#include "log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace standin {
namespace {

LogLevel g_level = LogLevel::Info;
std::mutex g_mutex;

}  // namespace

std::string rfc3339_now(bool with_millis) {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder is the part within the current second: 1700000000678 % 1000 = 678.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
#ifdef _WIN32
    // The Windows function takes its arguments in the opposite order to gmtime_r.
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::string out = text;
    if (with_millis) {
        std::snprintf(text, sizeof text, ".%03d", static_cast<int>(millis));
        out += text;
    }
    return out + "Z";
}

namespace {

void write(LogLevel level, std::string_view word, std::string_view message) {
    // Levels compare in the order of the enum. At Warning, an Info line is dropped and an Error
    // line passes. Silent is the highest value, which is why fatal uses it: it is never below the
    // set level.
    if (level < g_level) return;
    const std::string line =
        "time=\"" + rfc3339_now(true) + "\" level=" + std::string(word) + " msg=\"" + quote_message(message) + "\"\n";
    // The line is built before the lock is taken; the lock keeps lines from different threads
    // apart.
    std::lock_guard lock(g_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

// An unknown word returns false and leaves level unchanged.
bool parse_log_level(std::string_view word, LogLevel& level) {
    if (word == "debug") level = LogLevel::Debug;
    else if (word == "info") level = LogLevel::Info;
    else if (word == "warning") level = LogLevel::Warning;
    else if (word == "error") level = LogLevel::Error;
    else if (word == "silent") level = LogLevel::Silent;
    else return false;
    return true;
}

std::string quote_message(std::string_view message) {
    std::string out;
    for (const char c : message) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be
                // negative and be escaped as control characters. The escape character 0x1b becomes
                // \x1b.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

void Log::set_level(LogLevel level) { g_level = level; }
void Log::debug(std::string_view message) { write(LogLevel::Debug, "debug", message); }
void Log::info(std::string_view message) { write(LogLevel::Info, "info", message); }
void Log::warning(std::string_view message) { write(LogLevel::Warning, "warning", message); }
void Log::error(std::string_view message) { write(LogLevel::Error, "error", message); }
void Log::fatal(std::string_view message) { write(LogLevel::Silent, "fatal", message); }

}  // namespace standin
