#pragma once
// The operator's signed documents for UI bundles: the release descriptor
// (newest version and its package) and the revocation list.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/update/signed_manifest.hpp"

namespace corvent::bundle {

inline constexpr std::uint64_t kMaxDocumentNumber = 9007199254740991;  // 2^53 - 1
inline constexpr std::size_t kMaxRevokedVersions = 256;

struct AcceptedRelease {
    std::uint64_t version = 0;
    update::Package package;
};

struct Revocation {
    std::uint64_t sequence = 0;
    std::vector<std::uint64_t> versions;
};

// https, exactly `download_host`, the default port, no user, password, query
// or fragment.
bool is_trusted_package_url(std::string_view text, std::string_view download_host);

}  // namespace corvent::bundle
