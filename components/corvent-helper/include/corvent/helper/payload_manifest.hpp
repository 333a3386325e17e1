#pragma once
// "manifest.json" of the core payload: the SHA-256 digests of the core
// executable and its three geodata files.
#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/helper/payload_error.hpp"

namespace corvent::helper {

// The payload files, in the order they are checked and copied.
inline constexpr std::array<std::string_view, 4> kPayloadFiles = {"mihomo.exe", "GEOIP.metadb", "GEOSITE.dat",
                                                                   "ASN.mmdb"};
inline constexpr std::string_view kManifestFile = "manifest.json";

// The document as written. Each record is an object with at least its keys
// (others are ignored) or an array of exactly its values in key order.
struct Geodata {
    std::string name;
    std::string sha256;  // as written
};
struct RawManifest {
    std::string executable_sha256;  // "executable": {"sha256"}, as written
    std::vector<Geodata> geodata;
};

// The digests of `kPayloadFiles`, in that order: 64 lower-case hexadecimal digits each.
using PayloadDigests = std::array<std::string, 4>;

// 64 hexadecimal digits of either case.
bool is_sha256_hex(std::string_view text);

// ManifestInvalid unless the bytes are one strict JSON document of that shape.
std::expected<RawManifest, PayloadError> parse_raw_manifest(std::string_view bytes);

// The digest of the first entry named exactly `name`, in lower case;
// ManifestInvalid when there is none or its digest is not 64 hexadecimal
// digits (a later entry of that name is never looked at).
std::expected<std::string, PayloadError> manifest_digest(const std::vector<Geodata>& geodata, std::string_view name);

// The four digests; any failure fails the whole.
std::expected<PayloadDigests, PayloadError> parse_manifest(std::string_view bytes);

}  // namespace corvent::helper
