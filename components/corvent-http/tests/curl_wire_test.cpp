// What the libcurl client puts on the wire and takes from it: proxies only when named, request bodies,
// headers it adds or leaves out, no cookies, no content decoding, and requests it refuses to send.
#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "test_support.hpp"

namespace corvent::http::test {
namespace {

// Takes the method by value and leaves every other field at its default, so a test sets only what
// it is about.
Request to(const Url& url, std::string method = "GET") {
    Request request;
    request.method = std::move(method);
    request.url = url;
    return request;
}

TEST(CurlProxy, EnvironmentProxyVariablesAreIgnored) {
    // Any request sent through this address fails to connect, so a client that followed one of the
    // variables could not return the "direct" reply.
    const std::string dead = "http://127.0.0.1:" + std::to_string(refusing_port());
    std::vector<std::unique_ptr<ScopedEnvironment>> environment;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        environment.push_back(std::make_unique<ScopedEnvironment>(name, dead));
    }
    environment.push_back(std::make_unique<ScopedEnvironment>("no_proxy", std::nullopt));
    environment.push_back(std::make_unique<ScopedEnvironment>("NO_PROXY", std::nullopt));
    LoopbackServer server([](const ServerRequest&) { return reply(200, "direct"); });
    const auto response = make_client()->send(to(server.url("/direct")));
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->body, "direct");
}

TEST(CurlProxy, NamedProxyCarriesTheRequest) {
    // For libcurl, "*" in this variable exempts every host from proxying. Setting it shows that a
    // proxy named in the options is used in spite of the environment.
    ScopedEnvironment no_proxy("no_proxy", "*");
    ScopedEnvironment no_proxy_upper("NO_PROXY", "*");
    LoopbackServer proxy([](const ServerRequest&) { return reply(200, "via proxy"); });
    ClientOptions options;
    options.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
    // Names under .invalid never resolve, so this request can only succeed if the proxy receives
    // it and answers for the origin.
    const auto response = make_client(options)->send(to(*Url::parse("http://origin.invalid/path?q=1")));
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->body, "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A plain HTTP proxy is sent the whole URL as the request target. A direct request would carry
    // just "/path?q=1".
    EXPECT_EQ(proxy.requests()[0].target, "http://origin.invalid/path?q=1");
}

// Builds a body that can be read once. The remaining text sits behind a shared pointer, so the
// non-mutable lambda can change it and copies of the reader go on from the same position. Each
// call hands out as much as fits and 0 marks the end: with a 5-byte buffer, "streamed" comes out
// as 5 bytes, 3 bytes, then 0.
std::shared_ptr<StreamBody> stream_of(std::string text, std::optional<std::uint64_t> length) {
    auto left = std::make_shared<std::string>(std::move(text));
    return std::make_shared<StreamBody>(StreamBody{[left](std::span<char> out) {
                                                       const std::size_t n = std::min(out.size(), left->size());
                                                       left->copy(out.data(), n);
                                                       left->erase(0, n);
                                                       return n;
                                                   },
                                                   length});
}

