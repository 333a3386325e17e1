// A downloaded subscription made into the next profile generation: parsed, built, checked with the core and
// committed with the session secrets and the session record.
#include <memory>
#include <utility>

#include "corvent/base/utf.hpp"
#include "corvent/base/uuid.hpp"
#include "corvent/profile/profile.hpp"
#include "source_steps.hpp"

namespace corvent::login::detail {
namespace {

using Kind = LoginError::Kind;

struct BuiltProfile {
    std::string text;
    std::string profile_name;
    bool named = false;  // the candidate or the profile gave a name that is not blank
    std::shared_ptr<const ProfileSummary> summary;
};

// The candidate when it is not blank, else the profile's own name when that is not blank (both trimmed), else the
// profile's name as it is.
std::pair<std::string, bool> choose_profile_name(const std::optional<std::string>& candidate,
                                                 const std::string& parsed_name) {
    if (candidate) {
        const std::string_view trimmed = utf::trim_white_space(*candidate);
        if (!trimmed.empty()) return {std::string(trimmed), true};
    }
    const std::string_view trimmed = utf::trim_white_space(parsed_name);
    if (!trimmed.empty()) return {std::string(trimmed), true};
    return {parsed_name, false};
}

std::expected<BuiltProfile, LoginError> build_generation(std::string_view body,
                                                         const std::optional<std::string>& candidate) {
    auto parsed = profile::parse_profile(body, std::nullopt, kFallbackDisplayName);
    if (!parsed) return fail(Kind::Profile);
    auto built = profile::build_profile(*parsed);
    if (!built) return fail(Kind::Profile);
    auto [profile_name, named] = choose_profile_name(candidate, parsed->display_name);
    // The summary is of the profile as committed, read the way a restart reads it.
    auto committed = profile::parse_profile(*built, std::nullopt, profile_name);
    if (!committed) return fail(Kind::Profile);
    auto summary = std::make_shared<const ProfileSummary>(summarize_profile(*committed, profile_name));
    return BuiltProfile{std::move(*built), std::move(profile_name), named, std::move(summary)};
}

std::string stored_display_name(std::string_view display_name) {
    const std::string_view trimmed = utf::trim_white_space(display_name);
    return std::string(trimmed.empty() ? kFallbackDisplayName : trimmed);
}

}  // namespace

std::expected<LoginResult, LoginError> commit_downloaded(AppState& state, const DownloadedProfile& downloaded,
                                                         std::string_view body, const OperationRun& run) {
    auto built = build_generation(body, downloaded.profile_name);
    if (!built) return std::unexpected(built.error());
    if (auto checked = check_with_core(state, built->text, run); !checked) return std::unexpected(checked.error());
    if (run.token().stop_requested()) return fail(Kind::Cancelled);

    const std::string display_name = stored_display_name(downloaded.display_name);
    const ProfileMetadata metadata{uuid::new_v4(), display_name, built->profile_name, built->summary->node_count,
                                   downloaded.usage};
    SignInCommit commit;
    commit.epoch = downloaded.epoch;
    commit.secrets = downloaded.secrets;
    commit.write_profile = [&](ProfileStore& store) { return store.commit_generation(built->text, metadata); };
    commit.account = AccountOnlyMetadata{display_name, built->profile_name, downloaded.usage};
    commit.summary = built->summary;
    commit.statistics = downloaded.statistics;
    commit.usage = downloaded.usage;
    if (downloaded.secrets.subscription_etag) commit.etag = downloaded.secrets.subscription_etag->copy_string();
    commit.forget_previous_sources = false;
    auto session = commit_sign_in(state, commit, run, no_progress());
    if (!session) return std::unexpected(session.error());
    return LoginResult{std::string(downloaded.request_id), std::move(*session),
                       built->named ? std::optional(built->profile_name) : std::nullopt, built->summary->node_count};
}

}  // namespace corvent::login::detail
