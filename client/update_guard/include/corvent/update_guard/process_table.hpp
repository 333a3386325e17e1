#pragma once
// What the update guard asks of the machine's processes: is a pid listed,
// which pids run an image name, end those, start the restored client. One
// seam, the system's table (Windows), and a double in testing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvent::update_guard {

class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // Whether a process with this id runs; none when the table cannot be read.
    virtual std::optional<bool> is_listed(std::uint32_t pid) = 0;
    // The ids of the processes whose image file name equals `exe_name`
    // (ASCII case folded); none when the table cannot be read.
    virtual std::optional<std::vector<std::uint32_t>> pids_named(std::string_view exe_name) = 0;
    // Ends these processes and the processes they started; every failure is
    // ignored.
    virtual void end_trees(std::span<const std::uint32_t> pids) = 0;
    // Starts the program without arguments, not waited for; false when it
    // could not be started.
    virtual bool start(const std::filesystem::path& program) = 0;
};

#ifdef _WIN32
// The system's process table, read through a snapshot of it (no helper
// program runs, so nothing planted beside the guard can run in its place).
ProcessTable& system_process_table();
#endif

}  // namespace corvent::update_guard
