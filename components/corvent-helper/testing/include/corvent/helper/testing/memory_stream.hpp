#pragma once
// A byte stream in memory standing in for one pipe connection: it reads from
// a given input (in chunks of a chosen size, as a pipe may deliver it), records
// what is written and flushed, and can fail or interrupt a chosen call.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "corvent/helper/byte_stream.hpp"

namespace corvent::helper::testing {

class MemoryStream final : public ByteStream {
public:
    explicit MemoryStream(std::string input = {}, std::size_t chunk = std::numeric_limits<std::size_t>::max())
        : input_(std::move(input)), chunk_(chunk) {}

    std::expected<std::size_t, StreamError> read_some(std::span<char> buffer) override;
    std::expected<void, StreamError> write_all(std::string_view data) override;
    std::expected<void, StreamError> flush() override;

    // The read that starts at input offset `offset` fails, and every later one.
    void fail_reads_from(std::size_t offset) { fail_read_at_ = offset; }
    // The next `count` reads are interrupted before they read anything.
    void interrupt_reads(int count) { interruptions_ = count; }
    // Writes and flushes fail once `count` writes have succeeded.
    void fail_writes_after(std::size_t count) { writes_left_ = count; }

    std::size_t consumed() const { return position_; }
    const std::string& written() const { return written_; }
    std::size_t flushes() const { return flushes_; }

private:
    std::string input_;
    std::size_t chunk_;
    std::size_t position_ = 0;
    std::size_t fail_read_at_ = std::numeric_limits<std::size_t>::max();
    int interruptions_ = 0;
    std::size_t writes_left_ = std::numeric_limits<std::size_t>::max();
    std::string written_;
    std::size_t flushes_ = 0;
};

// The length prefix of a frame of `length` bytes.
std::string frame_header(std::uint32_t length);
// A whole frame holding `body`.
std::string frame_of(std::string_view body);

}  // namespace corvent::helper::testing
