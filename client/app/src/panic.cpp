/*
 * Records failures in a crash log and carries them up to the entry of the thread. panic() writes
 * its record and then throws PanicUnwind, which run_catching_panics turns into a return value;
 * other exceptions get their record there instead. Records pass through the size-limited log
 * append, and a failure to write one is swallowed. Thread names come from a thread-local string,
 * with the marked main thread as the fallback, so mark_main_thread has to run on that thread
 * first.
 */
#include "corvent/client/app/panic.hpp"

#include <atomic>
#include <thread>
#include <typeinfo>

#include "corvent/client/app/backtrace.hpp"
#include "corvent/client/app/data_folder.hpp"
#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/log_files.hpp"

#ifndef CORVENT_SOURCE_ROOT
#define CORVENT_SOURCE_ROOT ""
#endif

namespace corvent::client::app {
namespace {

thread_local std::string t_thread_name;
// The default id belongs to no running thread, so is_main_thread returns false everywhere until
// mark_main_thread has run.
std::atomic<std::thread::id> g_main_thread{};

// The record of a panic on this thread, `skip` frames above the caller.
void record_panic(std::string_view location, std::string_view message, int skip) noexcept {
    try {
        const auto folder = app_data_folder(kAppIdentifier);
        if (!folder) return;
        CrashRecord record{.unix_ms = unix_millis_now(),
                           .pid = current_process_id(),
                           .thread = current_thread_name(),
                           .location = std::string(location),
                           .message = std::string(message),
                           .backtrace = capture_backtrace(skip + 1)};
        write_crash_record(*folder, record);
    } catch (...) {
        // The hook never fails; a panic proceeds without its record.
    }
}

}  // namespace

// Shortens the file name before adding line and column: with the root "/src/", "/src/app/a.cpp"
// becomes "app/a.cpp", and "../../app/a.cpp" loses "../" twice to give the same text.
std::string location_text(const std::source_location& where) {
    std::string_view file = where.file_name();
    const std::string_view root = CORVENT_SOURCE_ROOT;
    if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
    // Builds that share compiled objects name sources relative to the build folder.
    while (file.starts_with("../") || file.starts_with("./")) file.remove_prefix(file.find('/') + 1);
    return std::string(file) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
}

void panic(std::string_view text, std::source_location where) {
    // The record comes before the throw because unwinding would remove the frames that the
    // backtrace is meant to show.
    record_panic(location_text(where), text, 1);
    throw PanicUnwind{};
}

std::string format_crash_record(const CrashRecord& record) {
    return std::to_string(record.unix_ms) + " pid=" + std::to_string(record.pid) + " thread=" + record.thread +
           " panicked at " + record.location + ":\n" + record.message + "\n" + record.backtrace + "\n";
}

void write_crash_record(const std::filesystem::path& data_folder, const CrashRecord& record) noexcept {
    try {
        append_to_limited_log(data_folder / kCrashLogFile, kCrashLogLimit, format_crash_record(record));
    } catch (...) {
    }
}

void panic_hook(std::string_view location, std::string_view message) noexcept { record_panic(location, message, 1); }

void set_current_thread_name(std::string_view name) { t_thread_name = std::string(name); }

std::string current_thread_name() {
    if (!t_thread_name.empty()) return t_thread_name;
    return is_main_thread() ? "main" : "-";
}

void mark_main_thread() noexcept { g_main_thread.store(std::this_thread::get_id()); }

bool is_main_thread() noexcept { return g_main_thread.load() == std::this_thread::get_id(); }

ThreadEnd run_catching_panics(std::string_view entry, const std::function<void()>& body) noexcept {
    try {
        body();
        return ThreadEnd::Completed;
    } catch (const PanicUnwind&) {
        // panic() has already written the record for this case, so a second one would only repeat
        // it.
        return ThreadEnd::Panicked;
    } catch (const std::exception& error) {
        // Only the type: a foreign message may quote data it was given.
        record_panic(entry, std::string("uncaught exception of type ") + typeid(error).name(), 0);
    } catch (...) {
        record_panic(entry, "uncaught exception of unknown type", 0);
    }
    return ThreadEnd::Panicked;
}

}  // namespace corvent::client::app
