#pragma once
// "bundle.sig.json": the signed descriptor that vouches for a service
// executable and a core payload, verified the same way by client and service.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "corvent/helper/payload_error.hpp"
#include "corvent/helper/payload_files.hpp"
#include "corvent/update/signed_payload.hpp"

namespace corvent::helper {

inline constexpr std::string_view kSignedBundleFile = "bundle.sig.json";
inline constexpr std::uint64_t kSignedBundleMaxBytes = 65536;
inline constexpr std::uint32_t kDescriptorSchema = 1;

// The document: {"payload", "signature", "keyId"}, other keys ignored.
struct SignedBundle {
    std::string payload;    // the descriptor's JSON text exactly as signed
    std::string signature;  // standard base64 of r||s
    std::string key_id;
};

// The signed payload: {"schema", "brand", "serial", "ferrydockSha256",
// "payloadManifestSha256"}, other keys ignored.
struct Descriptor {
    std::uint32_t schema = 0;
    std::string brand;
    std::uint64_t serial = 0;              // a newer bundle has a greater serial
    std::string ferrydock_sha256;          // of "ferrydock.exe", lower case
    std::string payload_manifest_sha256;   // of the payload's "manifest.json", lower case

    friend bool operator==(const Descriptor&, const Descriptor&) = default;
};

// The descriptor of a bundle document when it is at most
// `kSignedBundleMaxBytes` bytes of strict JSON, its signature is good under
// one of `trusted_keys`, and the descriptor has schema 1, exactly `brand` and
// two digests of 64 hexadecimal digits. Pure.
std::expected<Descriptor, PayloadError> verify_signed_bundle(std::string_view bytes, std::string_view brand,
                                                             std::span<const update::TrustedKey> trusted_keys);

// `verify_signed_bundle` of "bundle.sig.json" in `folder`; a file that cannot
// be read is BundleUnreadable.
std::expected<Descriptor, PayloadError> read_signed_bundle(PayloadFiles& files, const std::filesystem::path& folder,
                                                           std::string_view brand,
                                                           std::span<const update::TrustedKey> trusted_keys);

}  // namespace corvent::helper
