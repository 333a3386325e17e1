#pragma once
// The update release: the payload of the signed release manifest, the rules
// a release must meet for this client, and the blocked-version rule.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "corvent/update/signed_manifest.hpp"
#include "corvent/update/version.hpp"

namespace corvent::update {

// {"schema", "brand", "version", "notes", "mandatory", "minVersion",
// "published", "package"}; unknown keys ignored, a repeated key refused.
struct Release {
    std::uint32_t schema = 0;
    std::string brand;
    std::string version;
    std::string notes;
    bool mandatory = false;
    std::optional<std::string> min_version;  // absent and null alike
    std::string published;
    Package package;

    static std::expected<Release, json::JsonError> parse(std::string_view text);
};

// Why a manifest was not turned into a release.
enum class ManifestError {
    Malformed = 1,   // not a signed envelope, or the verified payload is no Release
    Unverified = 2,  // unknown key id or a signature that does not prove the payload
};

// The envelope's signature first, then the payload as a Release.
std::expected<Release, ManifestError> verify_release_manifest(const SignedManifest& manifest,
                                                              std::span<const TrustedKey> keys);

enum class ReleaseRejection {
    UnsupportedSchema = 1,
    WrongBrand = 2,
    BadVersion = 3,
    UntrustedPackageAddress = 4,
    BadPackage = 5,
};
std::string_view to_string(ReleaseRejection rejection);

struct AcceptedRelease {
    Release release;
    Version version;
    bool forced = false;
};

inline constexpr std::uint64_t kMaxInstallerSize = 209715200;  // 200 MiB

// None when the release is not newer than `running` (its package is then not
// examined); a rejection when it does not apply to this client.
std::expected<std::optional<AcceptedRelease>, ReleaseRejection> check_release(const Release& release,
                                                                             std::string_view brand,
                                                                             Version running,
                                                                             std::string_view download_host);

// A blocked version equal to the release's: shown (flagged) on a manual
// check, hidden on an automatic one.
std::pair<std::optional<AcceptedRelease>, bool> apply_update_block(std::optional<AcceptedRelease> release,
                                                                   const std::optional<std::string>& blocked_version,
                                                                   bool manual);

// 1 to 96 bytes of ASCII letters, digits, '.', '_' and '-'; not "." or "..".
bool is_safe_file_name(std::string_view name);

// "<brand>-<version>-setup.exe".
std::string installer_file_name(std::string_view brand, Version version);

}  // namespace corvent::update
