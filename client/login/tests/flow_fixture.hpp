#pragma once
// The account commands' tests: a client's data folder with its account state over the scripted panel, the
// progress the page would see, a clock that moves only when the test moves it, and a connection that stops or
// refuses as told.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state_fixture.hpp"
#include "corvent/login/account_commands.hpp"
#include "corvent/runtime/testing/manual_clock.hpp"
#include "corvent/login/testing/recording_progress_sink.hpp"
#include "corvent/login/testing/scripted_session_disconnect.hpp"

namespace corvent::login::test {

using Operation = auth::testing::AuthBackendCall::Operation;

inline constexpr std::string_view kLink = "https://sub.example/s/alice";
inline constexpr std::string_view kAuthorization = "Bearer auth-1";
inline constexpr std::string_view kApiBase = "https://panel.example/api/v1/";

// A profile that builds but that the core refuses: a proxy without its server address.
inline const std::string kRejectedProfile =
    "proxies:\n"
    "  - {name: broken, type: ss, port: 1000, cipher: aes-128-gcm, password: p}\n"
    "proxy-groups:\n"
    "  - {name: Pick, type: select, proxies: [broken]}\n"
    "rules:\n"
    "  - MATCH,Pick\n";

// A project configuration document that carries its profile, with a project name and a subscription name when
// given.
json::Json carried_document(std::string_view yaml, std::optional<std::string> project = "Acme",
                            std::optional<std::string> subscription = "Gold");
// One that says the account has no profile.
json::Json empty_profile_document(std::optional<std::string> project = "Acme",
                                  std::optional<std::string> subscription = "Gold");

// The panel's answer to a sign-in.
struct PanelAnswer {
    std::optional<std::string> link = std::string(kLink);
    std::optional<std::string> token = "tok-1";
    std::optional<std::string> authorization = std::string(kAuthorization);
    std::optional<std::string> api_base = std::string(kApiBase);
    json::Json document = carried_document(profile_yaml(2));

    auth::PanelLoginOutcome outcome() const;
};

// {"requestId": "req-1", "identifier": "partner-1", "account": "alice@example.com", "password": "pw-alice"}
json::Json sign_in_request();

// The failure text, or "succeeded".
std::string failure(const AccountCommandResult& result);

class Flow {
public:
    Flow();

    AccountCommandResult sign_in(const json::Json& request = sign_in_request());
    // Scripts `answer` and signs in with the usual request; fails the test when the sign-in fails.
    json::Json sign_in_with(const PanelAnswer& answer = {});
    AccountCommandResult sign_out();

    std::expected<SessionSecrets, LoginError> secrets() const { return load_session_secrets(*state->secret_store()); }
    std::vector<Operation> operations() const;
    bool has_file(std::string_view relative) const { return std::filesystem::exists(folder.path() / relative); }

    DataFolder folder;
    Services services;
    std::shared_ptr<AppState> state;
    testing::RecordingProgressSink progress;
    std::shared_ptr<runtime::testing::ManualClock> clock = std::make_shared<runtime::testing::ManualClock>();
    testing::ScriptedSessionDisconnect connection;
};

// The phases of a sign-in that commits a profile, in order.
std::vector<std::string> all_phases();

}  // namespace corvent::login::test
