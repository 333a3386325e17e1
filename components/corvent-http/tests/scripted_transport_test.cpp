// The scripted transport itself: which reply a request gets, and what it records.
#include <gtest/gtest.h>

#include "corvent/http/testing/scripted_transport.hpp"

namespace corvent::http::testing {
namespace {

// Drives a scripted transport directly, with no server behind it. Each test pushes replies, sends
// requests built by one small helper, and compares the reply, the recorded request or the
// transport's own clock with what was scripted. The pushed replies are state that each send uses
// up, so the order of pushes and sends decides the outcome. The helper dereferences the parse
// result unchecked, so it needs a URL that parses.
Request get(std::string_view url) {
    Request request;
    request.url = *Url::parse(url);
    return request;
}

TEST(ScriptedTransport, RepliesForAUrlComeBeforeRepliesInOrder) {
    ScriptedTransport transport;
    transport.push(Scripted::reply(201, "first in order"));
    transport.push(Scripted::reply(202, "second in order"));
    transport.push_for("http://a.example/x", Scripted::reply(200, "for x"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"http://a.example/y", "first in order"},
        {"http://a.example/x", "for x"},
        {"http://a.example/x", "second in order"},
    };
    // The y request has no reply of its own and takes 201. The first x takes its own 200 although
    // 202 is still queued, and the second x, its own reply used up, falls back to 202.
    for (const auto& [url, body] : expected) {
        const auto response = transport.send(get(url));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, body);
        EXPECT_EQ(response->final_url.text(), url);
    }
    EXPECT_EQ(transport.pending(), 0u);
    // With the script used up, a send gives an error instead of an invented reply, and the error
    // says that nothing was sent.
    const auto unscripted = transport.send(get("http://a.example/z"));
    ASSERT_FALSE(unscripted);
    EXPECT_EQ(unscripted.error().kind, HttpError::Kind::Other);
    EXPECT_FALSE(unscripted.error().maybe_sent);
}

TEST(ScriptedTransport, RecordsEverythingARequestCarries) {
    ScriptedTransport transport;
    transport.push(Scripted::reply(200));
    Request request = get("https://a.example/upload?v=1");
    request.method = "PUT";
    request.headers = {{"X-One", "1"}};
    auto left = std::make_shared<std::string>("streamed");
    // The callback fills at most the span it is given, erases what it handed out and returns 0
    // once the text is used up. With a 3-byte span, "streamed" comes out as "str", "eam", "ed",
    // then 0.
    request.body = std::make_shared<StreamBody>(StreamBody{[left](std::span<char> out) {
                                                               const std::size_t n = std::min(out.size(), left->size());
                                                               left->copy(out.data(), n);
                                                               left->erase(0, n);
                                                               return n;
                                                           },
                                                           std::nullopt});
    request.timeout = std::chrono::milliseconds(1234);
    request.body_limit = 99;
    ASSERT_TRUE(transport.send(request));
    const auto recorded = transport.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "PUT");
    EXPECT_EQ(recorded[0].url, "https://a.example/upload?v=1");
    EXPECT_EQ(recorded[0].headers, request.headers);
    EXPECT_EQ(recorded[0].body, "streamed");
    EXPECT_TRUE(recorded[0].stream_body);
    EXPECT_EQ(recorded[0].timeout, request.timeout);
    EXPECT_EQ(recorded[0].body_limit, request.body_limit);
}

TEST(ScriptedTransport, ReplyLongerThanTheTimeOutEndsAtTheTimeOut) {
    ScriptedTransport transport;
    transport.push(Scripted::reply(200).taking(std::chrono::milliseconds(500)));
    transport.push(Scripted::reply(200).taking(std::chrono::milliseconds(500)));
    const auto start = transport.now();
    Request request = get("http://a.example/");
    request.timeout = std::chrono::milliseconds(500);
    // A reply that takes exactly the time-out still arrives: 500 ms against a limit of 500 ms.
    ASSERT_TRUE(transport.send(request));
    EXPECT_EQ(transport.now() - start, std::chrono::milliseconds(500));
    request.timeout = std::chrono::milliseconds(200);
    const auto late = transport.send(request);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, HttpError::Kind::Timeout);
    // The late reply costs only its 200 ms time-out, not its scripted 500 ms, so the clock stands
    // at 500 + 200 = 700 ms.
    EXPECT_EQ(transport.now() - start, std::chrono::milliseconds(700));
}

}  // namespace
}  // namespace corvent::http::testing
