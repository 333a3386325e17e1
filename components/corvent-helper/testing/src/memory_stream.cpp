/*
 * Serves reads from a fixed input and collects writes, with scripted interruptions, short reads
 * and failures, and builds length-prefixed frames to feed it.
 */
#include "corvent/helper/testing/memory_stream.hpp"

#include <algorithm>

namespace corvent::helper::testing {

std::expected<std::size_t, StreamError> MemoryStream::read_some(std::span<char> buffer) {
    if (interruptions_ > 0) {
        --interruptions_;
        return std::unexpected(StreamError{StreamError::Kind::Interrupted, "ReadFile", 0});
    }
    if (position_ >= fail_read_at_) return std::unexpected(StreamError{StreamError::Kind::Failed, "ReadFile", 5});
    // With 10 bytes of input, chunk 4 and failure at 6, reads give 4 and 2 bytes, then fail. At
    // the end of the input the count is 0.
    const std::size_t count = std::min({buffer.size(), chunk_, input_.size() - position_,
                                        fail_read_at_ - position_});
    std::copy_n(input_.data() + position_, count, buffer.data());
    position_ += count;
    return count;
}

std::expected<void, StreamError> MemoryStream::write_all(std::string_view data) {
    // Once the writes are used up, `flush` fails too, though a flush doesn't use one up.
    if (writes_left_ == 0) return std::unexpected(StreamError{StreamError::Kind::Failed, "WriteFile", 232});
    --writes_left_;
    written_.append(data);
    return {};
}

std::expected<void, StreamError> MemoryStream::flush() {
    if (writes_left_ == 0) return std::unexpected(StreamError{StreamError::Kind::Failed, "FlushFileBuffers", 232});
    ++flushes_;
    return {};
}

std::string frame_header(std::uint32_t length) {
    std::string header(4, '\0');
    // Lowest byte first: length 258 becomes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) header[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xff);
    return header;
}

std::string frame_of(std::string_view body) {
    return frame_header(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

}  // namespace corvent::helper::testing
