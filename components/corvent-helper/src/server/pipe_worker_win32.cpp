#include "pipe_worker.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "corvent/helper/deadline.hpp"
#include "corvent/helper/pipe_stream.hpp"
#include "corvent/helper/session.hpp"
#include "corvent/helper/windows_path.hpp"

namespace corvent::helper {
namespace {

// The worker's end of one session: reads only as a wait the canceller may
// break, and only while no stop is requested; each write and flush under the
// instance's deadline.
class WorkerPipeStream final : public ByteStream {
public:
    WorkerPipeStream(HANDLE pipe, WorkerWaits& waits, const StopSignal& stop, std::chrono::milliseconds deadline)
        : pipe_(pipe), waits_(waits), stop_(stop), deadline_(deadline) {}

    std::expected<std::size_t, StreamError> read_some(std::span<char> buffer) override {
        if (!waits_.begin(stop_)) return std::unexpected(StreamError{StreamError::Kind::Failed, "ReadFile", ERROR_OPERATION_ABORTED});
        auto read = pipe_.read_some(buffer);
        waits_.end();
        return read;
    }

    std::expected<void, StreamError> write_all(std::string_view data) override {
        return guarded("WriteFile", [&] { return pipe_.write_all(data); });
    }

    std::expected<void, StreamError> flush() override {
        return guarded("FlushFileBuffers", [&] { return pipe_.flush(); });
    }

private:
    // A call the watchdog cancelled fails as a time-out ("pipe write timed
    // out"), whatever it returned. Without a handle of this thread the call
    // runs unguarded.
    template <class Call>
    std::expected<void, StreamError> guarded(const char* name, Call&& call) {
        IoDeadline deadline = IoDeadline::for_current_thread(deadline_);
        auto result = call();
        if (deadline.finish()) return std::unexpected(StreamError{StreamError::Kind::Failed, name, ERROR_TIMEOUT});
        return result;
    }

    PipeStream pipe_;
    WorkerWaits& waits_;
    const StopSignal& stop_;
    std::chrono::milliseconds deadline_;
};

// ConnectNamedPipe as a cancellable wait; true once a client is connected.
bool wait_for_client(HANDLE pipe, WorkerWaits& waits, const StopSignal& stop) {
    if (!waits.begin(stop)) return false;
    const BOOL connected = ConnectNamedPipe(pipe, nullptr);
    const DWORD error = connected ? ERROR_SUCCESS : GetLastError();
    waits.end();
    if (connected || error == ERROR_PIPE_CONNECTED) return true;
    // A client that opened and closed the instance before the wait completed
    // leaves it needing a disconnect before it can accept the next one.
    if (error == ERROR_NO_DATA) DisconnectNamedPipe(pipe);
    return false;
}

// 50 ms, less when the stop is requested meanwhile.
void pause_after_failed_wait(const StopSignal& stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop.token(), std::chrono::milliseconds(50), [] { return false; });
}

bool is_configured_client(HANDLE pipe, const WorkerContext& context) {
    const auto image = context.clients.client_image(pipe);
    return image && same_path(*image, context.settings.client_exe);
}

void serve_session(const PipeInstance& instance, WorkerWaits& waits, const WorkerContext& context) {
    context.activity.session_started();
    {
        WorkerPipeStream stream(instance.handle.get(), waits, context.stop, instance.write_deadline);
        (void)run_session(stream, context.backend);
    }
    DisconnectNamedPipe(instance.handle.get());
    // Read before the activity is touched: the back end's mutex is never held
    // while the activity's is taken.
    const bool tun_active = context.backend.with_lock([](Backend& backend) { return backend.tun_active(); });
    context.activity.session_ended(tun_active);
}

// The worker's waits, cancelled through its own thread handle.
std::shared_ptr<WorkerWaits> register_worker(StopSignal& stop) {
    auto thread = duplicate_current_thread();
    if (!thread) return nullptr;
    auto handle = std::make_shared<win32::UniqueHandle>(std::move(*thread));
    auto waits = std::make_shared<WorkerWaits>([handle] { CancelSynchronousIo(handle->get()); });
    stop.add_worker(waits);
    return waits;
}

}  // namespace

void pipe_worker(PipeInstance instance, const WorkerContext& context) {
    const auto waits = register_worker(context.stop);
    if (!waits) return;  // this instance then serves nobody
    const HANDLE pipe = instance.handle.get();
    while (!context.stop.stop_requested()) {
        if (!wait_for_client(pipe, *waits, context.stop)) {
            if (!context.stop.stop_requested()) pause_after_failed_wait(context.stop);
            continue;
        }
        if (!is_configured_client(pipe, context)) {
            DisconnectNamedPipe(pipe);
            continue;
        }
        serve_session(instance, *waits, context);
    }
}

}  // namespace corvent::helper
