#pragma once
// A Win32 pipe handle as a byte stream, and the pipe exchange under a
// deadline. Windows only.
#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <expected>
#include <stop_token>

#include "corvent/base/os_error.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/byte_stream.hpp"
#include "corvent/helper/exchange.hpp"

namespace corvent::helper {

// Blocking ReadFile and WriteFile on a pipe handle it does not own. A closed
// or broken pipe reads as the end of the stream; a call that the deadline
// watchdog cancelled fails (ERROR_OPERATION_ABORTED). `flush` is
// FlushFileBuffers, which waits until the peer has read everything.
class PipeStream final : public ByteStream {
public:
    explicit PipeStream(HANDLE pipe) : pipe_(pipe) {}

    std::expected<std::size_t, StreamError> read_some(std::span<char> buffer) override;
    std::expected<void, StreamError> write_all(std::string_view data) override;
    std::expected<void, StreamError> flush() override;

private:
    HANDLE pipe_;
};

// A real handle of the calling thread: DuplicateHandle of GetCurrentThread
// into this process with the same access.
std::expected<win32::UniqueHandle, OsError> duplicate_current_thread();

// `exchange_with_deadline` on the pipe, the calling thread guarded on the
// process's registry (its "pipe-deadline" thread).
ExchangeOutcome exchange_with_deadline(HANDLE pipe, const Request& request, std::chrono::milliseconds timeout,
                                       std::stop_token stop = {});

}  // namespace corvent::helper
#endif
