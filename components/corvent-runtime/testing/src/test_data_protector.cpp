/*
 * Seals a value with AES-256-GCM under the fixed key and opens it again. protect writes a random
 * nonce followed by the output of the seal, and unprotect splits the blob at the same offset, so
 * the two must agree on that layout. An error armed through fail_next_protect is returned by one
 * protect call, before any sealing.
 */
#include "corvent/runtime/testing/test_data_protector.hpp"

#include <array>
#include <vector>

#include "corvent/base/crypto.hpp"

namespace corvent::runtime::testing {
namespace {

// Fixed and public: this protector only has to notice changed blobs.
constexpr std::array<std::uint8_t, crypto::kAes256GcmKeySize> kTestKey = {
    0x74, 0x65, 0x73, 0x74, 0x2d, 0x6f, 0x6e, 0x6c, 0x79, 0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x30, 0x31,
    0x9a, 0x3c, 0x55, 0x10, 0xe2, 0x47, 0x08, 0xbd, 0x61, 0x2f, 0xc4, 0x93, 0x7e, 0x15, 0xaa, 0x0d};

OsError refused(const char* call, std::string message) { return OsError{13, std::move(message), call}; }

}  // namespace

std::expected<secret::SecretBytes, OsError> TestDataProtector::protect(std::span<const std::uint8_t> value) {
    if (protect_failure_) {
        OsError error = std::move(*protect_failure_);
        protect_failure_.reset();
        return std::unexpected(std::move(error));
    }
    std::array<std::uint8_t, crypto::kAes256GcmNonceSize> nonce{};
    crypto::random_bytes(nonce);
    auto sealed = crypto::aes_256_gcm_seal(kTestKey, nonce, {}, value);
    if (!sealed) return std::unexpected(refused("protect", "sealing failed"));
    secret::SecretBytes blob(nonce.begin(), nonce.end());
    blob.insert(blob.end(), sealed->begin(), sealed->end());
    return blob;
}

std::expected<secret::SecretBytes, OsError> TestDataProtector::unprotect(std::span<const std::uint8_t> blob) {
    // Keeps first and subspan within range. A blob of exactly the nonce size passes and leaves an
    // empty remainder for the open call.
    if (blob.size() < crypto::kAes256GcmNonceSize) return std::unexpected(refused("unprotect", "the blob is too short"));
    auto opened = crypto::aes_256_gcm_open(kTestKey, blob.first(crypto::kAes256GcmNonceSize), {},
                                           blob.subspan(crypto::kAes256GcmNonceSize));
    if (!opened) return std::unexpected(refused("unprotect", "the blob does not authenticate"));
    secret::SecretBytes value(opened->begin(), opened->end());
    // The plaintext has been copied into value, so the buffer of the open call is wiped before it
    // is released.
    secret::wipe(*opened);
    return value;
}

}  // namespace corvent::runtime::testing
