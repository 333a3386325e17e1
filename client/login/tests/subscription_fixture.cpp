#include "subscription_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvent::login::test {

auth::UsageUpdate usage_update(std::optional<std::uint64_t> upload, std::optional<std::uint64_t> download,
                               std::optional<std::uint64_t> total) {
    auth::UsageUpdate update;
    update.upload = upload;
    update.download = download;
    update.total = total;
    return update;
}

FetchOutcome body_answer(int servers, std::optional<std::string> name, std::optional<std::string> etag,
                         auth::UsageUpdate usage) {
    return FetchOutcome{usage, std::move(name), std::move(etag), profile_yaml(servers), false};
}

FetchOutcome body_of(std::string yaml, std::optional<std::string> name) {
    return FetchOutcome{{}, std::move(name), std::nullopt, std::move(yaml), false};
}

FetchOutcome not_modified_answer(std::optional<std::string> etag, auth::UsageUpdate usage) {
    return FetchOutcome{usage, std::nullopt, std::move(etag), std::string(), true};
}

SourceItem book_item(std::string id, std::string name, std::string_view url, bool custom_name) {
    return SourceItem{std::move(id), std::move(name), std::string(url), custom_name, std::nullopt};
}

std::string item_id(int n) {
    std::string id = "4a3c2b1d-0000-4000-8000-000000000000";
    const std::string digits = std::to_string(n);
    id.replace(id.size() - digits.size(), digits.size(), digits);
    return id;
}

AccountCommandResult SubscriptionFlow::import(std::string_view link, std::string_view request_id) {
    const json::Json request{{"requestId", request_id}, {"sourceInput", link}};
    return subscription_import(*state, &request, clock);
}

AccountCommandResult SubscriptionFlow::refresh(std::string_view request_id) {
    const json::Json request{{"requestId", request_id}};
    return subscription_refresh(*state, &request, clock);
}

AccountCommandResult SubscriptionFlow::switch_to(std::string_view id, std::string_view request_id) {
    const json::Json request{{"requestId", request_id}, {"id", id}};
    return source_switch(*state, &request, clock);
}

AccountCommandResult SubscriptionFlow::add(std::string_view input, std::string_view request_id) {
    const json::Json request{{"requestId", request_id}, {"sourceInput", input}};
    return source_add(*state, &request, clock);
}

AccountCommandResult SubscriptionFlow::remove(std::string_view id) {
    const json::Json request{{"id", id}};
    return source_remove(*state, &request);
}

AccountCommandResult SubscriptionFlow::rename(std::string_view id, std::string_view name) {
    const json::Json request{{"id", id}, {"name", name}};
    return source_rename(*state, &request);
}

AccountCommandResult SubscriptionFlow::refresh_source(std::string_view id) {
    const json::Json request{{"id", id}};
    return source_refresh(*state, &request, clock);
}

void SubscriptionFlow::sign_in_panel() { sign_in_with(); }

void SubscriptionFlow::import_session(std::string_view link, FetchOutcome answer) {
    services.fetcher->script(std::move(answer));
    const auto imported = import(link, "imp-setup");
    ASSERT_TRUE(imported) << failure(imported);
}

SourceBook SubscriptionFlow::book() const {
    auto book = load_source_book(*state->secret_store());
    EXPECT_TRUE(book) << "the source book could not be read";
    return book ? std::move(*book) : SourceBook{};
}

void SubscriptionFlow::save_book(const SourceBook& book) const { ASSERT_TRUE(state->save_source_book(book)); }

bool SubscriptionFlow::book_stored() const {
    auto key = source_book_key();
    return key && state->secret_store()->get(*key).has_value();
}

std::vector<std::string> SubscriptionFlow::generations() const {
    std::vector<std::string> names;
    const fs::path folder = this->folder.profiles() / "generations";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with(".")) names.push_back(std::move(name));  // not a commit in progress
    }
    return names;
}

bool wait_for_running(AppState& state, std::string_view request_id) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state.operation_slot().running() != std::optional<std::string>(request_id)) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace corvent::login::test
