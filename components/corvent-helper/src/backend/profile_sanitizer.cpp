/*
 * Parses a profile into a node tree, refuses what may not run, edits the rest in place and writes
 * the same tree back as text. The steps share that one tree and run in a fixed order: scripts are
 * refused, listener keys are taken out, and then provider files are pinned. The first step that
 * fails ends the run with its error, so a half-edited profile is never returned.
 */
#include "corvent/helper/profile_sanitizer.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "corvent/base/ascii.hpp"
#include "corvent/profile/text.hpp"
#include "corvent/profile/yaml_io.hpp"
#include "profile_keys.hpp"
#include "provider_files.hpp"

namespace corvent::helper {
namespace {

using profile::Node;

// What the profile may not set for a core that runs as LocalSystem: its own
// listeners, TLS, extra controller endpoints, a user interface to serve, the
// routing mark and interface binding. Removed one at a time in this order.
constexpr std::array<std::string_view, 15> kRemovedRootKeys = {
    "port",
    "socks-port",
    "redir-port",
    "tproxy-port",
    "listeners",
    "tls",
    "external-controller-tls",
    "external-controller-unix",
    "external-controller-pipe",
    "external-ui",
    "external-ui-url",
    "external-ui-name",
    "routing-mark",
    "interface-name",
    "script",
};

constexpr std::string_view kScriptRulePrefix = "SCRIPT,";

// Matches without regard to case after trimming: "script,a,b" counts, while "SCRIPTS,a" does not,
// because the comma belongs to the prefix. A rule that is not text never matches.
bool is_script_rule(const Node& rule) {
    const std::string* text = rule.plain().as_text();
    // The prefix is ASCII ending in ',', so a match always ends on a whole character.
    return text && ascii::istarts_with(profile::trim(*text), kScriptRulePrefix);
}

// Must run before take_out_listeners, which deletes the root "script" key and would leave nothing
// here to refuse.
std::expected<void, SanitizeError> refuse_scripts(Node& root) {
    if (root.contains("script")) return std::unexpected(SanitizeError::script());
    const auto rules = sole_value(root, "rules");
    if (!rules) return std::unexpected(rules.error());
    // Rules that are absent or not a list have no items to check, so they pass.
    if (!*rules || !(*rules)->plain().is_list()) return {};
    const auto items = (*rules)->plain().items();
    if (std::any_of(items.begin(), items.end(), is_script_rule)) return std::unexpected(SanitizeError::script());
    return {};
}

std::expected<void, SanitizeError> take_out_listeners(Node& root) {
    for (const std::string_view key : kRemovedRootKeys) remove_every(root, key);

    // Looked up only for its error: a key given twice is refused before set() writes the value.
    const auto geo_update = sole_value(root, "geo-auto-update");
    if (!geo_update) return std::unexpected(geo_update.error());
    root.set("geo-auto-update", Node::boolean(false));

    const auto dns = sole_value(root, "dns");
    if (!dns) return std::unexpected(dns.error());
    // A "dns" that is not a mapping has no "listen" entry to take out and stays as it is.
    if (*dns && (*dns)->plain().is_mapping()) remove_every((*dns)->plain(), "listen");
    return {};
}

}  // namespace

std::string SanitizeError::display() const {
    switch (kind) {
        case Kind::Malformed: return "profile is malformed";
        case Kind::FileProvider: return "profile uses a file provider";
        case Kind::Script: return "profile uses a script";
    }
    return "profile is malformed";
}

std::expected<std::string, SanitizeError> sanitize_profile(std::string_view profile_text) {
    auto document = profile::read_document(profile_text);
    if (!document) return std::unexpected(SanitizeError::malformed());
    // Refers into the document, so the edits made through it are what write_document puts out.
    Node& root = document->plain();
    if (!root.is_mapping()) return std::unexpected(SanitizeError::malformed());

    if (auto refused = refuse_scripts(root); !refused) return std::unexpected(refused.error());
    if (auto taken = take_out_listeners(root); !taken) return std::unexpected(taken.error());
    if (auto pinned = pin_provider_files(root); !pinned) return std::unexpected(pinned.error());

    auto text = profile::write_document(*document);
    if (!text) return std::unexpected(SanitizeError::malformed());
    return std::move(*text);
}

}  // namespace corvent::helper
