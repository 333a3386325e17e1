/*
 * Answers questions about running Windows processes by id and by executable name, ends process
 * trees and starts a program. Name lookups and tree ending each take a fresh snapshot of the
 * process table, while a question about one id opens that process directly. A query that could not
 * be answered returns none, so a caller can tell it from "not running".
 */
#include <windows.h>
#include <tlhelp32.h>

#include <set>
#include <string>

#include "corvent/base/process_identity.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/update_guard/process_table.hpp"

namespace corvent::update_guard {
namespace {

struct ProcessRow {
    std::uint32_t pid = 0;
    std::uint32_t parent = 0;
    std::wstring image;
};

// Folds ASCII letters alone: 'Q' is 'A' + 16 and becomes 'a' + 16 = 'q', while 'Ä' stays as it is.
wchar_t fold(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// One snapshot of the table; none when it cannot be taken or read.
std::optional<std::vector<ProcessRow>> snapshot() {
    win32::UniqueHandle shot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!shot) return std::nullopt;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize holds the structure's size before the call.
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(shot.get(), &entry)) return std::nullopt;
    std::vector<ProcessRow> rows;
    do {
        rows.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    } while (Process32NextW(shot.get(), &entry));
    return rows;
}

// None covers a process that cannot be opened, one that is gone and a time that cannot be read;
// with_descendants treats the three alike.
std::optional<std::uint64_t> creation_time(std::uint32_t pid) {
    auto probe = win32::ProcessProbe::open(pid, win32::ProcessRights::LimitedQuery);
    if (!probe || !*probe) return std::nullopt;
    auto time = (*probe)->creation_time();
    return time ? std::optional<std::uint64_t>(*time) : std::nullopt;
}

// The given processes and, level by level, the processes they started: a
// row whose parent id is in the set counts only when it was created after
// that parent (ids are reused).
std::vector<std::uint32_t> with_descendants(const std::vector<ProcessRow>& rows, std::span<const std::uint32_t> roots) {
    std::vector<std::uint32_t> found(roots.begin(), roots.end());
    std::set<std::uint32_t> known(roots.begin(), roots.end());
    // The list is result and work queue in one, walked by index because push_back may move its
    // storage. With root 100, 200 started by 100 and 300 started by 200, it grows to 100, 200,
    // 300. The set keeps an id from being queued twice, so a loop of parent ids still ends.
    for (std::size_t next = 0; next < found.size(); ++next) {
        const auto parent_time = creation_time(found[next]);
        for (const auto& row : rows) {
            if (row.parent != found[next] || known.contains(row.pid)) continue;
            const auto child_time = creation_time(row.pid);
            // An unknown time on either side leaves the child out, since its parentage is
            // unproven. Equal times count as a match.
            if (!parent_time || !child_time || *child_time < *parent_time) continue;
            known.insert(row.pid);
            found.push_back(row.pid);
        }
    }
    return found;
}

class SystemProcessTable final : public ProcessTable {
public:
    std::optional<bool> is_listed(std::uint32_t pid) override {
        auto probe = win32::ProcessProbe::open(pid, win32::ProcessRights::LimitedQuery);
        // A process that refuses to be opened is still there.
        if (!probe) return probe.error().code == ERROR_ACCESS_DENIED ? std::optional<bool>(true) : std::nullopt;
        if (!*probe) return false;
        // A process object can outlive its process while someone holds a handle to it, so a
        // successful open does not yet mean it runs.
        auto running = (*probe)->running();
        if (!running) return std::nullopt;
        return *running;
    }

    std::optional<std::vector<std::uint32_t>> pids_named(std::string_view exe_name) override {
        const auto wide = utf::to_wide(exe_name);
        if (!wide) return std::nullopt;
        auto rows = snapshot();
        if (!rows) return std::nullopt;
        std::vector<std::uint32_t> pids;
        // The guard never counts itself, whatever its own file is called.
        const DWORD self = GetCurrentProcessId();
        for (const auto& row : *rows) {
            if (row.pid != self && same_name(row.image, *wide)) pids.push_back(row.pid);
        }
        return pids;
    }

    void end_trees(std::span<const std::uint32_t> pids) override {
        auto rows = snapshot();
        // The whole list is built before the first termination, because the creation times of
        // ended parents may no longer be readable. Without a snapshot just the given ids are
        // ended.
        const auto targets = rows ? with_descendants(*rows, pids) : std::vector<std::uint32_t>(pids.begin(), pids.end());
        for (const auto pid : targets) {
            win32::UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
            if (process) TerminateProcess(process.get(), 1);
        }
    }

    // No arguments, no special flags and no handle of the guard inherited.
    bool start(const std::filesystem::path& program) override {
        // The quotes keep a path with spaces in one piece. The string must be writable, as
        // CreateProcessW may modify the buffer.
        std::wstring command_line = L"\"" + program.wstring() + L"\"";
        const std::wstring folder = program.parent_path().wstring();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION created{};
        if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            folder.c_str(), &startup, &created)) {
            return false;
        }
        // The caller owns both returned handles; releasing them does not end the started program.
        win32::UniqueHandle process(created.hProcess);
        win32::UniqueHandle thread(created.hThread);
        return true;
    }
};

}  // namespace

ProcessTable& system_process_table() {
    static SystemProcessTable table;
    return table;
}

}  // namespace corvent::update_guard
