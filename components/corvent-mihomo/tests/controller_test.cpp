/*
 * Tests the controller against transports that live in memory, so no sockets are involved.
 * ScriptedTransport answers the connection list and the other routes with preset replies, and
 * handles close requests under a mutex because the controller sends them in parallel; its knobs
 * force a particular interleaving, and its counters show afterwards what happened. A test sets the
 * knobs before the call and reads the counters once it has returned. The remaining tests cover
 * status and size rules and the normalising of delay addresses.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "corvent/mihomo/controller.hpp"

namespace corvent::mihomo {
namespace {

using namespace std::chrono_literals;

// A core reached through a transport: the connection list is given, close
// requests are answered per id.
class ScriptedTransport : public ControllerTransport {
public:
    std::string connections_body = R"({"uploadTotal":0,"downloadTotal":0,"connections":[]})";
    ControllerReply other_reply{200, "{}"};
    // An id listed here gets this status instead, for instance 404 for a connection that has
    // already gone.
    std::map<std::string, std::uint16_t> close_status;  // default 204
    // Requests for these ids throw instead of returning a reply.
    std::set<std::string> throws_for;
    // Close requests wait until this many have arrived (the whole chunk),
    // so a chunk larger than allowed would show as too many in flight.
    std::size_t gate = 0;
    // The wait gives up after ten seconds, and cancelled_seen then stays false.
    std::string blocks_until_cancelled;  // this id waits for its stop request
    std::map<std::string, std::string> answers_after;  // id -> id that must have arrived first

    std::expected<ControllerReply, ControllerError> request(const ControllerRoute& route,
                                                            std::stop_token stop) override {
        if (std::holds_alternative<routes::Connections>(route)) return ControllerReply{200, connections_body};
        // Close requests go on to the scripted part; any other route gets the same fixed reply at
        // once.
        const auto* close = std::get_if<routes::CloseConnection>(&route);
        if (close == nullptr) return other_reply;

        // Held from here on except during waits: wait_for releases it while blocked, which is what
        // lets the other close requests arrive.
        std::unique_lock lock(mutex);
        closed.push_back(close->id);
        peak_in_flight = std::max(peak_in_flight, ++in_flight);
        // Each arrival may complete a chunk or be the id another request waits for, so all waiters
        // check again.
        changed.notify_all();
        const auto arrived = closed.size();
        if (gate > 0) {
            // Rounds the arrival number up to the end of its chunk. With a gate of 16, arrival 1
            // gives (1 + 15) / 16 * 16 = 16 and arrival 17 gives 32, which min() lowers to
            // expected_total when the last chunk is short.
            const std::size_t target = ((arrived + gate - 1) / gate) * gate;
            // The time limit turns a chunk that never fills into a failed expectation instead of a
            // hang. expected_total has to be set along with the gate, since its default of 0 would
            // let every request through.
            changed.wait_for(lock, 10s, [&] { return closed.size() >= std::min(target, expected_total); });
        }
        if (const auto after = answers_after.find(close->id); after != answers_after.end()) {
            changed.wait_for(lock, 10s, [&] {
                return std::find(closed.begin(), closed.end(), after->second) != closed.end();
            });
        }
        if (close->id == blocks_until_cancelled) {
            // Polled: waiting through a stop callback now and then never
            // woke up in the Windows build.
            lock.unlock();
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            lock.lock();
            // Read again after the loop, because the loop also ends when the deadline passes
            // without a stop request.
            cancelled_seen = stop.stop_requested();
        }
        // Counted down before the throw below, so a failing request doesn't stay in flight for
        // good.
        --in_flight;
        if (throws_for.contains(close->id)) throw std::runtime_error("task failed");
        const auto it = close_status.find(close->id);
        // Both arms are std::uint16_t, so the conditional isn't widened to int.
        return ControllerReply{it == close_status.end() ? std::uint16_t(204) : it->second, ""};
    }

    std::size_t expected_total = 0;
    std::mutex mutex;
    std::condition_variable changed;
    // Ids in order of arrival, recorded before any waiting and so including requests that fail
    // later.
    std::vector<std::string> closed;
    std::size_t in_flight = 0;
    std::size_t peak_in_flight = 0;
    bool cancelled_seen = false;
};

// Builds the body of a connection list from pairs of id and chain, keeping their order.
std::string connection_list(const std::vector<std::pair<std::string, std::vector<std::string>>>& connections) {
    json::Json list = json::Json::array();
    for (const auto& [id, chains] : connections) list.push_back({{"id", id}, {"chains", chains}});
    return json::Json{{"uploadTotal", 0}, {"downloadTotal", 0}, {"connections", list}}.dump();
}

// The member in use is the entry just before the first occurrence of the group in the chain. In
// "5" that is "old", so it is closed; in "8" it is "new", so it is kept although "x" stands before
// the second occurrence. In "3" nothing precedes the group, so there is no member to compare. Ids
// that the close route would refuse are passed over without an error.
TEST(ControllerCloseConnections, ClosesOnlyConnectionsThroughTheGroupByAnotherMember) {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->connections_body = connection_list({
        {"1", {"old", "Proxy"}},            // closed
        {"2", {"new", "Proxy"}},            // already on the node
        {"3", {"Proxy", "GLOBAL"}},         // group listed first
        {"4", {"old", "Other"}},            // another group
        {"5", {"leaf", "old", "Proxy"}},    // old member is a nested group
        {"6", {"leaf", "new", "Proxy"}},    // through the node
        {"a/b", {"old", "Proxy"}},          // id with "/"
        {"", {"old", "Proxy"}},             // empty id
        {"7", {"old", "Proxy", "Proxy"}},   // first position decides
        {"8", {"new", "Proxy", "x", "Proxy"}},
    });
    const Controller controller(transport);
    EXPECT_EQ(controller.close_connections_via("Proxy", "new").value(), 3u);
    // Close requests run in parallel, so their order of arrival isn't fixed.
    std::sort(transport->closed.begin(), transport->closed.end());
    EXPECT_EQ(transport->closed, (std::vector<std::string>{"1", "5", "7"}));
}

// Twenty connections make one chunk of 16 and one of 4. The 404 for "7" isn't an error, but it
// isn't counted as closed either, hence 19.
TEST(ControllerCloseConnections, SendsChunksOfSixteenAndToleratesGoneConnections) {
    auto transport = std::make_shared<ScriptedTransport>();
    std::vector<std::pair<std::string, std::vector<std::string>>> connections;
    for (int i = 0; i < 20; ++i) connections.push_back({std::to_string(i), {"old", "Proxy"}});
    transport->connections_body = connection_list(connections);
    transport->gate = 16;
    transport->expected_total = 20;
    transport->close_status["7"] = 404;

    EXPECT_EQ(Controller(transport).close_connections_via("Proxy", "new").value(), 19u);
    EXPECT_EQ(transport->closed.size(), 20u);
    // The gate holds the first sixteen until they are all in flight, so the peak is at least 16; a
    // larger chunk would push it higher.
    EXPECT_EQ(transport->peak_in_flight, 16u);
    // The first chunk is the first sixteen connections in reply order.
    std::set<std::string> first_chunk(transport->closed.begin(), transport->closed.begin() + 16);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(first_chunk.contains(std::to_string(i))) << i;
}

// 1024 is 64 chunks of 16. The six connections beyond it are left alone, and the call still
// succeeds with the count.
TEST(ControllerCloseConnections, StopsAfterTheCap) {
    auto transport = std::make_shared<ScriptedTransport>();
    std::vector<std::pair<std::string, std::vector<std::string>>> connections;
    for (int i = 0; i < 1030; ++i) connections.push_back({std::to_string(i), {"old", "Proxy"}});
    transport->connections_body = connection_list(connections);
    EXPECT_EQ(Controller(transport).close_connections_via("Proxy", "new").value(), 1024u);
}

TEST(ControllerCloseConnections, FirstOtherErrorCancelsTheRest) {
    auto transport = std::make_shared<ScriptedTransport>();
    std::vector<std::pair<std::string, std::vector<std::string>>> connections;
    for (int i = 0; i < 40; ++i) connections.push_back({std::to_string(i), {"old", "Proxy"}});
    transport->connections_body = connection_list(connections);
    transport->close_status["3"] = 500;
    transport->blocks_until_cancelled = "5";
    // "3" may fail only once "5" has arrived, so there is certain to be a request in flight to
    // cancel. Without this, the failure could come before "5" had started.
    transport->answers_after["3"] = "5";

    // The result is the error that caused the cancelling, not whatever the cancelled requests
    // returned.
    EXPECT_EQ(Controller(transport).close_connections_via("Proxy", "new").error(), ControllerError::rejected(500));
    EXPECT_TRUE(transport->cancelled_seen);
    EXPECT_LE(transport->closed.size(), 16u);  // no later chunk started
}

// An exception in one close request must not escape to the caller; it is turned into an error
// value.
TEST(ControllerCloseConnections, TaskEndingAbnormallyIsAnInvalidResponse) {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->connections_body = connection_list({{"1", {"old", "Proxy"}}, {"2", {"old", "Proxy"}}});
    transport->throws_for = {"2"};
    EXPECT_EQ(Controller(transport).close_connections_via("Proxy", "new").error(),
              ControllerError::invalid_response());
}

TEST(ControllerTransportPath, AppliesTheStatusRuleAndTheLimits) {
    auto transport = std::make_shared<ScriptedTransport>();
    // The controller shares the transport with the test, so each reply set below takes effect on
    // the next call.
    const Controller controller(transport);

    transport->other_reply = {503, R"({"message":"An error occurred in the delay test"})"};
    // A status outside the accepted ones is reported as such, without the body being interpreted.
    EXPECT_EQ(controller.request(routes::RouteMode{}).error(), ControllerError::rejected(503));
    transport->other_reply = {204, ""};
    // Selecting a node needs no reply body, so an empty 204 is a success; reading the selected
    // member does need one, so the same reply is invalid there.
    EXPECT_TRUE(controller.select_node("G", "n").has_value());
    EXPECT_EQ(controller.selected_member("G").error(), ControllerError::invalid_response());
    transport->other_reply = {200, std::string(65537, ' ')};
    EXPECT_EQ(controller.request(routes::RuleProviders{}).error(), ControllerError::too_large());
    transport->other_reply = {200, std::string(65536, ' ')};
    // A body of spaces isn't JSON, so its acceptance shows that request() checks status and size
    // but leaves parsing to the typed methods.
    EXPECT_TRUE(controller.request(routes::RuleProviders{}).has_value());
    transport->connections_body = std::string(1048577, ' ');
    EXPECT_EQ(controller.request(routes::Connections{}).error(), ControllerError::too_large());
    transport->connections_body = R"({"uploadTotal":1,"downloadTotal":2,"connections":[{"id":"x"}]})";
    // Trailing spaces are valid after a JSON value, so this pads the list to exactly the limit and
    // it must still parse.
    transport->connections_body.resize(1048576, ' ');
    EXPECT_EQ(controller.traffic().value(), (TrafficSnapshot{1, 2, 1}));
}

TEST(ControllerTransportPath, TransportErrorsPassUnchanged) {
    class Failing : public ControllerTransport {
    public:
        std::expected<ControllerReply, ControllerError> request(const ControllerRoute&, std::stop_token) override {
            return std::unexpected(ControllerError::timeout());
        }
    };
    EXPECT_EQ(Controller(std::make_shared<Failing>()).route_mode().error(), ControllerError::timeout());
}

// Records the delay routes it is given and answers them.
class DelayRecorder : public ControllerTransport {
public:
    // One entry for each delay route received, so an empty list means nothing was sent.
    std::vector<std::optional<std::string>> urls;
    std::expected<ControllerReply, ControllerError> request(const ControllerRoute& route, std::stop_token) override {
        if (const auto* delay = std::get_if<routes::Delay>(&route)) urls.push_back(delay->url);
        return ControllerReply{200, R"({"delay":42})"};
    }
};

// Covers trimming, lower-casing of scheme and host, dropping the default port 443, resolving "..",
// and backslashes read as slashes. In 0x7f.1 the first part is 127 and the last fills the
// remaining three bytes, giving 127.0.0.1. Other schemes, an empty or non-ASCII host and a port
// above 65535 give no address.
TEST(ControllerDelay, SendsTheTestUrlInItsNormalisedForm) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://example.com/a b", "https://example.com/a%20b"},
        {" HTTPS://EXAMPLE.com:443/generate_204\n", "https://example.com/generate_204"},
        {"https://0x7f.1:8443/x/../y", "https://127.0.0.1:8443/y"},
        {"https://[0:0::1]/g?q=a b#f", "https://[::1]/g?q=a%20b#f"},
        {"https:\\\\h\\p\xe9\xa6\x99", "https://h/p%E9%A6%99"},
        {"https://h/\xc2\xa0", "https://h/%C2%A0"},
        {"http://example.com/", std::nullopt},
        {"ftp://example.com/", std::nullopt},
        {"example.com/generate_204", std::nullopt},
        {"https://", std::nullopt},
        {"https://exa mple.com/", std::nullopt},
        {"https://\xe4\xbe\x8b.jp/", std::nullopt},
        {"https://h:65536/", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        // A new recorder for each row, so urls holds just what this row sent.
        auto transport = std::make_shared<DelayRecorder>();
        const auto result = Controller(transport).delay("n", input, 1s);
        EXPECT_EQ(normalise_https_url(input), expected) << input;
        if (expected) {
            EXPECT_EQ(result.value(), (NodeDelay{"n", 42})) << input;
            EXPECT_EQ(transport->urls, (std::vector<std::optional<std::string>>{expected})) << input;
        } else {
            EXPECT_EQ(result.error(), ControllerError::invalid_configuration()) << input;
            // A refused address has to be caught before the transport is called, not by the core.
            EXPECT_TRUE(transport->urls.empty()) << input;
        }
    }

    // The default address is normalised the same way.
    auto transport = std::make_shared<DelayRecorder>();
    ASSERT_TRUE(Controller(transport).with_default_delay_url("HTTPS://H/a b").delay("n", std::nullopt, 1s));
    EXPECT_EQ(transport->urls, (std::vector<std::optional<std::string>>{"https://h/a%20b"}));
}

TEST(ControllerDelay, LengthRuleAppliesToTheNormalisedUrl) {
    // 510 bytes as written, 512 once the space is %20; one more byte passes the bound.
    const std::string fits = "https://h/" + std::string(498, 'a') + " b";
    const std::string too_long = "https://h/" + std::string(499, 'a') + " b";
    const auto normalised_fit = normalise_https_url(fits);
    const auto normalised_long = normalise_https_url(too_long);
    // Both texts normalise successfully: the length bound belongs to route_request, which
    // therefore has to be given the encoded form. The longer one grows from 511 to 513 bytes and
    // is refused there.
    ASSERT_TRUE(normalised_fit && normalised_long);
    EXPECT_EQ(normalised_fit->size(), 512u);
    EXPECT_TRUE(route_request(routes::Delay{"n", *normalised_fit, 1000}).has_value());
    EXPECT_FALSE(route_request(routes::Delay{"n", *normalised_long, 1000}).has_value());
}

}  // namespace
}  // namespace corvent::mihomo
