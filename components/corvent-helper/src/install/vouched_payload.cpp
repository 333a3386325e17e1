/*
 * Reads and verifies a signed descriptor and compares files with the digests in it.
 * read_descriptor returns the verified bytes together with the parsed result, so a caller can
 * write exactly what was checked.
 */
#include "vouched_payload.hpp"

#include "corvent/base/ascii.hpp"
#include "corvent/helper/payload_check.hpp"

namespace corvent::helper {
namespace {

// A file that cannot be read counts as a mismatch; the letter case of the hex digits does not
// matter.
bool digest_is(PayloadFiles& files, const std::filesystem::path& path, std::string_view expected) {
    const auto digest = file_sha256(files, path);
    return digest && ascii::iequals(*digest, expected);
}

}  // namespace

std::expected<SignedDescriptor, PayloadError> read_descriptor(PayloadFiles& files, const std::filesystem::path& folder,
                                                             std::string_view brand,
                                                             std::span<const update::TrustedKey> trusted_keys) {
    // Bounded by the size limit, and read once so that the verification and the returned bytes
    // cannot differ.
    auto bytes = read_file_prefix(files, folder / kSignedBundleFile, kSignedBundleMaxBytes);
    if (!bytes) return std::unexpected(PayloadError::bundle_unreadable(std::move(bytes.error())));
    auto descriptor = verify_signed_bundle(*bytes, brand, trusted_keys);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    return SignedDescriptor{std::move(*bytes), std::move(*descriptor)};
}

bool vouches_for(PayloadFiles& files, const Descriptor& descriptor, const std::filesystem::path& executable,
                 const std::filesystem::path& manifest) {
    // Both digests must match; the manifest is not read when the executable already fails.
    return digest_is(files, executable, descriptor.ferrydock_sha256) &&
           digest_is(files, manifest, descriptor.payload_manifest_sha256);
}

}  // namespace corvent::helper
