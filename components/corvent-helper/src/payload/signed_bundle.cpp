// Verifying "bundle.sig.json": size, strict JSON, signature, then the
// descriptor's fields and rules.
#include "corvent/helper/signed_bundle.hpp"

#include <limits>

#include "corvent/base/ascii.hpp"
#include "corvent/base/json.hpp"
#include "corvent/helper/payload_check.hpp"
#include "corvent/helper/payload_manifest.hpp"

namespace corvent::helper {
namespace {

// Only splits the envelope into its three strings. The payload stays as text, because
// verify_signed_bundle checks the signature over that exact string before looking inside it.
std::expected<SignedBundle, PayloadError> parse_bundle(std::string_view bytes) {
    auto root = json::parse_strict(bytes);
    if (!root) return std::unexpected(PayloadError::bundle_invalid(root.error().message));
    if (!root->is_object()) return std::unexpected(PayloadError::bundle_invalid("not a JSON object"));
    auto payload = json::get_string(*root, "payload");
    auto signature = json::get_string(*root, "signature");
    auto key_id = json::get_string(*root, "keyId");
    // Pointers avoid copying the results. With several fields bad, the first in the order payload,
    // signature, keyId is the one reported.
    for (const auto* field : {&payload, &signature, &key_id}) {
        if (!*field) return std::unexpected(PayloadError::bundle_invalid(field->error().message));
    }
    return SignedBundle{std::move(*payload), std::move(*signature), std::move(*key_id)};
}

// Checks the presence, type and range of the fields only; whether their values are acceptable is
// left to apply_rules. Members beyond these five are not looked at.
std::expected<Descriptor, PayloadError> parse_descriptor(std::string_view text) {
    auto root = json::parse_strict(text);
    if (!root) return std::unexpected(PayloadError::descriptor_invalid(root.error().message));
    if (!root->is_object()) return std::unexpected(PayloadError::descriptor_invalid("not a JSON object"));
    auto schema = json::get_u64(*root, "schema");
    auto brand = json::get_string(*root, "brand");
    auto serial = json::get_u64(*root, "serial");
    auto ferrydock = json::get_string(*root, "ferrydockSha256");
    auto manifest = json::get_string(*root, "payloadManifestSha256");
    if (!schema) return std::unexpected(PayloadError::descriptor_invalid(schema.error().message));
    // The descriptor keeps the schema in 32 bits. Without this check 4294967297 would be cast to 1
    // and could pass as another schema.
    if (*schema > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(PayloadError::descriptor_invalid("schema is out of range"));
    }
    // The serial is a number and cannot join this loop, so a text lacking both brand and serial
    // reports the brand.
    for (const auto* field : {&brand, &ferrydock, &manifest}) {
        if (!*field) return std::unexpected(PayloadError::descriptor_invalid(field->error().message));
    }
    if (!serial) return std::unexpected(PayloadError::descriptor_invalid(serial.error().message));
    return Descriptor{static_cast<std::uint32_t>(*schema), std::move(*brand), *serial, std::move(*ferrydock),
                      std::move(*manifest)};
}

// Refuses at the first field that breaks a rule, naming its JSON member. The descriptor comes in
// by value, so it can be normalised in place and handed back.
std::expected<Descriptor, PayloadError> apply_rules(Descriptor descriptor, std::string_view brand) {
    if (descriptor.schema != kDescriptorSchema) return std::unexpected(PayloadError::descriptor_refused("schema"));
    if (descriptor.brand != brand) return std::unexpected(PayloadError::descriptor_refused("brand"));
    if (!is_sha256_hex(descriptor.ferrydock_sha256)) {
        return std::unexpected(PayloadError::descriptor_refused("ferrydockSha256"));
    }
    if (!is_sha256_hex(descriptor.payload_manifest_sha256)) {
        return std::unexpected(PayloadError::descriptor_refused("payloadManifestSha256"));
    }
    // Both digests leave here in lower case, so later comparisons need not care how the signer
    // wrote them: "AB" becomes "ab".
    descriptor.ferrydock_sha256 = ascii::lower(descriptor.ferrydock_sha256);
    descriptor.payload_manifest_sha256 = ascii::lower(descriptor.payload_manifest_sha256);
    return descriptor;
}

}  // namespace

// The order matters: the size is checked before any parsing, and the signature before the payload
// is read as a descriptor, so parse_descriptor only sees text that a trusted key has signed.
std::expected<Descriptor, PayloadError> verify_signed_bundle(std::string_view bytes, std::string_view brand,
                                                             std::span<const update::TrustedKey> trusted_keys) {
    // A bundle of exactly kSignedBundleMaxBytes still passes.
    if (bytes.size() > kSignedBundleMaxBytes) return std::unexpected(PayloadError::bundle_too_large());
    auto bundle = parse_bundle(bytes);
    if (!bundle) return std::unexpected(bundle.error());
    // The signature covers the payload string as decoded from the outer JSON, not the raw file
    // bytes, so the layout of the envelope does not affect it.
    auto signature = update::verify_signed_payload(bundle->payload, bundle->signature, bundle->key_id, trusted_keys);
    if (!signature) {
        return std::unexpected(PayloadError::bundle_untrusted(std::string(update::to_string(signature.error()))));
    }
    auto descriptor = parse_descriptor(bundle->payload);
    if (!descriptor) return std::unexpected(descriptor.error());
    return apply_rules(std::move(*descriptor), brand);
}

std::expected<Descriptor, PayloadError> read_signed_bundle(PayloadFiles& files, const std::filesystem::path& folder,
                                                           std::string_view brand,
                                                           std::span<const update::TrustedKey> trusted_keys) {
    // Only a failed read becomes bundle_unreadable; refusals of the content come back from
    // verify_signed_bundle unchanged.
    auto bytes = read_file_prefix(files, folder / std::filesystem::path(std::string(kSignedBundleFile)),
                                  kSignedBundleMaxBytes);
    if (!bytes) return std::unexpected(PayloadError::bundle_unreadable(std::move(bytes.error())));
    return verify_signed_bundle(*bytes, brand, trusted_keys);
}

}  // namespace corvent::helper
