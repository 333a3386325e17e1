/*
 * Checks the controller client, the operations built on it and the port readiness check against a
 * fake HTTP server on a local port. A test gives the server a handler that returns raw reply text,
 * makes calls through a Controller, and then compares the result or error with what the server
 * recorded. Several handlers capture local variables by reference, so one server can answer
 * differently as the test changes them between calls. Refusals are checked from both sides: the
 * caller sees an error, and the server has received nothing.
 */
#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "controller_fake_server.hpp"
#include "corvent/mihomo/controller.hpp"
#include "corvent/mihomo/core_readiness.hpp"

namespace corvent::mihomo {
namespace {

using namespace std::string_literals;

using testing::FakeControllerServer;
using testing::json_reply;
using testing::RecordedRequest;
using testing::ScriptedReply;

// The default limit of 10 s is long enough that an error other than a time-out shows the client
// decided by itself; tests about time limits pass their own value.
Controller direct(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000)) {
    return Controller(ControllerClient::create(port, "s3cret", timeout).value());
}

// A head announcing `length` bytes, followed by nothing; the connection stays
// open so that a client waiting for the body would run into its time-out.
ScriptedReply announced_only(int status, std::size_t length) {
    return {"HTTP/1.1 " + std::to_string(status) + " X\r\ncontent-length: " + std::to_string(length) + "\r\n\r\n",
            true};
}

// Encodes the body without announcing its total length, so a client has to count as it reads. A
// body of 10 bytes with a piece of 4 gives chunks of 4, 4 and 2 and then the closing zero chunk.
// Sizes are hexadecimal: a piece of 7000 is written as 1b58.
std::string chunked(const std::string& body, std::size_t piece) {
    std::string raw = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n";
    for (std::size_t i = 0; i < body.size(); i += piece) {
        const auto part = body.substr(i, piece);
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        raw += size + part + "\r\n";
    }
    return raw + "0\r\n\r\n";
}

// The table below serves both the client's constructor function and the raw readiness request, so
// the two are held to the same rule. The entry with an embedded NUL needs the string literal
// suffix; a plain literal would end at the NUL and look valid.
struct SecretCase {
    std::string secret;
    bool valid;
};

// Header field values: visible ASCII, bytes from 0x80 on, spaces and tabs inside only.
const SecretCase kSecrets[] = {
    {"s3cret", true},
    {"abc-123 ~", true},
    {"", true},
    {"caf\xc3\xa9 \xe9\xa6\x99", true},
    {"\x80\xff", true},
    {"a\tb  c", true},
    {"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", true},
    {"line\nbreak", false},
    {"cr\rx", false},
    {"split\r\nX-Injected: 1", false},
    {"nul\0x"s, false},
    {"\x01", false},
    {"\x1f", false},
    {"del\x7f", false},
    {" leading", false},
    {"trailing ", false},
    {"\ttab", false},
};

TEST(ControllerClientCreate, AcceptsExactlyTheSecretsThatAreHeaderValues) {
    for (const auto& [secret, valid] : kSecrets) {
        // The free check and create() must agree on every entry, the empty secret included.
        EXPECT_EQ(is_valid_secret(secret), valid) << '"' << secret << '"';
        const auto client = ControllerClient::create(9090, secret, std::chrono::seconds(20));
        if (valid) {
            ASSERT_TRUE(client.has_value()) << '"' << secret << '"';
            EXPECT_EQ(client->base(), "http://127.0.0.1:9090/");
            EXPECT_EQ(client->authorization(), "Bearer " + secret);
        } else {
            EXPECT_EQ(client.error(), ControllerError::invalid_configuration()) << '"' << secret << '"';
        }
    }
}

// The last two bytes, 0x80 and 0xFF, are not valid UTF-8 here, so any decoding or re-encoding on
// the way would change the header and fail the comparison.
TEST(ControllerClientRequest, SendsNonAsciiSecretBytesUnchanged) {
    FakeControllerServer server([](const RecordedRequest&) { return json_reply(200, R"({"mode":"rule"})"); });
    const std::string secret = "caf\xc3\xa9\x80\xff";
    const Controller controller(ControllerClient::create(server.port(), secret, std::chrono::seconds(10)).value());
    ASSERT_TRUE(controller.route_mode().has_value());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.at("authorization"), "Bearer " + secret);
}

