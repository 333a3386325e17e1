#pragma once
// The byte stream a frame travels over: a pipe connection, or memory in tests.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace corvent::helper {

struct StreamError {
    enum class Kind {
        Interrupted,  // the call may simply be repeated
        Failed,
    };
    Kind kind = Kind::Failed;
    std::string call;        // the system call that failed, e.g. "ReadFile"
    std::uint32_t code = 0;  // its error code

    friend bool operator==(const StreamError&, const StreamError&) = default;
};

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Reads at least one byte into the non-empty `buffer` and returns how many,
    // or 0 at the end of the stream. A peer that closed or broke the pipe is
    // the end of the stream, not a failure.
    virtual std::expected<std::size_t, StreamError> read_some(std::span<char> buffer) = 0;

    // Writes every byte of `data`, continuing partial writes; a write that
    // makes no progress is a failure.
    virtual std::expected<void, StreamError> write_all(std::string_view data) = 0;

    // Waits until the peer has read what was written. The service flushes
    // after each response (`run_session`); the client never does.
    virtual std::expected<void, StreamError> flush() { return {}; }
};

}  // namespace corvent::helper
