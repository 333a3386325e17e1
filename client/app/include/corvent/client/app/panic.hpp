#pragma once
// Panics: unrecoverable errors the client raises itself. A panic appends a
// record to "crash.log" in the client's data folder and ends the thread that
// raised it; on the main thread or the context thread it ends the process
// with exit code 101. Every thread entry, window procedure and callback from
// the system catches what reaches it, so nothing escapes unrecorded.
//
// Panic texts are fixed English words and the names of things; they never
// carry a secret, a user's data or a foreign exception's message.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace corvent::client::app {

inline constexpr int kPanicExitCode = 101;
inline constexpr std::uint64_t kCrashLogLimit = 65536;
inline constexpr std::string_view kCrashLogFile = "crash.log";

// What unwinds a panicking thread to its entry once its record is written.
// Deliberately no std::exception, so that no ordinary handler swallows it.
struct PanicUnwind {};

// Records the panic and unwinds the thread.
[[noreturn]] void panic(std::string_view text, std::source_location where = std::source_location::current());

struct CrashRecord {
    std::uint64_t unix_ms = 0;
    std::uint32_t pid = 0;
    std::string thread;
    std::string location;  // "file:line:column", or the entry that caught it
    std::string message;
    std::string backtrace;
};

// "<ms> pid=<pid> thread=<name> panicked at <location>:\n<message>\n<backtrace>\n".
std::string format_crash_record(const CrashRecord& record);

// Appends the record to "crash.log" in `data_folder`, deleting a file larger
// than 65536 bytes first. Errors are swallowed.
void write_crash_record(const std::filesystem::path& data_folder, const CrashRecord& record) noexcept;

// The panic hook: a record for the calling thread, with its backtrace, in the
// client's data folder; nothing when LOCALAPPDATA is not set. Takes no lock.
void panic_hook(std::string_view location, std::string_view message) noexcept;

// "file:line:column" with the file relative to the source tree.
std::string location_text(const std::source_location& where);

// Thread names, kept by the client itself: the name set on this thread;
// "main" for the unnamed thread marked as the main one; "-" for any other.
void set_current_thread_name(std::string_view name);
std::string current_thread_name();
void mark_main_thread() noexcept;
bool is_main_thread() noexcept;

enum class ThreadEnd { Completed, Panicked };

// The catch-all of a thread entry or callback: runs `body`; a panic, or any
// exception that escapes it (recorded here, by its type only, with `entry` as
// its location), ends the body. Never throws.
ThreadEnd run_catching_panics(std::string_view entry, const std::function<void()>& body) noexcept;

// Ends the process at once with `code`, running no clean-up.
[[noreturn]] void end_process(int code) noexcept;

// Installs the process-wide last resorts: std::terminate and, on Windows,
// the unhandled-exception filter both write a record and end the process
// with 101. Marks the calling thread as the main thread.
void install_panic_handlers() noexcept;

}  // namespace corvent::client::app
