#pragma once
// A process table driven by a script over the fake clock: which pids are
// listed when, what the guard ended and started.
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "corvent/update_guard/process_table.hpp"

namespace corvent::update_guard::testing {

class FakeProcessTable final : public ProcessTable {
public:
    // Answers of the two queries; none stands for a table that cannot be read.
    std::function<std::optional<bool>(std::uint32_t)> listed = [](std::uint32_t) { return false; };
    std::function<std::optional<std::vector<std::uint32_t>>(std::string_view)> named =
        [](std::string_view) { return std::vector<std::uint32_t>{}; };
    bool start_succeeds = true;

    std::vector<std::uint32_t> ended;
    std::vector<std::filesystem::path> started;
    std::size_t listed_queries = 0;
    std::size_t named_queries = 0;

    std::optional<bool> is_listed(std::uint32_t pid) override {
        ++listed_queries;
        return listed(pid);
    }
    std::optional<std::vector<std::uint32_t>> pids_named(std::string_view exe_name) override {
        ++named_queries;
        return named(exe_name);
    }
    void end_trees(std::span<const std::uint32_t> pids) override { ended.insert(ended.end(), pids.begin(), pids.end()); }
    bool start(const std::filesystem::path& program) override {
        started.push_back(program);
        return start_succeeds;
    }
};

}  // namespace corvent::update_guard::testing
