/*
 * Turns a parsed project document into a ProjectSetup. Names and settings are read first, then the
 * profile comes from one of two places: text carried in the document wins, and without it
 * download_profile completes the same setup over the network. A failed download discards the
 * partly filled setup and returns only the error.
 */
#include "corvent/auth/project_config.hpp"

#include "project_download.hpp"
#include "project_fields.hpp"

namespace corvent::auth {
namespace {

using json::Json;
using project::Sections;

constexpr std::string_view kDefaultProjectName = "Halvera";

// The names and settings every path of the document carries.
ProjectSetup read_settings(const Sections& s) {
    ProjectSetup setup;
    // A missing section stands for the root, so a root "name" can win early: with
    // {"name":"A","panel":{"name":"B"}} and no "project", the result is "A".
    auto name = project::first_text_view({s.project, s.panel, s.config}, {"name"});
    setup.project_name = std::string(name.value_or(kDefaultProjectName));
    setup.subscription_name = project::text(*s.subscription, "name");
    setup.panel_type = project::text(*s.panel, "type");
    setup.source = project::text(*s.subscription, "source");
    setup.latency_url = project::text(*s.speedtest, "latency_url");
    setup.latency_timeout_ms = project::unsigned_value(*s.speedtest, "latency_timeout_ms");
    setup.update_interval_hours = project::unsigned_value(*s.subscription, "update_interval_hours");
    setup.proxy_mode = project::text(*s.app, "proxy_mode");
    setup.dns_mode = project::text(*s.app, "dns_mode");
    return setup;
}

// The profile the document carries itself, when it does: empty by "profileEmpty", else "profileYaml".
std::optional<std::string> carried_profile(const Sections& s) {
    // The empty string is still a value, so the caller takes it as the profile and downloads
    // nothing.
    if (project::is_true(*s.root, "profileEmpty")) return std::string();
    auto yaml = project::first_text_view({s.root, s.config, s.subscription}, {"profileYaml", "profile_yaml"});
    // A blank "profileYaml" also ends here, because first_text_view skips blank text, and so leads
    // to a download.
    if (!yaml) return std::nullopt;
    return std::string(*yaml);
}

}  // namespace

std::expected<ProjectSetup, ProjectConfigError> apply_project_config(const AccountHttpClient& client,
                                                                     const Json& document,
                                                                     const std::optional<PanelAccount>& credentials,
                                                                     std::stop_token cancel) {
    if (!document.is_object()) return std::unexpected(ProjectConfigError::of(ProjectConfigError::Kind::InvalidConfig));
    const Sections sections = project::find_sections(document);
    ProjectSetup setup = read_settings(sections);
    // On this path the credentials are not used, and the token, sign-in data and subscription URL
    // stay unset.
    if (auto profile = carried_profile(sections)) {
        setup.profile_text = *std::move(profile);
        setup.usage = usage_from_document(document);
        return setup;
    }
    if (auto downloaded = project::download_profile(client, sections, credentials, std::move(cancel), setup);
        !downloaded) {
        return std::unexpected(downloaded.error());
    }
    return setup;
}

}  // namespace corvent::auth
