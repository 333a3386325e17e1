// The request log keeps a long run's newest entries and drops the oldest.
#include <gtest/gtest.h>

#include <string>

#include "request_log.hpp"

namespace standin {
namespace {

// The number appears in both path and query, so a test can tell which entry survived.
LoggedRequest numbered(std::size_t n) { return {"GET", {"r" + std::to_string(n)}, {{"n", std::to_string(n)}}}; }

TEST(StandinRequestLog, FullLogDropsTheOldestEntries) {
    RequestLog log;
    // Three more than fit, so r0, r1 and r2 must go and r3 becomes the oldest.
    const std::size_t total = RequestLog::kMaxEntries + 3;
    for (std::size_t n = 0; n < total; ++n) log.add(numbered(n));
    const auto entries = log.to_json();
    ASSERT_EQ(entries.size(), RequestLog::kMaxEntries);
    EXPECT_EQ(entries.front()["path"][0], "r3");
    EXPECT_EQ(entries.back()["path"][0], "r" + std::to_string(total - 1));
    // Query entries are name and value pairs; [0][1] is the value of the first.
    EXPECT_EQ(entries.back()["query"][0][1], std::to_string(total - 1));
}

TEST(StandinRequestLog, ClearedLogFillsAgainFromTheStart) {
    RequestLog log;
    // Filled exactly to the limit, where the next entry would push one out. After clear() two
    // entries must simply stand in the order they were added.
    for (std::size_t n = 0; n < RequestLog::kMaxEntries; ++n) log.add(numbered(n));
    log.clear();
    EXPECT_TRUE(log.to_json().empty());
    log.add(numbered(7));
    log.add(numbered(8));
    EXPECT_EQ(log.to_json(), corvent::json::Json::parse(
                                 R"([{"method":"GET","path":["r7"],"query":[["n","7"]]},
                                     {"method":"GET","path":["r8"],"query":[["n","8"]]}])"));
}

}  // namespace
}  // namespace standin