TEST(CorePortsReadySecret, OnlyHeaderValueSecretsAreWrittenIntoTheRawRequest) {
    FakeControllerServer mixed([](const RecordedRequest&) { return ScriptedReply{}; });
    for (const auto& [secret, valid] : kSecrets) {
        // A new server for each secret starts its counts at zero, so the checks below concern this
        // secret alone.
        FakeControllerServer controller(
            [](const RecordedRequest&) { return ScriptedReply{"HTTP/1.1 200 OK\r\n\r\n", false, true}; });
        // The mixed port is tried first and only has to accept a connection. For a refused secret,
        // false therefore comes from the secret check and not from that port.
        EXPECT_EQ(core_ports_ready(mixed.port(), controller.port(), secret), valid) << '"' << secret << '"';
        const auto requests = controller.requests();
        if (valid) {
            ASSERT_EQ(requests.size(), 1u) << '"' << secret << '"';
            EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer " + secret);
            EXPECT_EQ(requests[0].headers.count("x-injected"), 0u);
        } else {
            // Refused before connecting: not one byte reaches the controller.
            EXPECT_EQ(controller.accepted_connections(), 0u) << '"' << secret << '"';
        }
    }
}

// Three different routes run over one client, covering a request with a body and two without.
TEST(ControllerClientRequest, SendsMethodPathHeadersAndJsonBody) {
    FakeControllerServer server([](const RecordedRequest&) { return ScriptedReply{"HTTP/1.1 204 No Content\r\n\r\n"}; });
    const auto controller = direct(server.port());
    ASSERT_TRUE(controller.select_node("My Group/1", "香港 01").has_value());
    ASSERT_TRUE(controller.request(routes::CloseConnection{"ab-12"}).has_value());
    ASSERT_TRUE(controller.request(routes::UpdateRuleProvider{"ads"}).has_value());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "PUT");
    // The slash inside the group name must become %2F; left as it is, it would split the name into
    // two path segments.
    EXPECT_EQ(requests[0].target, "/proxies/My%20Group%2F1");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer s3cret");
    EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    // Compared as parsed JSON, so white space or escaping of the non-ASCII name does not matter.
    EXPECT_EQ(json::parse_strict(requests[0].body).value(), (json::Json{{"name", "香港 01"}}));
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].target, "/connections/ab-12");
    // No body is sent here, so no content type may be announced either.
    EXPECT_EQ(requests[1].headers.count("content-type"), 0u);
    EXPECT_EQ(requests[2].method, "PUT");
    EXPECT_EQ(requests[2].target, "/providers/rules/ads");
    EXPECT_TRUE(requests[2].body.empty());
    // Idle connections are kept and reused.
    EXPECT_EQ(server.accepted_connections(), 1u);
}

