/*
 * Checks how frames are read and written over an in-memory stream: a four-byte little-endian
 * length, then a JSON body of that many bytes. The read tests build raw input with frame_of and
 * frame_header, then compare the parsed message or the error kind. The table test also checks how
 * far the stream was consumed. The write tests inspect the bytes that reached the stream or read
 * them back. A fresh MemoryStream per case keeps positions and injected failures from leaking into
 * the next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvent/helper/frame.hpp"
#include "corvent/helper/testing/memory_stream.hpp"

namespace corvent::helper {
namespace {

using testing::frame_header;
using testing::frame_of;
using testing::MemoryStream;
using Kind = FrameError::Kind;

// A "startTun" body of exactly `size` bytes.
std::string start_tun_body(std::size_t size) {
    // Head is 34 bytes and tail is 2, so `size` must be at least 36; below that the unsigned
    // subtraction wraps round to a huge fill count.
    const std::string head = R"({"type":"startTun","profileYaml":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// The whole input is taken from the stream.
constexpr std::size_t kAll = static_cast<std::size_t>(-1);

struct ReadCase {
    const char* name;
    std::string input;
    std::expected<Request, FrameError> outcome;
    std::size_t consumed = kAll;  // bytes taken from the stream
};

TEST(FrameRead, TellsEveryOutcomeOfOneFrame) {
    const std::string status = R"({"type":"status"})";
    const std::string at_limit = start_tun_body(kMaxFrameBody);
    // Cuts the profile back out of the body: skip the 34 bytes of head and leave off 36 in total,
    // so the 2 bytes of tail go too.
    const std::string at_limit_profile = at_limit.substr(34, at_limit.size() - 36);
    const auto failed = [](Kind kind) { return std::unexpected(FrameError{kind}); };
    // The status body is 17 bytes long, hence frame_header(17) in the truncated rows. Rows with a
    // consumed count of 4 carry a body that must stay unread, because the length alone already
    // decides the outcome. A body that arrives whole but does not parse is still consumed to its
    // end.
    const std::vector<ReadCase> cases = {
        {"whole frame", frame_of(status), requests::Status{}},
        {"white space around the body", frame_of(" \r\n\t" + status + "\n "), requests::Status{}},
        {"body of exactly 8 MiB", frame_of(at_limit), requests::StartTun{at_limit_profile}},
        {"end before the first byte", "", failed(Kind::Closed)},
        {"end after two bytes of the length", frame_header(17).substr(0, 2), failed(Kind::Truncated)},
        {"end inside the body", frame_header(17) + "{\"type\"", failed(Kind::Truncated)},
        {"length one above the limit, body unread", frame_header(kMaxFrameBody + 1) + status, failed(Kind::TooLarge), 4},
        {"largest length", frame_header(0xffffffff) + status, failed(Kind::TooLarge), 4},
        {"zero length", frame_header(0) + status, failed(Kind::Malformed), 4},
        {"trailing text after the JSON", frame_of(status + " x"), failed(Kind::Malformed)},
        {"a second JSON value", frame_of(status + "{}"), failed(Kind::Malformed)},
        {"not JSON", frame_of("status"), failed(Kind::Malformed)},
        {"text that is not UTF-8", frame_of("{\"type\":\"startTun\",\"profileYaml\":\"\xff\"}"), failed(Kind::Malformed)},
        {"JSON but no request", frame_of(R"({"type":"nap"})"), failed(Kind::Malformed)},
    };
    for (const auto& c : cases) {
        MemoryStream stream(c.input);
        EXPECT_EQ(read_request(stream), c.outcome) << c.name;
        EXPECT_EQ(stream.consumed(), c.consumed == kAll ? c.input.size() : c.consumed) << c.name;
    }
}

TEST(FrameRead, SurvivesShortAndInterruptedReads) {
    const std::string input = frame_of(R"({"type":"hello","clientVersion":3})") + frame_of(R"({"type":"stop"})");
    // Chunks of 1 and 3 are smaller than the four-byte length, so even the length has to be put
    // together from several reads.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{5}}) {
        MemoryStream stream(input, chunk);
        stream.interrupt_reads(2);
        EXPECT_EQ(read_request(stream), Request{requests::Hello{3}}) << chunk;
        EXPECT_EQ(read_request(stream), Request{requests::Stop{}}) << chunk;
        // Closed, rather than Truncated, shows that the two reads before it ended exactly at the
        // frame boundaries.
        EXPECT_EQ(read_request(stream), std::unexpected(FrameError{Kind::Closed})) << chunk;
    }
}

TEST(FrameRead, ReadFailuresAreIo) {
    const std::string input = frame_of(R"({"type":"status"})");
    // The frame is 4 + 17 bytes, so the failure falls before the length, inside it, at the first
    // body byte and five bytes into the body. Offset 0 must give Io and not Closed, which is kept
    // for a clean end.
    for (std::size_t offset : {std::size_t{0}, std::size_t{2}, std::size_t{4}, std::size_t{9}}) {
        MemoryStream stream(input);
        stream.fail_reads_from(offset);
        EXPECT_EQ(read_request(stream), std::unexpected(FrameError{Kind::Io})) << offset;
    }
}

TEST(FrameRead, ResponsesAreReadByTheResponseRules) {
    // The unknown "extra" field is tolerated in a response. The second frame would be a valid
    // request, but it is malformed when read as a response.
    MemoryStream stream(frame_of(R"({"type":"state","state":"idle","extra":1})") + frame_of(R"({"type":"status"})"));
    EXPECT_EQ(read_response(stream), Response{responses::State{ServiceState::Idle}});
    EXPECT_EQ(read_response(stream), std::unexpected(FrameError{Kind::Malformed}));
}

TEST(FrameWrite, WritesTheLittleEndianLengthAndTheCompactBody) {
    MemoryStream stream;
    ASSERT_TRUE(write_frame(stream, Request{requests::Hello{3}}));
    ASSERT_TRUE(write_frame(stream, Response{responses::Error{ErrorCode::NotReady}}));
    const std::string hello = R"({"type":"hello","clientVersion":3})";
    const std::string error = R"({"type":"error","code":"not_ready"})";
    // The lengths are built from character lists because a plain literal would end at its first
    // zero byte. The bodies are 34 and 35 bytes long.
    EXPECT_EQ(stream.written(), std::string({34, 0, 0, 0}) + hello + std::string({35, 0, 0, 0}) + error);
    EXPECT_EQ(stream.flushes(), 0u);
}

TEST(FrameWrite, RefusesWhatCannotBeSentAndWritesNothing) {
    const std::string head = R"({"type":"startTun","profileYaml":")";
    const std::size_t room = kMaxFrameBody - head.size() - 2;  // profile length that fills the limit
    const struct {
        const char* name;
        std::string profile;
        std::optional<FrameError> error;
    } cases[] = {
        {"body of exactly 8 MiB", std::string(room, 'a'), std::nullopt},
        {"body one byte above 8 MiB", std::string(room + 1, 'a'), FrameError{Kind::TooLarge}},
        {"text that is not UTF-8", "a\xff", FrameError{Kind::Malformed}},
    };
    for (const auto& c : cases) {
        MemoryStream stream;
        const auto written = write_frame(stream, Request{requests::StartTun{c.profile}});
        if (c.error) {
            EXPECT_EQ(written, std::unexpected(*c.error)) << c.name;
            // Checking that nothing was written matters as much as the error: a length sent ahead
            // of a refused body would leave the reader waiting for bytes that never come.
            EXPECT_TRUE(stream.written().empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(written) << c.name;
        MemoryStream back(stream.written());
        EXPECT_EQ(read_request(back), Request{requests::StartTun{c.profile}}) << c.name;
    }
}

TEST(FrameWrite, WriteFailuresAreIo) {
    // With 1 the first write succeeds and a later one fails, so this expectation relies on a frame
    // taking more than one write.
    for (std::size_t good_writes : {std::size_t{0}, std::size_t{1}}) {
        MemoryStream stream;
        stream.fail_writes_after(good_writes);
        EXPECT_EQ(write_frame(stream, Response{responses::State{}}), std::unexpected(FrameError{Kind::Io}))
            << good_writes;
    }
}

}  // namespace
}  // namespace corvent::helper
