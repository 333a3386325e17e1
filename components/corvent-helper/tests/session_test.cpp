/*
 * Runs the helper's session protocol without a pipe: request frames are laid out in a memory
 * stream, run_session answers them through a scripted back end, and the written bytes are decoded
 * again for comparison. The tables fix both the answers and the reason the session ended. One test
 * drives the Session state machine directly, frame by frame, to see its phases. A compatible hello
 * has to come first; before it, no request reaches the back end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvent/helper/session.hpp"
#include "corvent/helper/testing/memory_stream.hpp"
#include "corvent/helper/testing/scripted_backend.hpp"

namespace corvent::helper {
namespace {

using testing::frame_header;
using testing::frame_of;
using testing::MemoryStream;
using testing::ScriptedBackend;

const std::string kHello = frame_of(R"({"type":"hello","clientVersion":3})");
const std::string kStatus = frame_of(R"({"type":"status"})");

const Response kCompatible = responses::Hello{3, true};
const Response kRejected = responses::Error{ErrorCode::Rejected};
const Response kIdle = responses::State{ServiceState::Idle};

// Every response frame the session wrote, in order.
std::vector<Response> responses_in(const std::string& written) {
    // The session's output becomes the input of a second stream. Reading stops at the first frame
    // that cannot be read, normally the end of the text, so broken output shows up as too few
    // answers.
    MemoryStream stream(written);
    std::vector<Response> out;
    while (auto response = read_response(stream)) out.push_back(*response);
    return out;
}

struct SessionCase {
    const char* name;
    std::string input;
    std::vector<Response> answers;
    SessionEnd end;
};

// Input that ends between frames is PeerClosed, while two bytes of a four-byte header are
// FrameFailed. A bad body or a zero length gets Rejected and ends the session as Malformed; a
// length of 8388609, one over 8 MiB, ends it with no answer at all. A second hello is rejected but
// the session goes on, so the status after it is still answered. An extra member is refused in
// hello but tolerated in stop.
TEST(Session, AnswersInOrderAndEndsAsTheProtocolSays) {
    const std::vector<SessionCase> cases = {
        {"nothing sent", "", {}, SessionEnd::PeerClosed},
        {"hello, then status", kHello + kStatus, {kCompatible, kIdle}, SessionEnd::PeerClosed},
        {"status first", kStatus + kHello, {kRejected}, SessionEnd::NotHello},
        {"older client", frame_of(R"({"type":"hello","clientVersion":2})") + kStatus, {responses::Hello{3, false}},
         SessionEnd::Incompatible},
        {"largest version", frame_of(R"({"type":"hello","clientVersion":4294967295})") + kStatus,
         {responses::Hello{3, false}}, SessionEnd::Incompatible},
        {"hello with an extra member", frame_of(R"({"type":"hello","clientVersion":3,"x":1})") + kStatus,
         {kRejected}, SessionEnd::Malformed},
        {"hello with version 3.0", frame_of(R"({"type":"hello","clientVersion":3.0})"), {kRejected},
         SessionEnd::Malformed},
        {"second hello", kHello + kHello + kStatus, {kCompatible, kRejected, kIdle}, SessionEnd::PeerClosed},
        {"stop with an extra member", kHello + frame_of(R"({"type":"stop","force":true})"), {kCompatible, kIdle},
         SessionEnd::PeerClosed},
        {"zero length after hello", kHello + frame_header(0) + kStatus, {kCompatible, kRejected},
         SessionEnd::Malformed},
        {"zero length first", frame_header(0) + kHello, {kRejected}, SessionEnd::Malformed},
        {"trailing text", kHello + frame_of(R"({"type":"status"}x)") + kStatus, {kCompatible, kRejected},
         SessionEnd::Malformed},
        {"too large", kHello + frame_header(8388609) + kStatus, {kCompatible}, SessionEnd::FrameFailed},
        {"two bytes then end", kHello + frame_header(17).substr(0, 2), {kCompatible}, SessionEnd::FrameFailed},
        {"endpoint while idle", kHello + frame_of(R"({"type":"endpoint"})"),
         {kCompatible, responses::Error{ErrorCode::NotReady}}, SessionEnd::PeerClosed},
    };
    for (const auto& c : cases) {
        // A fresh back end and stream for each row keep state from one case out of the next.
        SharedBackend backend(std::make_unique<ScriptedBackend>());
        MemoryStream stream(c.input);
        EXPECT_EQ(run_session(stream, backend), c.end) << c.name;
        EXPECT_EQ(responses_in(stream.written()), c.answers) << c.name;
        // One flush for each answer: a client waiting for its reply must not depend on a later
        // answer to push the bytes out.
        EXPECT_EQ(stream.flushes(), c.answers.size()) << c.name;
    }
}

TEST(Session, TooLargeFrameIsLeftUnread) {
    SharedBackend backend(std::make_unique<ScriptedBackend>());
    MemoryStream stream(kHello + frame_header(8388609) + std::string(100, ' '));
    EXPECT_EQ(run_session(stream, backend), SessionEnd::FrameFailed);
    // The session may consume the hello and the four header bytes, but none of the 100 bytes
    // behind them: the length is judged before any body is read.
    EXPECT_EQ(stream.consumed(), kHello.size() + 4);
}

TEST(Session, EndsWhenAnAnswerCannotBeWritten) {
    // Two answers are due, and even two good writes are not enough to send both, so the failure is
    // met at different points of the exchange.
    for (std::size_t good_writes : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
        SharedBackend backend(std::make_unique<ScriptedBackend>());
        MemoryStream stream(kHello + kStatus);
        stream.fail_writes_after(good_writes);
        EXPECT_EQ(run_session(stream, backend), SessionEnd::WriteFailed) << good_writes;
    }
}

TEST(Session, ReachesTheBackEndOnlyAfterACompatibleHello) {
    const struct {
        std::string input;
        std::vector<std::string> calls;
    } cases[] = {
        {kStatus, {}},
        {frame_of(R"({"type":"hello","clientVersion":4})") + kStatus, {}},
        {kHello + kStatus, {"state"}},
    };
    for (const auto& c : cases) {
        auto scripted = std::make_unique<ScriptedBackend>();
        // Taken before the pointer is moved into the shared back end, which then owns the object;
        // the reference is good only while backend lives.
        ScriptedBackend& script = *scripted;
        SharedBackend backend(std::move(scripted));
        MemoryStream stream(c.input);
        run_session(stream, backend);
        EXPECT_EQ(script.calls, c.calls);
    }
}

// A compatible hello opens the session, and a frame error closes it without a reply. Closed is
// final: a later valid request gets no reply, and the first end reason is reported again.
TEST(SessionMachine, MovesFromAwaitingHelloToOpenToClosed) {
    SharedBackend backend(std::make_unique<ScriptedBackend>());
    Session session(backend);
    EXPECT_EQ(session.phase(), Session::Phase::AwaitingHello);
    EXPECT_FALSE(session.on_frame(Request{requests::Hello{3}}).end);
    EXPECT_EQ(session.phase(), Session::Phase::Open);
    EXPECT_FALSE(session.on_frame(Request{requests::Status{}}).end);
    const auto last = session.on_frame(std::unexpected(FrameError{FrameError::Kind::Io}));
    EXPECT_EQ(last.end, SessionEnd::FrameFailed);
    EXPECT_FALSE(last.reply);
    EXPECT_EQ(session.phase(), Session::Phase::Closed);
    const auto after = session.on_frame(Request{requests::Status{}});
    EXPECT_FALSE(after.reply);
    EXPECT_EQ(after.end, SessionEnd::FrameFailed);
}

// Compatibility is equality with version 3, not a minimum, so a newer client is turned away just
// like an older one.
TEST(SessionVersion, OnlyTheCurrentVersionIsCompatible) {
    for (std::uint32_t version : {0u, 1u, 2u, 4u, 4294967295u}) EXPECT_FALSE(is_compatible_version(version)) << version;
    EXPECT_TRUE(is_compatible_version(3));
}

}  // namespace
}  // namespace corvent::helper
