// The pipe server over real pipes under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "corvent/helper/testing/blocking_start_backend.hpp"
#include "corvent/helper/testing/recording_pipe_maker.hpp"
#include "corvent/helper/testing/scripted_backend.hpp"
#include "corvent/helper/unavailable_backend.hpp"
#include "server_harness.hpp"

namespace corvent::helper {
namespace {

using namespace testing;

const Response kIdle = responses::State{ServiceState::Idle};

// No reply: the server closed or disconnected the pipe (the client's write
// or read then fails, or reads the end).
bool ended(const std::expected<Response, FrameError>& reply) {
    // A reply, or a frame error of another kind, gives false, so neither passes for a closed pipe.
    return !reply && (reply.error().kind == FrameError::Kind::Closed || reply.error().kind == FrameError::Kind::Io);
}

// Changes a to z alone. Other letters in the image's path stay as they are, so the case that uses
// this depends on ASCII folding only.
std::wstring ascii_upper(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return text;
}

std::wstring forward_slashes(std::wstring text) {
    std::replace(text.begin(), text.end(), L'\\', L'/');
    return text;
}

struct AdmissionCase {
    const char* name;
    std::filesystem::path client_exe;
    bool admitted;
};

// The connecting side is the same in every row; what varies is the path the server is configured
// with. Each row has a server of its own.
TEST(PipeServer, AdmitsOnlyTheConfiguredClientHoweverItsPathIsWritten) {
    const std::wstring image = own_image().wstring();
    const std::vector<AdmissionCase> cases = {
        {"the same path", image, true},
        {"ASCII letters in another case", ascii_upper(image), true},
        {"forward slashes", forward_slashes(image), true},
        {"a \\\\?\\ prefix", L"\\\\?\\" + image, true},
        {"another program beside it", own_image().parent_path() / L"tolvane_windows.exe", false},
    };
    for (const AdmissionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ServerRun server(test_settings(c.client_exe), std::make_unique<UnavailableBackend>());
        auto client = TestClient::open(server.settings().pipe_name);
        // Opening succeeds even for the client that will be refused: the refusal shows only in the
        // first exchange.
        ASSERT_TRUE(client.has_value()) << client.error();
        const auto reply = client->ask(requests::Hello{kProtocolVersion});
        if (c.admitted) {
            EXPECT_EQ(reply, Response(responses::Hello{kProtocolVersion, true}));
            EXPECT_EQ(client->ask(requests::Status{}), kIdle);
        } else {
            EXPECT_TRUE(ended(reply)) << "a refused client sees the pipe closed without a word";
        }
        server.stop().request();
        ASSERT_TRUE(server.finished());
        EXPECT_TRUE(server.result().has_value());
    }
}

TEST(PipeServer, StopEndsIdleSessionsAndStopsTheBackEndWithoutTheMonitorMovingOn) {
    auto backend = std::make_unique<ScriptedBackend>();
    // Taken before the move, which leaves the pointer empty; the back end itself stays at the same
    // address.
    ScriptedBackend& scripted = *backend;
    ServerRun server(test_settings(), std::move(backend));
    auto client = TestClient::open(server.settings().pipe_name);
    ASSERT_TRUE(client.has_value()) << client.error();
    ASSERT_TRUE(client->greet());
    // The stop has to arrive while the monitor is waiting on its clock, or the check of the
    // elapsed time below would prove little.
    ASSERT_TRUE(server.clock().wait_for_waits(1));

    server.stop().request();
    EXPECT_TRUE(ended(client->receive())) << "the idle session is cut at its pending read";
    ASSERT_TRUE(server.finished());
    EXPECT_TRUE(server.result().has_value());
    // The monitor's clock never moved: nothing waited for its next look.
    EXPECT_EQ(server.clock().elapsed(), std::chrono::steady_clock::duration::zero());
    // Looked at only once the server has finished, since the stop of the back end has to be its
    // last call.
    EXPECT_EQ(scripted.calls.back(), "stop");
}

TEST(PipeServer, StopDuringALongStartLetsTheStartFinishItsOwnIoAndThenEndsTheServer) {
    auto backend = std::make_unique<BlockingStartBackend>();
    BlockingStartBackend& blocking = *backend;
    ServerRun server(test_settings(), std::move(backend));
    auto client = TestClient::open(server.settings().pipe_name);
    ASSERT_TRUE(client.has_value()) << client.error();
    ASSERT_TRUE(client->greet());
    // Sent without waiting for the answer: the start blocks until finish_start(), so asking here
    // would block the test as well.
    ASSERT_TRUE(client->send(requests::StartTun{"mixed-port: 7890\n"}));
    // Makes sure the start is under way; a stop requested earlier could end the session before the
    // request was read.
    ASSERT_TRUE(blocking.wait_for_call("start_tun"));

    server.stop().request();
    // Rounds of the canceller pass while the start blocks in its own read; a
    // canceller that broke any pending call of the worker would break it.
    std::this_thread::sleep_for(300ms);
    blocking.finish_start();

    // The answer to the start still reaches the client although the stop came first; only the
    // receive after it finds the pipe ended.
    EXPECT_EQ(client->receive(), Response(responses::State{ServiceState::TunActive}));
    EXPECT_TRUE(ended(client->receive())) << "no further read once the stop is requested";
    ASSERT_TRUE(server.finished());
    EXPECT_FALSE(blocking.start_io_cancelled());
    const auto calls = blocking.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "stop");
    // Together with the check above, this shows that the start ran to its end before the back end
    // was stopped.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "start_tun done"), calls.end());
}

TEST(PipeServer, DropsAClientThatNeverReadsOnceTheWriteDeadlinePasses) {
    ServerSettings settings = test_settings();
    // Half a second, so that the drop comes soon.
    settings.write_deadline = 500ms;
    ServerRun server(settings, std::make_unique<UnavailableBackend>());
    auto silent = TestClient::open(server.settings().pipe_name);
    ASSERT_TRUE(silent.has_value()) << silent.error();
    ASSERT_TRUE(silent->send(requests::Hello{kProtocolVersion}));

    // The answer sits unread, so the server's flush blocks until its deadline.
    std::optional<DWORD> dropped;
    // Polls until the client's end reports an error, and keeps the code for the check below. A
    // server that disconnects gives ERROR_PIPE_NOT_CONNECTED, one that closes its handle
    // ERROR_BROKEN_PIPE, and either counts as dropped.
    EXPECT_TRUE(eventually([&] { return (dropped = silent->dropped()).has_value(); }));
    EXPECT_TRUE(dropped == DWORD{ERROR_PIPE_NOT_CONNECTED} || dropped == DWORD{ERROR_BROKEN_PIPE}) << *dropped;

    auto next = TestClient::open(server.settings().pipe_name, true);
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_TRUE(next->greet()) << "the instance serves the next client";
}

TEST(PipeServer, AnEleventhClientFindsEveryInstanceBusyUntilOneIsFree) {
    ServerRun server(test_settings(), std::make_unique<UnavailableBackend>());
    std::vector<TestClient> clients;
    for (int i = 0; i < 10; ++i) {
        auto client = TestClient::open(server.settings().pipe_name);
        ASSERT_TRUE(client.has_value()) << i << ": " << client.error();
        ASSERT_TRUE(client->greet()) << i;
        // Kept in the vector so that the connection outlives this round of the loop and goes on
        // holding its instance.
        clients.push_back(std::move(*client));
    }
    const auto eleventh = TestClient::open(server.settings().pipe_name);
    ASSERT_FALSE(eleventh.has_value());
    // Busy means the name exists but no instance is free to take a client; with no instance at all
    // the error would be ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(eleventh.error(), DWORD{ERROR_PIPE_BUSY});

    // Destroying the first client frees its instance, but the server needs a moment to notice and
    // listen again, so the next open is the waiting kind.
    clients.erase(clients.begin());
    auto waiting = TestClient::open(server.settings().pipe_name, true);
    ASSERT_TRUE(waiting.has_value()) << waiting.error();
    EXPECT_TRUE(waiting->greet());
}

TEST(PipeServer, AnInstanceWhoseClientLeftBeforeTheWaitServesTheNextClient) {
    RecordingPipeMaker maker;
    maker.abandoning_client = true;
    ServerSettings settings = test_settings();
    // With a single instance, the client below can only be served by the one that was abandoned.
    settings.instances = 1;
    ServerRun server(settings, std::make_unique<UnavailableBackend>(), maker);
    auto client = TestClient::open(server.settings().pipe_name, true);
    ASSERT_TRUE(client.has_value()) << client.error();
    EXPECT_TRUE(client->greet());
}

TEST(PipeServer, StopsByItselfOnceIdleAndStopsTheBackEnd) {
    auto backend = std::make_unique<ScriptedBackend>();
    ScriptedBackend& scripted = *backend;
    ServerSettings settings = test_settings();
    // The clock stands still unless the test advances it, so these times cost no real waiting. At
    // 50ms a step, the 600ms checked below take at least 12 steps.
    settings.monitor = {{600ms, 300ms}, 50ms, 200ms};
    ServerRun server(settings, std::move(backend));
    // The test never requests the stop: it only moves the clock until the server has done so
    // itself.
    EXPECT_TRUE(eventually([&] {
        server.clock().advance(50ms);
        return server.stop().stop_requested();
    }));
    ASSERT_TRUE(server.finished());
    EXPECT_TRUE(server.result().has_value());
    EXPECT_GE(server.clock().elapsed(), std::chrono::steady_clock::duration(600ms));
    EXPECT_EQ(scripted.calls.back(), "stop");
}

struct CreationFailureCase {
    const char* name;
    // Zero-based index of the creation call that fails: with 3, three instances already exist when
    // the fourth is refused.
    std::size_t failing;
};

TEST(PipeServer, FailsBeforeServingWhenAnInstanceCannotBeCreated) {
    const std::vector<CreationFailureCase> cases = {
        {"the first instance (the name is taken)", 0},
        {"a later instance", 3},
    };
    for (const CreationFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPipeMaker maker;
        maker.fail_at = c.failing;
        auto backend = std::make_unique<ScriptedBackend>();
        ScriptedBackend& scripted = *backend;
        ServerRun server(test_settings(), std::move(backend), maker);
        // No stop is requested here; the server has to end by itself when creation fails.
        ASSERT_TRUE(server.finished());
        ASSERT_FALSE(server.result().has_value());
        EXPECT_EQ(server.result().error().kind, ServerError::Kind::System);
        EXPECT_EQ(server.result().error().os.call, "CreateNamedPipeW");
        EXPECT_TRUE(scripted.calls.empty()) << "nothing ran, not even the final stop";
        const auto client = TestClient::open_now(server.settings().pipe_name);
        ASSERT_FALSE(client.has_value()) << "the instances made before the failure are closed";
        // Not found, as opposed to busy, shows that no instance is left under the name; this
        // matters most in the second row, where three had been made.
        EXPECT_EQ(client.error(), DWORD{ERROR_FILE_NOT_FOUND});
    }
}

}  // namespace
}  // namespace corvent::helper
