// HKDF-SHA256 and AES-256-GCM on libcrypto's EVP interfaces.
#include <limits>

#include <openssl/core_names.h>

#include "corvent/base/crypto.hpp"
#include "corvent/base/openssl_owners.hpp"

namespace corvent::crypto {
namespace {

constexpr std::size_t kSha256Size = 32;
// HKDF counts its output blocks in one byte starting at 1, so it can make at most 255 blocks of 32
// bytes, 8160 in all.
constexpr std::size_t kMaxHkdfLength = 255 * kSha256Size;

// OpenSSL wants a writable pointer for parameters it only reads, and a
// non-null one even when empty (an empty input key is still a key).
unsigned char* param_bytes(std::span<const std::uint8_t> bytes) {
    // Only the address of this byte matters; the length passed with it is zero.
    static unsigned char empty = 0;
    return bytes.empty() ? &empty : const_cast<unsigned char*>(bytes.data());
}

// The EVP update calls take lengths as int, so a larger size would change its value in the cast.
bool fits_int(std::size_t size) {
    return size <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

// Creates a cipher context for AES-256-GCM with the key and a 12-byte nonce.
openssl::UniqueCipherCtx gcm_context(bool encrypt, std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> nonce) {
    // OpenSSL gets bare pointers below and reads as many bytes as the cipher expects, so a short
    // key or nonce would be read past its end.
    if (key.size() != kAes256GcmKeySize || nonce.size() != kAes256GcmNonceSize) return nullptr;
    openssl::UniqueCipherCtx ctx(EVP_CIPHER_CTX_new());
    const int mode = encrypt ? 1 : 0;
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.data(), nonce.data(), mode, nullptr) != 1) {
        return nullptr;
    }
    return ctx;
}

// Feeds the additional data, then turns `in` into `out` (same length).
bool gcm_update(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> in,
                std::uint8_t* out) {
    if (!fits_int(aad.size()) || !fits_int(in.size())) return false;
    int length = 0;
    // A null output pointer tells OpenSSL that these bytes are additional data: authenticated but
    // not encrypted. They have to go in before the text itself.
    if (!aad.empty() && EVP_CipherUpdate(ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) {
        return false;
    }
    // Empty text is valid; the tag then covers the additional data alone.
    if (in.empty()) return true;
    return EVP_CipherUpdate(ctx, out, &length, in.data(), static_cast<int>(in.size())) == 1 &&
           static_cast<std::size_t>(length) == in.size();
}

}  // namespace

// Runs both HKDF steps, extract and expand, and returns exactly `length` bytes. Salt, input key
// and info may each be empty; a length of zero or above the limit gives an empty optional.
std::optional<std::vector<std::uint8_t>> hkdf_sha256(std::span<const std::uint8_t> salt,
                                                      std::span<const std::uint8_t> ikm,
                                                      std::span<const std::uint8_t> info, std::size_t length) {
    if (length == 0 || length > kMaxHkdfLength) return std::nullopt;
    openssl::UniqueKdf kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    openssl::UniqueKdfCtx ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx) return std::nullopt;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, param_bytes(ikm), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, param_bytes(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, param_bytes(info), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::vector<std::uint8_t> out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        // Part of the key material may already be in the buffer when the derivation fails.
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

// Returns the ciphertext, as long as the plaintext, with the tag right behind it; aes_256_gcm_open
// expects the same layout. The nonce is not part of the result, so the caller has to keep it for
// opening. It must never repeat under the same key, because GCM then loses both secrecy and
// authenticity.
std::optional<std::vector<std::uint8_t>> aes_256_gcm_seal(std::span<const std::uint8_t> key,
                                                           std::span<const std::uint8_t> nonce,
                                                           std::span<const std::uint8_t> aad,
                                                           std::span<const std::uint8_t> plaintext) {
    auto ctx = gcm_context(true, key, nonce);
    if (!ctx) return std::nullopt;
    std::vector<std::uint8_t> out(plaintext.size() + kAes256GcmTagSize);
    int final_length = 0;
    // The order is fixed: the tag can be fetched only after the final call has completed it. GCM
    // has no last block to write, so the final call leaves the tag's place untouched and must
    // report length 0.
    if (!gcm_update(ctx.get(), aad, plaintext, out.data()) ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &final_length) != 1 || final_length != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAes256GcmTagSize),
                            out.data() + plaintext.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

// Wrong key, nonce or additional data, altered bytes and OpenSSL errors all give the same empty
// optional. Callers cannot tell them apart.
std::optional<std::vector<std::uint8_t>> aes_256_gcm_open(std::span<const std::uint8_t> key,
                                                           std::span<const std::uint8_t> nonce,
                                                           std::span<const std::uint8_t> aad,
                                                           std::span<const std::uint8_t> sealed) {
    // Input of exactly the tag's size is allowed: it is a sealed empty text and opens to an empty
    // vector, which is not the same as an empty optional.
    if (sealed.size() < kAes256GcmTagSize) return std::nullopt;
    auto ctx = gcm_context(false, key, nonce);
    if (!ctx) return std::nullopt;
    const auto ciphertext = sealed.first(sealed.size() - kAes256GcmTagSize);
    const auto tag = sealed.last(kAes256GcmTagSize);
    std::vector<std::uint8_t> out(ciphertext.size());
    int final_length = 0;
    // The decrypted bytes in `out` prove nothing until the final call has compared the tags, so
    // the expected tag must be set before it.
    const bool opened =
        gcm_update(ctx.get(), aad, ciphertext, out.data()) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                            const_cast<std::uint8_t*>(tag.data())) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out.data() + out.size(), &final_length) == 1 && final_length == 0;
    if (!opened) {
        // Unauthenticated plaintext never leaves this function.
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

}  // namespace corvent::crypto
