/*
 * Turns verified manifest text into a release and decides whether it applies to the running
 * client. Parsing checks only shape and types; the meaning of the values is judged afterwards, in
 * a fixed order that stops at the first failure or as soon as the release proves not newer. An
 * accepted release carries its parsed version and whether the update is forced, and a separate
 * step can then hide or flag a blocked version. The file name rules used when storing the
 * installer are here too.
 */
#include "corvent/update/release.hpp"

#include <limits>

#include "corvent/base/url.hpp"

namespace corvent::update {
namespace {

// The fallback replaces only a value the reader reports as not there; an error from the reader is
// passed on.
std::expected<std::string, json::JsonError> string_or(const json::Json& object, std::string_view key,
                                                     std::string fallback) {
    auto value = json::get_optional_string(object, key);
    if (!value) return std::unexpected(value.error());
    return value->value_or(std::move(fallback));
}

// A SHA-256 is 32 bytes, hence 64 hex digits. Both cases are accepted because the later digest
// comparison folds the expected text to lower case.
bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool is_trusted_installer_url(std::string_view text, std::string_view download_host) {
    const auto url = Url::parse(text);
    if (!url || download_host.empty()) return false;
    return url->scheme() == "https" && url->host() == download_host && !url->port() &&
           url->username().empty() && url->password().empty() && !url->fragment();
}

}  // namespace

std::expected<Release, json::JsonError> Release::parse(std::string_view text) {
    auto document = json::parse_strict(text);
    if (!document) return std::unexpected(document.error());
    if (!document->is_object()) return std::unexpected(json::JsonError{"release is not a JSON object"});
    const auto& object = *document;
    Release release;
    auto schema = json::get_u64(object, "schema");
    if (!schema) return std::unexpected(schema.error());
    // Without this test the cast would wrap: 4294967297 would become 1 and pass as the supported
    // schema.
    if (*schema > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(json::JsonError{"schema is out of range"});
    release.schema = static_cast<std::uint32_t>(*schema);
    auto brand = json::get_string(object, "brand");
    if (!brand) return std::unexpected(brand.error());
    release.brand = std::move(*brand);
    auto version = json::get_string(object, "version");
    if (!version) return std::unexpected(version.error());
    release.version = std::move(*version);
    auto notes = string_or(object, "notes", "");
    if (!notes) return std::unexpected(notes.error());
    release.notes = std::move(*notes);
    auto mandatory = json::get_optional_bool(object, "mandatory");
    if (!mandatory) return std::unexpected(mandatory.error());
    // A manifest that leaves the flag out describes an optional update.
    release.mandatory = mandatory->value_or(false);
    auto min_version = json::get_optional_string(object, "minVersion");
    if (!min_version) return std::unexpected(min_version.error());
    release.min_version = std::move(*min_version);
    auto published = string_or(object, "published", "");
    if (!published) return std::unexpected(published.error());
    release.published = std::move(*published);
    auto package_member = json::member(object, "package");
    if (!package_member) return std::unexpected(package_member.error());
    auto package = Package::from_json(**package_member);
    if (!package) return std::unexpected(package.error());
    release.package = std::move(*package);
    return release;
}

std::expected<Release, ManifestError> verify_release_manifest(const SignedManifest& manifest,
                                                              std::span<const TrustedKey> keys) {
    if (!manifest.verify(keys)) return std::unexpected(ManifestError::Unverified);
    auto release = Release::parse(manifest.payload);
    // The signature held, so this failure means the signed text itself does not have the shape of
    // a release.
    if (!release) return std::unexpected(ManifestError::Malformed);
    return std::move(*release);
}

std::string_view to_string(ReleaseRejection rejection) {
    switch (rejection) {
        case ReleaseRejection::UnsupportedSchema: return "unsupported schema";
        case ReleaseRejection::WrongBrand: return "wrong brand";
        case ReleaseRejection::BadVersion: return "bad version";
        case ReleaseRejection::UntrustedPackageAddress: return "untrusted package address";
        case ReleaseRejection::BadPackage: return "bad package";
    }
    // Reached only for a value outside the enumerators.
    return "bad package";
}

std::expected<std::optional<AcceptedRelease>, ReleaseRejection> check_release(const Release& release,
                                                                             std::string_view brand,
                                                                             Version running,
                                                                             std::string_view download_host) {
    if (release.schema != 1) return std::unexpected(ReleaseRejection::UnsupportedSchema);
    if (release.brand != brand) return std::unexpected(ReleaseRejection::WrongBrand);
    const auto version = parse_version(release.version);
    if (!version) return std::unexpected(ReleaseRejection::BadVersion);
    std::optional<Version> minimum;
    // An unreadable minimum rejects the whole release, even one that is mandatory or not newer,
    // since this runs before both are considered.
    if (release.min_version) {
        minimum = parse_version(*release.min_version);
        if (!minimum) return std::unexpected(ReleaseRejection::BadVersion);
    }
    // An equal version counts as not newer. Leaving here also means a client already at the
    // release version is never forced, even if the minimum is higher still.
    if (running >= *version) return std::optional<AcceptedRelease>{};
    if (!is_trusted_installer_url(release.package.url, download_host))
        return std::unexpected(ReleaseRejection::UntrustedPackageAddress);
    if (!is_hex_digest(release.package.sha256) || release.package.size < 1 ||
        release.package.size > kMaxInstallerSize)
        return std::unexpected(ReleaseRejection::BadPackage);
    // With release 1.4.0 and minimum 1.3.0, a client at 1.2.0 is forced and one at 1.3.0 is not,
    // unless the release is mandatory.
    const bool forced = release.mandatory || (minimum && running < *minimum);
    return std::optional<AcceptedRelease>{AcceptedRelease{release, *version, forced}};
}

std::pair<std::optional<AcceptedRelease>, bool> apply_update_block(std::optional<AcceptedRelease> release,
                                                                   const std::optional<std::string>& blocked_version,
                                                                   bool manual) {
    if (!release) return {std::nullopt, false};
    // The comparison uses the rewritten version, so a release published as "01.4.0" is matched as
    // "1.4.0". The blocked text is compared as it stands and must be in that form.
    if (blocked_version && *blocked_version == format_version(release->version)) {
        if (manual) return {std::move(release), true};
        return {std::nullopt, false};
    }
    return {std::move(release), false};
}

// Path separators, colons and spaces are outside the allowed set, so an accepted name stays a
// single path component.
bool is_safe_file_name(std::string_view name) {
    if (name.empty() || name.size() > 96 || name == "." || name == "..") return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Version 1.4.0 of brand "quendara" gives "quendara-1.4.0-setup.exe". With three nine-digit parts
// the name has 8 + 1 + 29 + 10 = 48 characters, well under the 96 allowed for a file name.
std::string installer_file_name(std::string_view brand, Version version) {
    return std::string(brand) + "-" + format_version(version) + "-setup.exe";
}

}  // namespace corvent::update
