/*
 * Carries requests and responses over a byte stream as frames, each a four-byte little-endian
 * length followed by a compact JSON body. Reading fetches the header, checks the length, fetches
 * the body and hands it to the message's parser; writing runs the same path backwards. No state is
 * kept between calls, so the stream's position is all that links one frame to the next. After a
 * TooLarge, Truncated or Io result on reading, that position is no longer known to be the start of
 * a frame.
 */
#include "corvent/helper/frame.hpp"

#include <array>

namespace corvent::helper {
namespace {

using FrameKind = FrameError::Kind;

std::unexpected<FrameError> frame_failure(FrameKind kind) { return std::unexpected(FrameError{kind}); }

// How far `read_exact` got.
enum class Fill { Full, EndBeforeFirstByte, EndInside, Failed };

// Fills `buffer` completely, repeating interrupted reads.
Fill read_exact(ByteStream& stream, std::span<char> buffer) {
    // Also the offset at which the next read resumes, so an interrupted or short read loses
    // nothing. An empty buffer skips the loop and counts as Full without touching the stream.
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        auto got = stream.read_some(buffer.subspan(filled));
        if (!got) {
            if (got.error().kind == StreamError::Kind::Interrupted) continue;
            return Fill::Failed;
        }
        // A read of zero bytes means the end of the stream. Whether anything arrived before it
        // decides the result: 0 of 4 header bytes is EndBeforeFirstByte, 2 of 4 is EndInside.
        if (*got == 0) return filled == 0 ? Fill::EndBeforeFirstByte : Fill::EndInside;
        filled += *got;
    }
    return Fill::Full;
}

// Lowest byte first, whatever the machine's own byte order: 300 is 0x12c and becomes 2c 01 00 00.
std::array<char, 4> encode_length(std::uint32_t length) {
    return {static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
            static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff)};
}

std::uint32_t decode_length(const std::array<char, 4>& bytes) {
    std::uint32_t length = 0;
    // Starts at the highest byte, so 2c 01 00 00 builds up 0, 0, 1, 300. The cast to unsigned char
    // is needed because a signed char of 0x80 or more would spread its sign bit over the upper
    // bytes.
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[i]);
    return length;
}

// Frame errors pass through unchanged, but the parser's own error text is dropped and becomes
// Malformed.
template <class Message, class Parser>
std::expected<Message, FrameError> read_message(ByteStream& stream, Parser parse) {
    auto body = read_frame_body(stream);
    if (!body) return std::unexpected(body.error());
    auto message = parse(*body);
    if (!message) return frame_failure(FrameKind::Malformed);
    return std::move(*message);
}

// A value that cannot be dumped is reported before anything has been written to the stream.
std::expected<void, FrameError> write_json(ByteStream& stream, const json::Json& value) {
    auto body = json::dump_compact(value);
    if (!body) return frame_failure(FrameKind::Malformed);
    return write_frame_body(stream, *body);
}

}  // namespace

std::string_view FrameError::name() const {
    switch (kind) {
        case FrameKind::Closed: return "Closed";
        case FrameKind::TooLarge: return "TooLarge";
        case FrameKind::Truncated: return "Truncated";
        case FrameKind::Malformed: return "Malformed";
        case FrameKind::Io: return "Io";
    }
    // Reached only by a kind outside the listed ones, which then reads as Io.
    return "Io";
}

std::string FrameError::display() const {
    switch (kind) {
        case FrameKind::Closed: return "the pipe was closed";
        case FrameKind::TooLarge: return "the frame length exceeds " + std::to_string(kMaxFrameBody) + " bytes";
        case FrameKind::Truncated: return "the pipe was closed inside a frame";
        case FrameKind::Malformed: return "the frame does not hold a valid message";
        case FrameKind::Io: return "the pipe failed";
    }
    return "the pipe failed";
}

// Closed is reserved for an end exactly between two frames, which lets a caller tell an orderly
// close from a broken message.
std::expected<std::string, FrameError> read_frame_body(ByteStream& stream) {
    std::array<char, 4> header{};
    switch (read_exact(stream, header)) {
        case Fill::Full: break;
        case Fill::EndBeforeFirstByte: return frame_failure(FrameKind::Closed);
        case Fill::EndInside: return frame_failure(FrameKind::Truncated);
        case Fill::Failed: return frame_failure(FrameKind::Io);
    }
    const std::uint32_t length = decode_length(header);
    // Must come before the buffer is created, since the length is whatever the peer sent and could
    // otherwise ask for almost 4 GiB.
    if (length > kMaxFrameBody) return frame_failure(FrameKind::TooLarge);
    std::string body(length, '\0');
    switch (read_exact(stream, body)) {
        case Fill::Full: return body;
        // Even with no body byte read, the header was already consumed, so the frame is cut short
        // and not Closed.
        case Fill::EndBeforeFirstByte:
        case Fill::EndInside: return frame_failure(FrameKind::Truncated);
        case Fill::Failed: return frame_failure(FrameKind::Io);
    }
    return frame_failure(FrameKind::Io);
}

// The limit is checked before the first write, so an oversized body leaves the stream untouched.
std::expected<void, FrameError> write_frame_body(ByteStream& stream, std::string_view body) {
    if (body.size() > kMaxFrameBody) return frame_failure(FrameKind::TooLarge);
    const auto header = encode_length(static_cast<std::uint32_t>(body.size()));
    if (!stream.write_all(std::string_view(header.data(), header.size()))) return frame_failure(FrameKind::Io);
    // An empty body is a frame of the header alone. If this write fails, the header has already
    // gone out and the frame cannot simply be sent again.
    if (!body.empty() && !stream.write_all(body)) return frame_failure(FrameKind::Io);
    return {};
}

std::expected<Request, FrameError> read_request(ByteStream& stream) {
    return read_message<Request>(stream, parse_request);
}

std::expected<Response, FrameError> read_response(ByteStream& stream) {
    return read_message<Response>(stream, parse_response);
}

std::expected<void, FrameError> write_frame(ByteStream& stream, const Request& request) {
    return write_json(stream, request_to_json(request));
}

std::expected<void, FrameError> write_frame(ByteStream& stream, const Response& response) {
    return write_json(stream, response_to_json(response));
}

}  // namespace corvent::helper
