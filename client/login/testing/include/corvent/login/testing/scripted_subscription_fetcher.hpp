#pragma once
// A SubscriptionFetcher for tests: answers scripted in order, every call recorded, and a gate that holds calls
// until the test opens it or their token fires (then they answer Cancelled).
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvent/login/subscription_fetcher.hpp"
#include "corvent/testing/gated_calls.hpp"

namespace corvent::login::testing {

// One download the scripted fetcher was asked for.
struct SubscriptionFetchCall {
    std::string link;
    std::optional<std::string> etag;
    bool with_core_types = false;

    friend bool operator==(const SubscriptionFetchCall&, const SubscriptionFetchCall&) = default;
};

class ScriptedSubscriptionFetcher final : public SubscriptionFetcher,
                                          public corvent::testing::GatedCalls<SubscriptionFetchCall> {
public:
    using Call = SubscriptionFetchCall;

    // Used in order by the calls of either operation; a call without one fails with Network.
    void script(std::expected<FetchOutcome, LoginError> answer);

    std::expected<FetchOutcome, LoginError> fetch(std::string_view link, std::optional<std::string_view> etag,
                                                  std::stop_token cancel) override;
    std::expected<FetchOutcome, LoginError> fetch_with_core_types(std::string_view link,
                                                                  std::optional<std::string_view> etag,
                                                                  std::stop_token cancel) override;

private:
    std::expected<FetchOutcome, LoginError> answer(Call call, const std::stop_token& cancel);

    std::mutex mutex_;  // guards the answers
    std::deque<std::expected<FetchOutcome, LoginError>> answers_;
};

}  // namespace corvent::login::testing
