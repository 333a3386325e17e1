#pragma once
// An elevation prompt played by a test: every start is recorded, and answers
// as scripted: the program runs and ends with an exit code, the user declines,
// the shell fails, or no process handle comes back. It stands for the prompt
// Wine never shows and for a user who says no.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "corvent/client_runtime/elevated_start.hpp"

namespace corvent::client_runtime::testing {

struct ElevatedOutcome {
    enum class Kind { Exited, Declined, Failed, NoProcess };
    Kind kind = Kind::Exited;
    std::optional<std::uint32_t> exit_code = 0;  // for Exited: none when it cannot be read

    static ElevatedOutcome exited(std::optional<std::uint32_t> code) { return {Kind::Exited, code}; }
    static ElevatedOutcome declined() { return {Kind::Declined, std::nullopt}; }
    static ElevatedOutcome failed() { return {Kind::Failed, std::nullopt}; }
    static ElevatedOutcome no_process() { return {Kind::NoProcess, std::nullopt}; }
};

class RecordingElevatedStarter final : public ElevatedStarter {
public:
    // Answers in order; once used up, every start exits with 0.
    void script(std::vector<ElevatedOutcome> outcomes);
    // Runs inside each start, before it answers (a test looks at the files
    // or the state at the moment of the prompt).
    void on_start(std::function<void(const ElevatedStart&)> hook);

    std::vector<ElevatedStart> starts() const;

    std::expected<std::unique_ptr<ElevatedProcess>, ElevatedStartError> start(const ElevatedStart& request) override;

private:
    mutable std::mutex mutex_;
    std::deque<ElevatedOutcome> outcomes_;
    std::function<void(const ElevatedStart&)> hook_;
    std::vector<ElevatedStart> starts_;
};

}  // namespace corvent::client_runtime::testing
