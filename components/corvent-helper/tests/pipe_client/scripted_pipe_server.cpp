/*
 * Runs a pool of pipe instances with one thread each and answers requests from a script that the
 * threads share. All instances are created before the first thread starts, so a failed creation
 * leaves no worker behind. Each worker then repeats connect, serve and disconnect on its own
 * instance, and the script hears of every connection served, every byte read and every complete
 * request. Destruction raises a stop flag, wakes the blocked workers until their count falls to
 * zero, and only then joins them.
 */
#include "scripted_pipe_server.hpp"

#include "corvent/base/utf.hpp"
#include "corvent/helper/frame.hpp"
#include "corvent/helper/pipe_stream.hpp"

namespace corvent::helper::testing {
namespace {

using namespace std::chrono_literals;

// Counts every byte a client sent.
class CountingStream final : public ByteStream {
public:
    CountingStream(HANDLE pipe, ServiceScript& script) : pipe_(pipe), script_(script) {}

    std::expected<std::size_t, StreamError> read_some(std::span<char> buffer) override {
        auto got = pipe_.read_some(buffer);
        // Counted before the frame reader sees the bytes, so an incomplete request counts too; an
        // error or an empty read adds nothing.
        if (got && *got > 0) script_.note_bytes(*got);
        return got;
    }
    std::expected<void, StreamError> write_all(std::string_view data) override { return pipe_.write_all(data); }

private:
    PipeStream pipe_;
    ServiceScript& script_;
};

std::expected<win32::UniqueHandle, OsError> create_instance(const std::wstring& name, bool first,
                                                            std::size_t instances) {
    win32::UniqueHandle pipe(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        static_cast<DWORD>(instances), 65536, 65536, 0, nullptr));
    if (!pipe) return std::unexpected(last_os_error("CreateNamedPipeW"));
    return pipe;
}

}  // namespace

std::expected<std::unique_ptr<ScriptedPipeServer>, OsError> ScriptedPipeServer::start(
    const std::string& pipe_name, std::shared_ptr<ServiceScript> script, std::size_t instances) {
    std::unique_ptr<ScriptedPipeServer> server(
        new ScriptedPipeServer(utf::to_wide(pipe_name).value_or(L""), std::move(script)));
    std::vector<win32::UniqueHandle> pipes;
    for (std::size_t i = 0; i < instances; ++i) {
        // Only the first call may carry the first-instance flag: on a later one Windows would
        // refuse the name this server already holds.
        auto pipe = create_instance(server->pipe_name_, i == 0, instances);
        if (!pipe) return std::unexpected(pipe.error());
        pipes.push_back(std::move(*pipe));
    }
    for (auto& pipe : pipes) {
        // Raised here and not in run(): otherwise the destructor could read zero before a worker
        // had begun, skip the waking and hang in join().
        server->running_.fetch_add(1);
        server->workers_.emplace_back([s = server.get(), p = std::move(pipe)]() mutable { s->run(std::move(p)); });
    }
    return server;
}

ScriptedPipeServer::~ScriptedPipeServer() {
    stopping_.store(true);
    // A worker may be between two blocking calls when it is cancelled: repeat.
    while (running_.load() > 0) {
        wake_workers();
        std::this_thread::sleep_for(10ms);
    }
    for (auto& worker : workers_) worker.join();
}

void ScriptedPipeServer::wake_workers() {
    {
        std::lock_guard lock(mutex_);
        for (const auto& thread : worker_threads_) CancelSynchronousIo(thread.get());
    }
    // A client that connects and leaves at once ends a wait for a connection
    // even where cancelling it does not.
    win32::UniqueHandle client(
        CreateFileW(pipe_name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

void ScriptedPipeServer::run(win32::UniqueHandle pipe) {
    // Registers a handle to this thread so that wake_workers() can cancel its blocking calls; the
    // lock is needed because other workers register at the same time.
    if (auto thread = duplicate_current_thread()) {
        std::lock_guard lock(mutex_);
        worker_threads_.push_back(std::move(*thread));
    }
    while (!stopping_.load()) {
        // ERROR_NO_DATA: a client came and already left; it still counts as a
        // connection, which its first read then finds closed.
        const bool connected = ConnectNamedPipe(pipe.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED ||
                               GetLastError() == ERROR_NO_DATA;
        // The flag is read again because the connection may be the one wake_workers() made, which
        // the script must not count.
        if (connected && !stopping_.load()) serve_connection(pipe.get());
        // An instance must be disconnected before ConnectNamedPipe can wait for another client on
        // it.
        DisconnectNamedPipe(pipe.get());
    }
    running_.fetch_sub(1);
}

void ScriptedPipeServer::serve_connection(HANDLE pipe) {
    const std::size_t number = script_->open_connection();
    CountingStream stream(pipe, *script_);
    for (;;) {
        auto request = read_request(stream);
        if (!request) break;
        const Answer answer = script_->answer(number, *request);
        if (const auto* reply = std::get_if<Response>(&answer)) {
            if (!write_frame(stream, *reply)) break;
        } else if (std::holds_alternative<Hangup>(answer)) {
            break;
        }
        // Silence: read on until the client gives up and closes.
    }
    // Every way out of the loop is a break, so each open_connection() is matched by one close
    // here.
    script_->close_connection();
}

}  // namespace corvent::helper::testing