TEST(CurlRequestBody, BytesStreamsAndEmptyBodiesArriveWhole) {
    // `arrives` is the body after the server has undone any chunking. An empty `content_length`
    // means the header must be absent, which is different from "0".
    struct Case {
        const char* name;
        std::string method;
        std::variant<std::monostate, std::string, std::shared_ptr<StreamBody>> body;
        std::string arrives;
        bool chunked;
        std::optional<std::string> content_length;
    };
    // Far more than the 4096 bytes the server's fill() takes per read, so the body has to be put
    // together from many reads.
    const std::string large(300000, 'L');
    // Framing follows from what is known about the body: a known length gives Content-Length, an
    // unknown one gives chunked encoding. A POST without a body still announces "0", while a
    // DELETE without one announces nothing. The stream cases are used up by sending, so each can
    // be sent only once.
    const std::vector<Case> cases = {
        {"bytes", "POST", std::string("a=1&b=2"), "a=1&b=2", false, "7"},
        {"large bytes", "PUT", large, large, false, std::to_string(large.size())},
        {"stream with length", "POST", stream_of("streamed", 8), "streamed", false, "8"},
        {"stream without length", "PATCH", stream_of(large, std::nullopt), large, true, std::nullopt},
        {"post without body", "POST", std::monostate{}, "", false, "0"},
        {"delete without body", "DELETE", std::monostate{}, "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case keeps request number 0 the one this case sent.
        LoopbackServer server([](const ServerRequest&) { return reply(200); });
        Request request = to(server.url("/upload"), c.method);
        request.body = c.body;
        const auto response = make_client()->send(request);
        ASSERT_TRUE(response) << response.error().display();
        ASSERT_EQ(server.requests().size(), 1u);
        const auto arrived = server.requests()[0];
        EXPECT_EQ(arrived.method, c.method);
        EXPECT_EQ(arrived.body, c.arrives);
        EXPECT_EQ(arrived.chunked, c.chunked);
        EXPECT_EQ(find_header(arrived.headers, "content-length"), c.content_length);
        // Nothing the caller did not ask for: no form type, no 100-continue wait.
        EXPECT_FALSE(find_header(arrived.headers, "content-type"));
        EXPECT_FALSE(find_header(arrived.headers, "expect"));
    }
}

TEST(CurlHeaders, UserAgentFromTheClientUnlessTheRequestHasOne) {
    LoopbackServer server([](const ServerRequest&) { return reply(200); });
    // One client sends both requests, so the second shows a request's own header replacing the
    // client-wide value for that request.
    const auto client = make_client({.user_agent = "client-agent/1"});
    Request plain = to(server.url("/"));
    Request own = to(server.url("/"));
    own.headers = {{"User-Agent", "own-agent/2"}, {"X-Empty", ""}};
    ASSERT_TRUE(client->send(plain));
    ASSERT_TRUE(client->send(own));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(find_header(requests[0].headers, "user-agent"), "client-agent/1");
    EXPECT_EQ(find_header(requests[1].headers, "user-agent"), "own-agent/2");
    // Compares with an empty string, not with an absent header. libcurl takes "Name:" with nothing
    // after it as an order to remove the header, so an empty value needs its own handling to reach
    // the wire.
    EXPECT_EQ(find_header(requests[1].headers, "x-empty"), "");
    for (const auto& request : requests) EXPECT_FALSE(find_header(request.headers, "accept-encoding"));
}

TEST(CurlHeaders, CookiesAreNeitherKeptNorSent) {
    LoopbackServer server([](const ServerRequest&) { return reply(200, "", {{"Set-Cookie", "session=abc; Path=/"}}); });
    const auto client = make_client();
    // The first round delivers the cookie and the second gives the same client a chance to return
    // it. Path=/ matches the URL, so a client that kept cookies would send it.
    for (int i = 0; i < 2; ++i) {
        const auto response = client->send(to(server.url("/")));
        ASSERT_TRUE(response) << response.error().display();
        EXPECT_EQ(find_header(response->headers, "set-cookie"), "session=abc; Path=/");
    }
    for (const auto& request : server.requests()) EXPECT_FALSE(find_header(request.headers, "cookie"));
}

TEST(CurlReply, EncodedBodiesComeBackAsSent) {
    // Labelled as gzip but not a valid gzip stream, so a client that tried to decode it could not
    // give back the same bytes.
    const std::string not_really_gzip = "\x1f\x8b not gzip at all";
    LoopbackServer server([&](const ServerRequest&) {
        return reply(200, not_really_gzip, {{"Content-Encoding", "gzip"}});
    });
    const auto response = make_client()->send(to(server.url("/")));
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->body, not_really_gzip);
    EXPECT_EQ(find_header(response->headers, "content-encoding"), "gzip");
}

// The interim 100 reply must leave no trace, so X-Interim is missing from the expected list. The
// folded line " words" joins the value before it with one space, and both X-A headers stay
// separate, in order and with their spelling.
TEST(CurlReply, HeadersInOrderAcrossAnInterimReply) {
    LoopbackServer server([](const ServerRequest&) {
        return Reply{
            "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
            "HTTP/1.1 201 Created\r\nX-A: 1\r\nx-b: two\r\n words\r\nX-A: 3\r\nContent-Length: 2\r\n\r\nok"};
    });
    const auto response = make_client()->send(to(server.url("/")));
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->headers, (Headers{{"X-A", "1"}, {"x-b", "two words"}, {"X-A", "3"}, {"Content-Length", "2"}}));
}

TEST(CurlRefusal, RequestsThatCannotGoOutAreNotSent) {
    LoopbackServer server([](const ServerRequest&) { return reply(200); });
    // Starts from a request that would go out and applies one change, so each refusal can be
    // traced to that change alone.
    const auto with = [&](auto change) {
        Request request = to(server.url("/"));
        change(request);
        return request;
    };
    const std::vector<Request> refused = {
        with([](Request& r) {
            r.headers = {{"X-Split", "a\r\nInjected: 1"}};
        }),
        with([](Request& r) {
            r.headers = {{"Bad Name", "a"}};
        }),
        with([](Request& r) { r.method = "GET /x"; }),
        with([](Request& r) {
            r.method = "HEAD";
            r.body = std::string("x");
        }),
        with([](Request& r) { r.url = *Url::parse("ftp://127.0.0.1/file"); }),
        with([&](Request& r) {
            // Uses the live server's port, so a client that merely dropped the user and password
            // would reach the server and be caught by the final check.
            r.url = *Url::parse("http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/");
        }),
        with([](Request& r) { r.url = Url(); }),
    };
    for (const auto& request : refused) {
        const auto response = make_client()->send(request);
        ASSERT_FALSE(response) << request.url.text();
        EXPECT_EQ(response.error().kind, HttpError::Kind::Other);
        EXPECT_FALSE(response.error().maybe_sent);
    }
    // Checked after all the attempts: an error alone would not show that nothing had reached the
    // server before the client gave up.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace corvent::http::test
