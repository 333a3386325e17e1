/*
 * Plays elevated starts from a queue of outcomes instead of showing a prompt. A start records its
 * request and takes one outcome under the mutex, runs the hook outside it, and then turns the
 * outcome into an error, an empty handle or a process whose exit code is already known.
 */
#include "corvent/client_runtime/testing/recording_elevated_starter.hpp"

namespace corvent::client_runtime::testing {
namespace {

// ERROR_CANCELLED and ERROR_FILE_NOT_FOUND, as the shell reports them.
constexpr std::uint32_t kCancelled = 1223;
constexpr std::uint32_t kNotFound = 2;

class ScriptedProcess final : public ElevatedProcess {
public:
    explicit ScriptedProcess(std::optional<std::uint32_t> code) : code_(code) {}
    // Returns at once, with the same code however often it is asked.
    std::optional<std::uint32_t> wait_for_exit_code() override { return code_; }

private:
    std::optional<std::uint32_t> code_;
};

}  // namespace

void RecordingElevatedStarter::script(std::vector<ElevatedOutcome> outcomes) {
    std::lock_guard lock(mutex_);
    // Replaces what is left of an earlier script; nothing is appended.
    outcomes_.assign(outcomes.begin(), outcomes.end());
}

void RecordingElevatedStarter::on_start(std::function<void(const ElevatedStart&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<ElevatedStart> RecordingElevatedStarter::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

std::expected<std::unique_ptr<ElevatedProcess>, ElevatedStartError> RecordingElevatedStarter::start(
    const ElevatedStart& request) {
    ElevatedOutcome outcome = ElevatedOutcome::exited(0);
    std::function<void(const ElevatedStart&)> hook;
    {
        std::lock_guard lock(mutex_);
        starts_.push_back(request);
        if (!outcomes_.empty()) {
            outcome = outcomes_.front();
            outcomes_.pop_front();
        }
        hook = hook_;
    }
    // Called without the lock, since the mutex is not recursive and the hook may call `starts` or
    // `script`. This start's outcome is already taken, so a script set here counts from the next
    // one.
    if (hook) hook(request);
    switch (outcome.kind) {
        case ElevatedOutcome::Kind::Declined:
            return std::unexpected(ElevatedStartError::declined(os_error_from_code(kCancelled, "ShellExecuteExW")));
        case ElevatedOutcome::Kind::Failed:
            return std::unexpected(ElevatedStartError::failed(os_error_from_code(kNotFound, "ShellExecuteExW")));
        case ElevatedOutcome::Kind::NoProcess:
            // A success with a null pointer: callers must check the pointer as well as the result.
            return std::unique_ptr<ElevatedProcess>();
        case ElevatedOutcome::Kind::Exited:
            break;
    }
    // Without `keep_process` the scripted exit code is dropped.
    if (!request.keep_process) return std::unique_ptr<ElevatedProcess>();
    return std::make_unique<ScriptedProcess>(outcome.exit_code);
}

}  // namespace corvent::client_runtime::testing
