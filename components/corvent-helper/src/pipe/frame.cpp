#include "corvent/helper/frame.hpp"

#include <array>

namespace corvent::helper {
namespace {

using Kind = FrameError::Kind;

std::unexpected<FrameError> fail(Kind kind) { return std::unexpected(FrameError{kind}); }

// How far `read_exact` got.
enum class Fill { Full, EndBeforeFirstByte, EndInside, Failed };

// Fills `buffer` completely, repeating interrupted reads.
Fill read_exact(ByteStream& stream, std::span<char> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        auto got = stream.read_some(buffer.subspan(filled));
        if (!got) {
            if (got.error().kind == StreamError::Kind::Interrupted) continue;
            return Fill::Failed;
        }
        if (*got == 0) return filled == 0 ? Fill::EndBeforeFirstByte : Fill::EndInside;
        filled += *got;
    }
    return Fill::Full;
}

std::array<char, 4> encode_length(std::uint32_t length) {
    return {static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
            static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff)};
}

std::uint32_t decode_length(const std::array<char, 4>& bytes) {
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[i]);
    return length;
}

template <class Message, class Parser>
std::expected<Message, FrameError> read_message(ByteStream& stream, Parser parse) {
    auto body = read_frame_body(stream);
    if (!body) return std::unexpected(body.error());
    auto message = parse(*body);
    if (!message) return fail(Kind::Malformed);
    return std::move(*message);
}

std::expected<void, FrameError> write_json(ByteStream& stream, const json::Json& value) {
    auto body = json::dump_compact(value);
    if (!body) return fail(Kind::Malformed);
    return write_frame_body(stream, *body);
}

}  // namespace

std::string_view FrameError::name() const {
    switch (kind) {
        case Kind::Closed: return "Closed";
        case Kind::TooLarge: return "TooLarge";
        case Kind::Truncated: return "Truncated";
        case Kind::Malformed: return "Malformed";
        case Kind::Io: return "Io";
    }
    return "Io";
}

std::string FrameError::display() const {
    switch (kind) {
        case Kind::Closed: return "the pipe was closed";
        case Kind::TooLarge: return "the frame length exceeds " + std::to_string(kMaxFrameBody) + " bytes";
        case Kind::Truncated: return "the pipe was closed inside a frame";
        case Kind::Malformed: return "the frame does not hold a valid message";
        case Kind::Io: return "the pipe failed";
    }
    return "the pipe failed";
}

std::expected<std::string, FrameError> read_frame_body(ByteStream& stream) {
    std::array<char, 4> header{};
    switch (read_exact(stream, header)) {
        case Fill::Full: break;
        case Fill::EndBeforeFirstByte: return fail(Kind::Closed);
        case Fill::EndInside: return fail(Kind::Truncated);
        case Fill::Failed: return fail(Kind::Io);
    }
    const std::uint32_t length = decode_length(header);
    if (length > kMaxFrameBody) return fail(Kind::TooLarge);
    std::string body(length, '\0');
    switch (read_exact(stream, body)) {
        case Fill::Full: return body;
        case Fill::EndBeforeFirstByte:
        case Fill::EndInside: return fail(Kind::Truncated);
        case Fill::Failed: return fail(Kind::Io);
    }
    return fail(Kind::Io);
}

std::expected<void, FrameError> write_frame_body(ByteStream& stream, std::string_view body) {
    if (body.size() > kMaxFrameBody) return fail(Kind::TooLarge);
    const auto header = encode_length(static_cast<std::uint32_t>(body.size()));
    if (!stream.write_all(std::string_view(header.data(), header.size()))) return fail(Kind::Io);
    if (!body.empty() && !stream.write_all(body)) return fail(Kind::Io);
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