// Each call breaks one input rule: name length, a control character, a malformed id, a blank name,
// a URL that is not https, or a delay limit out of range.
TEST(ControllerClientRequest, RefusedRoutesSendNothing) {
    FakeControllerServer server([](const RecordedRequest&) { return json_reply(200, "{}"); });
    const auto controller = direct(server.port());
    EXPECT_EQ(controller.request(routes::SelectedMember{std::string(257, 'g')}).error(),
              ControllerError::invalid_configuration());
    EXPECT_EQ(controller.request(routes::SelectedMember{"a\nb"}).error(), ControllerError::invalid_configuration());
    EXPECT_EQ(controller.request(routes::CloseConnection{"g"}).error(), ControllerError::invalid_configuration());
    EXPECT_EQ(controller.select_node(" ", "n").error(), ControllerError::invalid_configuration());
    EXPECT_EQ(controller.selected_member("\t").error(), ControllerError::invalid_configuration());
    EXPECT_EQ(controller.delay("n", "http://example.com/", std::chrono::seconds(1)).error(),
              ControllerError::invalid_configuration());
    // 249 ms and 15001 ms are refused here, while the delay calls further down pass with 2500 ms
    // and 5000 ms.
    EXPECT_EQ(controller.delay("n", std::nullopt, std::chrono::milliseconds(249)).error(),
              ControllerError::invalid_configuration());
    EXPECT_EQ(controller.delay("n", std::nullopt, std::chrono::milliseconds(15001)).error(),
              ControllerError::invalid_configuration());
    EXPECT_EQ(controller.delay("  ", std::nullopt, std::chrono::seconds(1)).error(),
              ControllerError::invalid_configuration());
    EXPECT_EQ(controller.delay("n", std::nullopt, std::chrono::nanoseconds(0)).error(),
              ControllerError::invalid_configuration());
    // Checked once after all the calls: a single request that got out before its refusal would
    // show here.
    EXPECT_TRUE(server.requests().empty());
}

// The announced 10,000,000 bytes never arrive. A client that read the body before judging the
// status would wait out its 10 s limit and report a time-out instead of 404.
TEST(ControllerClientRequest, StatusOutside2xxIsRejectedWithoutReadingTheBody) {
    FakeControllerServer server([](const RecordedRequest&) { return announced_only(404, 10'000'000); });
    const auto controller = direct(server.port());
    EXPECT_EQ(controller.request(routes::SelectedMember{"G"}).error(), ControllerError::rejected(404));
    EXPECT_EQ(controller.request(routes::SelectedMember{"G"}).error().display(),
              "Mihomo controller rejected the request with status 404");
}

// Each length is one byte above its route's limit: 1048576 for connections and 65536 for rule
// providers. As no body follows, the error has to come from the header alone.
TEST(ControllerClientRequest, AnnouncedLengthAboveTheLimitIsTooLargeWithoutReading) {
    std::size_t announced = 0;
    FakeControllerServer server([&](const RecordedRequest&) { return announced_only(200, announced); });
    const auto controller = direct(server.port());
    // Set before the call, because the handler reads the variable when the request arrives.
    announced = 1048577;
    EXPECT_EQ(controller.request(routes::Connections{}).error(), ControllerError::too_large());
    announced = 65537;
    EXPECT_EQ(controller.request(routes::RuleProviders{}).error(), ControllerError::too_large());
}

// Chunked replies announce no total, so only the running count can stop them. Both limits are
// inclusive: 1048576 bytes pass and 1048577 fail, and likewise 65536 and 65537.
TEST(ControllerClientRequest, RunningTotalIsBoundedPerRoute) {
    std::string body;
    FakeControllerServer server([&](const RecordedRequest&) { return ScriptedReply{chunked(body, 7000)}; });
    const auto controller = direct(server.port());

    // In pieces of 7000 this body takes 150 chunks, the last of 5577 bytes, so the limit is
    // crossed only in the final one.
    body = std::string(1048577, 'x');
    EXPECT_EQ(controller.request(routes::Connections{}).error(), ControllerError::too_large());
    body = std::string(1048576, 'x');
    EXPECT_EQ(controller.request(routes::Connections{}).value().size(), 1048576u);
    body = std::string(65537, 'x');
    EXPECT_EQ(controller.request(routes::RuleProviders{}).error(), ControllerError::too_large());
    body = std::string(65536, 'x');
    EXPECT_EQ(controller.request(routes::RuleProviders{}).value(), body);
}

