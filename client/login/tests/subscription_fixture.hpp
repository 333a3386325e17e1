#pragma once
// The subscription and source commands' tests: the account flows' fixture with the commands of this area, scripted
// downloads and readers of the source book and the profile generations.
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvent/login/source_commands.hpp"
#include "corvent/login/subscription_commands.hpp"
#include "flow_fixture.hpp"

namespace corvent::login::test {

// A link of another subscription than the panel's (kLink).
inline constexpr std::string_view kOtherLink = "https://other.example/s/bob";
inline constexpr std::string_view kThirdLink = "https://third.example:8443/s/carol";

// The figures a download's "subscription-userinfo" header gave.
auth::UsageUpdate usage_update(std::optional<std::uint64_t> upload, std::optional<std::uint64_t> download,
                               std::optional<std::uint64_t> total);

// A download that brought a profile of `servers` servers.
FetchOutcome body_answer(int servers = 2, std::optional<std::string> name = "Gold",
                         std::optional<std::string> etag = "\"v1\"", auth::UsageUpdate usage = {});
FetchOutcome body_of(std::string yaml, std::optional<std::string> name = "Gold");
// A "not modified" answer.
FetchOutcome not_modified_answer(std::optional<std::string> etag, auth::UsageUpdate usage = {});

// An item as the book stores it.
SourceItem book_item(std::string id, std::string name, std::string_view url, bool custom_name = true);
// A fixed lower-case UUID v4 that differs by `n`.
std::string item_id(int n);

class SubscriptionFlow : public Flow {
public:
    AccountCommandResult import(std::string_view link, std::string_view request_id = "imp-1");
    AccountCommandResult refresh(std::string_view request_id = "ref-1");
    AccountCommandResult list() { return source_list(*state); }
    AccountCommandResult switch_to(std::string_view id, std::string_view request_id = "sw-1");
    AccountCommandResult add(std::string_view input, std::string_view request_id = "add-1");
    AccountCommandResult remove(std::string_view id);
    AccountCommandResult rename(std::string_view id, std::string_view name);
    AccountCommandResult refresh_source(std::string_view id);

    // Signed in at the panel: kLink is the account's subscription, "Gold" its name, "Acme" the display name.
    void sign_in_panel();
    // A session of the plain link, imported; the download answers `answer`.
    void import_session(std::string_view link = kOtherLink, FetchOutcome answer = body_answer(2, "Imported"));

    // The stored book; fails the test (and gives an empty book) when it cannot be read.
    SourceBook book() const;
    void save_book(const SourceBook& book) const;
    bool book_stored() const;
    // The names of the committed generation folders.
    std::vector<std::string> generations() const;
    std::vector<testing::SubscriptionFetchCall> fetches() const { return services.fetcher->calls(); }
};

// Runs a command on a thread of its own, as the page's commands run beside each other.
template <typename Body>
auto in_background(Body body) {
    return std::async(std::launch::async, std::move(body));
}

// Waits (in real time, briefly) until the operation slot holds `request_id`; false when it never does.
bool wait_for_running(AppState& state, std::string_view request_id);

}  // namespace corvent::login::test
