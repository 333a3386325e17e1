/*
 * Moves bytes through a pipe handle with synchronous ReadFile and WriteFile calls, turning system
 * errors into StreamError values that name the failing call. The HANDLE overload of
 * exchange_with_deadline wraps a pipe in such a stream and runs the generic exchange on it.
 */
#include <algorithm>
#include <limits>

#include "corvent/helper/pipe_stream.hpp"

namespace corvent::helper {
namespace {

std::unexpected<StreamError> failure(const char* call, DWORD code) {
    return std::unexpected(StreamError{StreamError::Kind::Failed, call, code});
}

// One ReadFile or WriteFile moves at most this much.
constexpr std::size_t kLargestCall = std::numeric_limits<DWORD>::max();

}  // namespace

std::expected<std::size_t, StreamError> PipeStream::read_some(std::span<char> buffer) {
    DWORD read = 0;
    // Clamped before the cast: a 4,294,967,296-byte buffer would otherwise become a request for 0
    // bytes; now it asks for 4,294,967,295.
    const auto size = static_cast<DWORD>(std::min(buffer.size(), kLargestCall));
    if (!ReadFile(pipe_, buffer.data(), size, &read, nullptr)) {
        const DWORD code = GetLastError();
        // A closed or disconnected peer is the end of the stream, reported as 0 bytes and not as
        // an error.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return 0;
        return failure("ReadFile", code);
    }
    return read;
}

std::expected<void, StreamError> PipeStream::write_all(std::string_view data) {
    while (!data.empty()) {
        DWORD written = 0;
        const auto size = static_cast<DWORD>(std::min(data.size(), kLargestCall));
        if (!WriteFile(pipe_, data.data(), size, &written, nullptr)) return failure("WriteFile", GetLastError());
        // A successful call that wrote nothing would leave `data` unchanged and the loop without
        // an end.
        if (written == 0) return failure("WriteFile", ERROR_WRITE_FAULT);
        // With 10 bytes given and 4 written, the next round sends the remaining 6.
        data.remove_prefix(written);
    }
    return {};
}

std::expected<void, StreamError> PipeStream::flush() {
    // On a pipe this blocks until the other end has read everything written.
    if (!FlushFileBuffers(pipe_)) return failure("FlushFileBuffers", GetLastError());
    return {};
}

ExchangeOutcome exchange_with_deadline(HANDLE pipe, const Request& request, std::chrono::milliseconds timeout,
                                       std::stop_token stop) {
    PipeStream stream(pipe);
    return exchange_with_deadline(stream, request, timeout, std::move(stop));
}

}  // namespace corvent::helper
