/*
 * Builds the inputs of the account command tests and drives sign-in and sign-out against a
 * scripted panel. A PanelAnswer becomes a login outcome, sign_in_with hands that to the scripted
 * backend and then signs in, and the backend's recorded calls can be read back as operations.
 * State, progress sink, clock and connection belong to one Flow, so successive commands on it act
 * on the same data folder.
 */
#include "flow_fixture.hpp"

#include <gtest/gtest.h>

namespace corvent::login::test {
namespace {

std::optional<secret::SecretText> secret_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return secret::SecretText(*text);
}

void name_sections(json::Json& document, const std::optional<std::string>& project,
                   const std::optional<std::string>& subscription) {
    // A name that is not given leaves its key out of the document altogether, instead of writing
    // null.
    if (project) document["project"] = json::Json{{"name", *project}};
    if (subscription) document["subscription"] = json::Json{{"name", *subscription}};
}

}  // namespace

json::Json carried_document(std::string_view yaml, std::optional<std::string> project,
                            std::optional<std::string> subscription) {
    json::Json document = json::Json::object();
    document["profileYaml"] = std::string(yaml);
    name_sections(document, project, subscription);
    return document;
}

json::Json empty_profile_document(std::optional<std::string> project, std::optional<std::string> subscription) {
    json::Json document = json::Json::object();
    document["profileEmpty"] = true;
    name_sections(document, project, subscription);
    return document;
}

auth::PanelLoginOutcome PanelAnswer::outcome() const {
    // The order must follow the outcome's members: the four secrets share one type, so two swapped
    // ones would still compile.
    return auth::PanelLoginOutcome{secret_of(link), secret_of(token), secret_of(authorization), secret_of(api_base),
                                   document};
}

json::Json sign_in_request() {
    return json::Json{{"requestId", "req-1"},
                      {"identifier", "partner-1"},
                      {"account", "alice@example.com"},
                      {"password", "pw-alice"}};
}

std::string failure(const AccountCommandResult& result) { return result ? "succeeded" : result.error(); }

std::vector<std::string> all_phases() {
    return {"fetching_config", "authenticating", "validating", "saving", "complete"};
}

// Folder and services are declared before state, so both exist by the time build_state uses them.
Flow::Flow() : state(build_state(folder, services)) {}

AccountCommandResult Flow::sign_in(const json::Json& request) {
    return login_start(*state, &request, progress, clock);
}

json::Json Flow::sign_in_with(const PanelAnswer& answer) {
    // The answer has to be scripted before the sign-in that consumes it.
    services.auth->script_login(answer.outcome());
    auto result = sign_in();
    EXPECT_TRUE(result) << failure(result);
    // A failed sign-in is reported without ending the test, so the caller gets a null document.
    return result ? *result : json::Json();
}

AccountCommandResult Flow::sign_out() { return account_logout(*state, connection); }

std::vector<Operation> Flow::operations() const {
    std::vector<Operation> out;
    for (const auto& call : services.auth->calls()) out.push_back(call.operation);
    return out;
}

}  // namespace corvent::login::test