TEST(ControllerClientRequest, MalformedOrMissingRepliesAreUnavailable) {
    // In order: no valid status line, a chunk size that is not hexadecimal, and no reply bytes at
    // all.
    const char* raws[] = {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nzz\r\n", ""};
    for (const char* raw : raws) {
        FakeControllerServer server([&](const RecordedRequest&) { return ScriptedReply{raw, false, true}; });
        EXPECT_EQ(direct(server.port()).request(routes::Connections{}).error(), ControllerError::unavailable()) << raw;
    }
    std::uint16_t closed_port = 0;
    {
        // The server lives only long enough to obtain a port number; once it is gone, nothing of
        // this test listens there and the connection fails.
        FakeControllerServer gone([](const RecordedRequest&) { return ScriptedReply{}; });
        closed_port = gone.port();
    }
    EXPECT_EQ(direct(closed_port).request(routes::RouteMode{}).error(), ControllerError::unavailable());
}

// The server keeps the connection open without sending anything, so only the client's 300 ms limit
// can end the call.
TEST(ControllerClientRequest, SilentCoreTimesOut) {
    FakeControllerServer server([](const RecordedRequest&) { return ScriptedReply{"", true}; });
    EXPECT_EQ(direct(server.port(), std::chrono::milliseconds(300)).request(routes::RouteMode{}).error(),
              ControllerError::timeout());
}

TEST(ControllerClientRequest, StopRequestAbandonsTheExchange) {
    FakeControllerServer server([](const RecordedRequest&) { return json_reply(200, R"({"mode":"rule"})"); });
    const auto controller = direct(server.port());
    std::stop_source stop;
    // Requested before the call, so the token is already stopped when the exchange begins.
    stop.request_stop();
    EXPECT_EQ(controller.request(routes::RouteMode{}, stop.get_token()).error(), ControllerError::unavailable());
    // The same controller must still work after an abandoned exchange.
    EXPECT_EQ(controller.route_mode().value(), RouteMode::Rule);
}

TEST(ControllerClientRequest, StopEndsADelayTestInFlight) {
    // The core takes the request and never answers; the client alone would
    // wait 90 s for it, longer than the test waits for the stop to act.
    FakeControllerServer server([](const RecordedRequest&) { return ScriptedReply{"", true}; });
    const auto controller = direct(server.port(), std::chrono::seconds(90));
    std::stop_source stop;
    // The call blocks its thread, so it runs on another one while this thread watches the server
    // and issues the stop.
    auto testing = std::async(std::launch::async, [&] {
        return controller.delay("hk", std::nullopt, std::chrono::seconds(5), stop.get_token());
    });
    const auto arrival_limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until the server has recorded the request; stopping earlier would test the case above,
    // not a call in flight. The 60 s bound keeps a lost request from hanging the test.
    while (server.requests().empty() && std::chrono::steady_clock::now() < arrival_limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The result is kept and the stop issued before the assertion. A future from std::async blocks
    // in its destructor, so leaving the test early without the stop would wait for the call to run
    // out.
    const bool arrived = !server.requests().empty();
    stop.request_stop();
    ASSERT_TRUE(arrived) << "the delay request never reached the core";
    EXPECT_TRUE(server.requests().front().target.starts_with("/proxies/hk/delay?"));
    ASSERT_EQ(testing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Abandoned, not timed out.
    EXPECT_EQ(testing.get().error(), ControllerError::unavailable());
}

// Selecting a node needs only the 2xx status, while the other operations must find their data in
// the body and report an empty one as an invalid response.
TEST(ControllerClientRequest, EmptyBodiesSucceedOnlyWhereNothingIsRead) {
    FakeControllerServer server([](const RecordedRequest&) { return ScriptedReply{"HTTP/1.1 204 No Content\r\n\r\n"}; });
    const auto controller = direct(server.port());
    EXPECT_TRUE(controller.select_node("G", "n").has_value());
    EXPECT_EQ(controller.selected_member("G").error(), ControllerError::invalid_response());
    EXPECT_EQ(controller.route_mode().error(), ControllerError::invalid_response());
    EXPECT_EQ(controller.traffic().error(), ControllerError::invalid_response());
}

TEST(ControllerClientOperations, ReadTheirReplies) {
    // Answers by target; whatever matches none of the branches gets the rule provider reply.
    FakeControllerServer server([](const RecordedRequest& request) {
        if (request.target == "/configs") return json_reply(200, R"({"mode":"direct"})");
        if (request.target == "/proxies/G") return json_reply(200, R"({"name":"G","now":"hk","all":["hk"]})");
        if (request.target.starts_with("/proxies/hk/delay")) return json_reply(200, R"({"delay":87})");
        if (request.target == "/connections") {
            return json_reply(200, R"({"uploadTotal":10,"downloadTotal":20,"connections":null})");
        }
        return json_reply(200, R"({"providers":{"b":{"ruleCount":0,"vehicleType":"HTTP"},"a":{"ruleCount":3}}})");
    });
    // This address is used when a delay call passes no URL. Its port 1 is not the https default,
    // so it must survive in the encoded target.
    const auto controller = direct(server.port()).with_default_delay_url("https://127.0.0.1:1/generate_204");
    // The reply is well-formed JSON, but "direct" is not a mode this call accepts; other tests
    // show "rule" passing.
    EXPECT_EQ(controller.route_mode().error(), ControllerError::invalid_response());
    EXPECT_EQ(controller.selected_member("G").value(), "hk");
    // A null connection list counts as zero connections, not as an invalid response.
    EXPECT_EQ(controller.traffic().value(), (TrafficSnapshot{10, 20, 0}));
    // The reply names b before a, yet the result is ordered by name. The flag is true for the HTTP
    // vehicle type and false where the type is absent.
    EXPECT_EQ(controller.rule_providers().value(),
              (std::vector<RuleProviderStatus>{{"a", 3, false}, {"b", 0, true}}));
    EXPECT_EQ(controller.delay("hk", std::nullopt, std::chrono::milliseconds(5000)).value(), (NodeDelay{"hk", 87}));
    // The URL is normalised before sending: scheme and host in lower case, the default port 443
    // dropped, a slash as path. The 2,500,900 microseconds are cut to 2500 ms, not rounded up.
    EXPECT_EQ(controller.delay("hk", "HTTPS://Example.COM:443", std::chrono::microseconds(2'500'900)).value(),
              (NodeDelay{"hk", 87}));

    const auto requests = server.requests();
    // The server also recorded the other operations, so the delay requests are picked out first.
    std::vector<std::string> delay_targets;
    for (const auto& request : requests) {
        if (request.target.starts_with("/proxies/hk/delay")) delay_targets.push_back(request.target);
    }
    EXPECT_EQ(delay_targets, (std::vector<std::string>{
                                 "/proxies/hk/delay?timeout=5000&url=https%3A%2F%2F127.0.0.1%3A1%2Fgenerate_204",
                                 "/proxies/hk/delay?timeout=2500&url=https%3A%2F%2Fexample.com%2F",
                             }));
}

// Unlike request(), relay() hands back a 404 with its body instead of turning it into an error.
TEST(ControllerRelay, ReturnsAnyStatusWithItsBodyUpToTheLargeLimit) {
    std::string body = R"({"message":"resource not found"})";
    int status = 404;
    FakeControllerServer server([&](const RecordedRequest&) { return json_reply(status, body); });
    const auto client = ControllerClient::create(server.port(), "s3cret", std::chrono::seconds(10)).value();
    const auto request = route_request(routes::RuleProviders{}).value();
    EXPECT_EQ(Controller::relay(client, request).value(), (ControllerReply{404, body}));

    status = 200;
    // The rule provider route stops at 65536 bytes in request(), but the same route passes 1048576
    // here, so relay() uses the larger limit whatever the route.
    body = std::string(1048576, 'x');
    EXPECT_EQ(Controller::relay(client, request).value().body.size(), 1048576u);
    // One byte more makes 1048577, the first size that is refused.
    body += 'x';
    EXPECT_EQ(Controller::relay(client, request).error(), ControllerError::too_large());
}

}  // namespace
}  // namespace corvent::mihomo
