/*
 * Answers subscription downloads from a queue filled in advance. Both fetch methods pack their
 * arguments into an owned record, differing only in the core-types flag, and pass it through one
 * shared path: first the gate, then the queue. They draw on the same queue, so answers go out in
 * the order in which calls get past the gate.
 */
#include "corvent/login/testing/scripted_subscription_fetcher.hpp"

namespace corvent::login::testing {

void ScriptedSubscriptionFetcher::script(std::expected<FetchOutcome, LoginError> answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::expected<FetchOutcome, LoginError> ScriptedSubscriptionFetcher::fetch(std::string_view link,
                                                                           std::optional<std::string_view> etag,
                                                                           std::stop_token cancel) {
    return answer(Call{std::string(link), etag ? std::optional<std::string>(*etag) : std::nullopt, false}, cancel);
}

std::expected<FetchOutcome, LoginError> ScriptedSubscriptionFetcher::fetch_with_core_types(
    std::string_view link, std::optional<std::string_view> etag, std::stop_token cancel) {
    return answer(Call{std::string(link), etag ? std::optional<std::string>(*etag) : std::nullopt, true}, cancel);
}

std::expected<FetchOutcome, LoginError> ScriptedSubscriptionFetcher::answer(Call call, const std::stop_token& cancel) {
    // The gate is passed before the mutex is taken, so a test can still script answers while calls
    // are held there. A cancelled call returns here and uses up no answer.
    if (!enter(std::move(call), cancel)) return std::unexpected(LoginError::of(LoginError::Kind::Cancelled));
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return std::unexpected(LoginError::of(LoginError::Kind::Network));
    auto next = std::move(answers_.front());
    answers_.pop_front();
    return next;
}

}  // namespace corvent::login::testing
