#pragma once
// Frames of the helper pipe, the same in both programs: a 4-byte little-endian
// body length, then one compact JSON value of at most 8 MiB.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvent/helper/byte_stream.hpp"
#include "corvent/helper/request.hpp"
#include "corvent/helper/response.hpp"

namespace corvent::helper {

// The largest body, 8 MiB; a body of exactly this size is allowed.
inline constexpr std::uint32_t kMaxFrameBody = 8388608;

// One kind and nothing more: the system's and the JSON reader's details are
// dropped. `Closed` is the clean end, not a failure.
struct FrameError {
    enum class Kind : std::uint8_t {
        Closed,     // the stream ended before the first byte of a frame
        TooLarge,   // a length above the limit, read (the body is left unread) or to write
        Truncated,  // the stream ended inside the length or the body
        Malformed,  // the body is no JSON value, or no message of the expected kind
        Io,         // any other read or write failure
    };
    Kind kind;

    bool is_clean_end() const { return kind == Kind::Closed; }
    // The kind's name, e.g. "TooLarge".
    std::string_view name() const;
    // e.g. "the frame length exceeds 8388608 bytes".
    std::string display() const;

    friend bool operator==(const FrameError&, const FrameError&) = default;
};

// Reads one frame and returns its body unparsed: Closed at a clean end,
// TooLarge without reading the body, Truncated or Io. Interrupted reads are
// repeated.
std::expected<std::string, FrameError> read_frame_body(ByteStream& stream);

// Writes the length and then `body`, each completely; TooLarge (nothing
// written) above the limit, Io for a failed write.
std::expected<void, FrameError> write_frame_body(ByteStream& stream, std::string_view body);

// One frame read as a message: the outcomes of `read_frame_body`, and
// Malformed for a body that `parse_request` or `parse_response` refuses
// (among them the empty body of a zero length).
std::expected<Request, FrameError> read_request(ByteStream& stream);
std::expected<Response, FrameError> read_response(ByteStream& stream);

// The message as one compact frame; Malformed (nothing written) when it cannot
// be serialised, e.g. a text that is not UTF-8.
std::expected<void, FrameError> write_frame(ByteStream& stream, const Request& request);
std::expected<void, FrameError> write_frame(ByteStream& stream, const Response& response);

}  // namespace corvent::helper
