// The sign-in up to its commit: the inputs, the panel, its project configuration and the profile built from it.
#include "corvent/login/sign_in.hpp"

#include <memory>
#include <utility>

#include "corvent/auth/project_config.hpp"
#include "corvent/base/json_wipe.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/uuid.hpp"
#include "corvent/login/account_input.hpp"
#include "corvent/profile/profile.hpp"
#include "sign_in_commit.hpp"

namespace corvent::login {
namespace {

using Kind = LoginError::Kind;

std::unexpected<LoginError> fail(Kind kind) { return std::unexpected(LoginError::of(kind)); }

// The sign-in's inputs after their checks.
struct CheckedInput {
    std::string identifier;  // trimmed
    std::string account;     // trimmed
    secret::SecretText password;
};

std::expected<CheckedInput, LoginError> check_input(const SignInInput& input) {
    auto identifier = valid_identifier(input.identifier);
    if (!identifier) return std::unexpected(identifier.error());
    const std::string_view account = input.account ? utf::trim_white_space(*input.account) : std::string_view();
    if (account.empty() || !input.password || input.password->empty()) return fail(Kind::InvalidRequest);
    return CheckedInput{std::move(*identifier), std::string(account), *input.password};
}

// The credentials as the panel call holds them, the device id wiped when the call lets go of them (which may be
// after an abandoned wait).
struct HeldCredentials {
    auth::LoginCredentials value;
    ~HeldCredentials() { secret::wipe(value.device_id); }
};

// The panel's answer, its document wiped when the last holder lets go.
struct HeldAnswer {
    auth::PanelLoginOutcome outcome;
    ~HeldAnswer() { json::wipe_strings(outcome.document); }
};

std::expected<std::shared_ptr<HeldAnswer>, LoginError> sign_in_at_panel(AppState& state, const CheckedInput& input,
                                                                         const OperationRun& run) {
    auto device = runtime::device_id(*state.secret_store());
    if (!device) return fail(Kind::Storage);
    auto credentials = std::make_shared<HeldCredentials>();
    credentials->value = auth::LoginCredentials{input.identifier, device->copy_string(),
                                                std::string(kClientPlatform), std::string(kClientVersion),
                                                input.account, input.password};
    auto outcome = run.call_auth<auth::PanelLoginOutcome>(
        [backend = state.auth_backend(), credentials](std::stop_token token) {
            return backend->login(credentials->value, std::move(token));
        });
    if (!outcome) return std::unexpected(outcome.error());
    auto answer = std::make_shared<HeldAnswer>();
    answer->outcome = std::move(*outcome);
    return answer;
}

LoginError from_project_config(const auth::ProjectConfigError& error) {
    using P = auth::ProjectConfigError::Kind;
    switch (error.kind) {
        case P::Cancelled: return LoginError::of(Kind::Cancelled);
        case P::Timeout: return LoginError::of(Kind::Timeout);
        case P::Network: return LoginError::of(Kind::Network);
        case P::HttpStatus:
            if (error.status == 401 || error.status == 403) return LoginError::of(Kind::AuthRejected);
            if (error.status == 408 || error.status == 429 || (error.status >= 500 && error.status <= 599)) {
                return LoginError::of(Kind::Network);
            }
            return LoginError::of(Kind::InvalidResponse);
        case P::MissingToken: return LoginError::of(Kind::AuthRejected);
        case P::DecryptSetup:
        case P::DecryptFailed: return LoginError::of(Kind::Decrypt);
        case P::InvalidConfig:
        case P::InsecureUrl:
        case P::TooLarge:
        case P::InvalidBody: return LoginError::of(Kind::InvalidResponse);
    }
    return LoginError::of(Kind::InvalidResponse);
}

// A waiting point: the configuration may send requests of its own (adapter sign-in, download).
std::expected<auth::ProjectSetup, LoginError> apply_configuration(AppState& state,
                                                                  const std::shared_ptr<HeldAnswer>& answer,
                                                                  const CheckedInput& input,
                                                                  const OperationRun& run) {
    auto account = std::make_shared<const std::optional<auth::PanelAccount>>(
        auth::PanelAccount{input.account, input.password});
    return run.wait<auth::ProjectSetup>(
        [client = state.account_http_client(), answer, account](
            std::stop_token token) -> std::expected<auth::ProjectSetup, LoginError> {
            auto setup = auth::apply_project_config(client, answer->outcome.document, *account, std::move(token));
            if (!setup) return std::unexpected(from_project_config(setup.error()));
            return std::move(*setup);
        });
}

std::optional<secret::SecretText> either(const std::optional<secret::SecretText>& first,
                                         const std::optional<secret::SecretText>& second) {
    return first ? first : second;
}

// None without a subscription link from either side.
std::optional<SessionSecrets> session_secrets_of(const auth::PanelLoginOutcome& outcome,
                                                 const auth::ProjectSetup& setup) {
    auto link = either(outcome.subscription_url, setup.subscription_url);
    if (!link) return std::nullopt;
    return SessionSecrets{std::move(*link), either(outcome.token, setup.token),
                          either(outcome.auth_data, setup.auth_data), outcome.api_base, std::nullopt};
}

std::string display_name_of(const auth::ProjectSetup& setup) {
    const std::string_view name = utf::trim_white_space(setup.project_name);
    return std::string(name.empty() ? kFallbackDisplayName : name);
}

std::optional<std::string> subscription_name_of(const auth::ProjectSetup& setup) {
    if (!setup.subscription_name) return std::nullopt;
    const std::string_view name = utf::trim_white_space(*setup.subscription_name);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// The generation the profile path commits.
struct BuiltProfile {
    std::string text;
    std::string profile_name;
    std::shared_ptr<const ProfileSummary> summary;
};

std::expected<BuiltProfile, LoginError> build_generation(const auth::ProjectSetup& setup,
                                                         std::string_view identifier) {
    const std::string source_id = std::string(kPartnerSourcePrefix) + std::string(identifier);
    auto parsed = profile::parse_profile(setup.profile_text, source_id, kFallbackDisplayName);
    if (!parsed) return fail(Kind::Profile);
    auto built = profile::build_profile(*parsed);
    if (!built) return fail(Kind::Profile);
    std::string profile_name = subscription_name_of(setup).value_or(parsed->display_name);
    // The summary is of the profile as committed, read the way a restart reads it.
    auto committed = profile::parse_profile(*built, std::nullopt, profile_name);
    if (!committed) return fail(Kind::Profile);
    auto summary = std::make_shared<const ProfileSummary>(summarize_profile(*committed, profile_name));
    return BuiltProfile{std::move(*built), std::move(profile_name), std::move(summary)};
}

std::expected<void, LoginError> not_cancelled(const OperationRun& run) {
    if (run.token().stop_requested()) return fail(Kind::Cancelled);
    return {};
}

std::expected<LoginResult, LoginError> commit_profile(AppState& state, std::uint64_t epoch,
                                                      const auth::ProjectSetup& setup,
                                                      std::optional<SessionSecrets> secrets,
                                                      const CheckedInput& input, std::string_view request_id,
                                                      const OperationRun& run, LoginProgressSink& progress) {
    emit_login_progress(progress, LoginPhase::Validating);
    auto built = build_generation(setup, input.identifier);
    if (!built) return std::unexpected(built.error());
    if (auto checked = detail::check_with_core(state, built->text, run); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto ready = not_cancelled(run); !ready) return std::unexpected(ready.error());
    emit_login_progress(progress, LoginPhase::Saving);

    const std::string display_name = display_name_of(setup);
    const ProfileMetadata metadata{uuid::new_v4(), display_name, built->profile_name, built->summary->node_count,
                                   setup.usage};
    detail::SignInCommit commit;
    commit.epoch = epoch;
    commit.secrets = std::move(secrets);
    commit.write_profile = [&](ProfileStore& store) { return store.commit_generation(built->text, metadata); };
    commit.account = AccountOnlyMetadata{display_name, built->profile_name, setup.usage};
    commit.summary = built->summary;
    commit.statistics = detail::BookStatistics::WhenFree;
    commit.usage = setup.usage;
    auto session = detail::commit_sign_in(state, commit, run, progress);
    if (!session) return std::unexpected(session.error());
    return LoginResult{std::string(request_id), std::move(*session), built->profile_name,
                       built->summary->node_count};
}

std::expected<LoginResult, LoginError> commit_account_only(AppState& state, std::uint64_t epoch,
                                                           const auth::ProjectSetup& setup, SessionSecrets secrets,
                                                           std::string_view request_id, const OperationRun& run,
                                                           LoginProgressSink& progress) {
    emit_login_progress(progress, LoginPhase::Saving);
    const std::string display_name = display_name_of(setup);
    const std::optional<std::string> subscription_name = subscription_name_of(setup);
    const AccountOnlyMetadata record{display_name, subscription_name.value_or(display_name), setup.usage};
    detail::SignInCommit commit;
    commit.epoch = epoch;
    commit.secrets = std::move(secrets);
    commit.write_profile = [&](ProfileStore& store) { return store.save_account_only(record); };
    commit.account = record;
    auto session = detail::commit_sign_in(state, commit, run, progress);
    if (!session) return std::unexpected(session.error());
    return LoginResult{std::string(request_id), std::move(*session), subscription_name, 0};
}

}  // namespace

json::Json LoginResult::to_json() const {
    json::Json out = json::Json::object();
    out["requestId"] = request_id;
    out["session"] = session.to_json();
    out["subscription"] = json::Json::object();
    out["subscription"]["name"] = subscription_name ? json::Json(*subscription_name) : json::Json(nullptr);
    out["profile"] = json::Json::object();
    out["profile"]["nodeCount"] = node_count;
    out["notModified"] = not_modified;
    return out;
}

bool profile_has_no_proxies(std::string_view profile_text) {
    if (utf::trim_white_space(profile_text).empty()) return true;
    auto parsed = profile::parse_profile(profile_text, std::nullopt, kFallbackDisplayName);
    return !parsed && parsed.error().kind == profile::ProfileError::Kind::NoProxies;
}

std::expected<LoginResult, LoginError> run_login(AppState& state, const SignInInput& input,
                                                 std::string_view request_id, const OperationRun& run,
                                                 LoginProgressSink& progress) {
    const std::uint64_t epoch = state.operation_epoch().value();
    auto checked = check_input(input);
    if (!checked) return std::unexpected(checked.error());

    emit_login_progress(progress, LoginPhase::FetchingConfig);
    auto answer = sign_in_at_panel(state, *checked, run);
    if (!answer) return std::unexpected(answer.error());
    if (auto ready = not_cancelled(run); !ready) return std::unexpected(ready.error());

    emit_login_progress(progress, LoginPhase::Authenticating);
    auto setup = apply_configuration(state, *answer, *checked, run);
    if (!setup) return std::unexpected(setup.error());
    auto secrets = session_secrets_of((*answer)->outcome, *setup);
    if (secrets && secrets->panel_authorization && profile_has_no_proxies(setup->profile_text)) {
        return commit_account_only(state, epoch, *setup, std::move(*secrets), request_id, run, progress);
    }
    return commit_profile(state, epoch, *setup, std::move(secrets), *checked, request_id, run, progress);
}

}  // namespace corvent::login
