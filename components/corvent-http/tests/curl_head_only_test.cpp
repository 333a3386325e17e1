// A request that stops at the reply head: the status and headers come back and the body is never read, so
// a body that never arrives does not hold the caller.
#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "test_support.hpp"

namespace corvent::http::test {
namespace {

Request head_only_get(const Url& url) {
    Request request;
    request.url = url;
    request.head_only = true;
    return request;
}

TEST(CurlHeadOnly, StatusComesBackWhileTheBodyNeverArrives) {
    for (const int status : {200, 302, 403, 500}) {
        SCOPED_TRACE(status);
        LoopbackServer server([&](const ServerRequest&) {
            Reply held = stall(1 << 20, "first");
            held.raw.replace(9, 3, std::to_string(status));  // "HTTP/1.1 200" -> this status
            return held;
        });
        ClientOptions options;
        options.reuse_connections = false;
        const auto response = make_client(options)->send(head_only_get(server.url("/")));
        ASSERT_TRUE(response) << response.error().display();
        EXPECT_EQ(response->status, status);
        EXPECT_TRUE(response->body.empty());
        EXPECT_EQ(find_header(response->headers, "content-length"), std::optional<std::string_view>("1048576"));
    }
}

TEST(CurlHeadOnly, FailuresBeforeTheHeadStayFailures) {
    const auto refused = make_client()->send(head_only_get(*Url::parse(
        "http://127.0.0.1:" + std::to_string(refusing_port()) + "/")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect);

    LoopbackServer silent([](const ServerRequest&) { return hang(); });
    Request request = head_only_get(silent.url("/"));
    request.timeout = std::chrono::milliseconds(300);
    const auto timed_out = make_client()->send(request);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, HttpError::Kind::Timeout);
    EXPECT_TRUE(timed_out.error().maybe_sent);
}

}  // namespace
}  // namespace corvent::http::test
