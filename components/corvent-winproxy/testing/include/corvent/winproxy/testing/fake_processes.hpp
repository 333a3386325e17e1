/*
 * Answers process queries from a table the test fills, so no real process is consulted.
 * Construction enters the own identity as running; run and set replace whatever an id had before,
 * and an id without an entry gets a default ProcessLookup.
 */
#pragma once
// A process table for tests: this process's identity and what each other
// process id looks like.
#include <map>
#include <optional>

#include "corvent/winproxy/process_identity.hpp"

namespace corvent::winproxy::testing {

class FakeProcesses final : public ProcessInspector {
public:
    explicit FakeProcesses(ProcessIdentity self) : self_(self) { run(self); }

    BackendResult<ProcessIdentity> current() override {
        if (current_failure_) return std::unexpected(*current_failure_);
        return self_;
    }
    ProcessLookup lookup(std::uint32_t pid) override {
        ++lookups_;
        const auto found = table_.find(pid);
        return found == table_.end() ? ProcessLookup{} : found->second;
    }

    void run(ProcessIdentity process) { table_[process.pid] = {ProcessLookup::State::Running, process.creation_time}; }
    void set(std::uint32_t pid, ProcessLookup lookup) { table_[pid] = lookup; }
    // Stays in force for later calls of current; lookup is unaffected and goes on answering from
    // the table.
    void fail_current(BackendError error) { current_failure_ = std::move(error); }
    int lookups() const { return lookups_; }

private:
    ProcessIdentity self_;
    std::map<std::uint32_t, ProcessLookup> table_;
    std::optional<BackendError> current_failure_;
    int lookups_ = 0;
};

}  // namespace corvent::winproxy::testing
