#pragma once
// Thin wrappers over OpenSSL's libcrypto for the primitives the programs share.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace corvent::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);
std::string to_hex(std::span<const std::uint8_t> data);  // lower case

// SHA-256 of data that arrives in chunks (a file read in blocks): the digest
// of the concatenation of every chunk given since it was made or last
// finished. Like sha256(), terminates the process if libcrypto cannot hash.
// A stream that was moved from may only be destroyed or assigned to.
class Sha256Stream {
public:
    Sha256Stream();
    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data);
    // The digest so far; the stream then starts over, empty.
    Sha256Digest finish();

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const noexcept;
    };
    std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
};

// Fills the buffer from the operating system's secure random source.
// Terminates the process if no randomness can be had: continuing with
// predictable keys or names would be worse.
void random_bytes(std::span<std::uint8_t> out);

// Frees the calling thread's own libcrypto state (error queue, random
// generators). libcrypto does this when a thread ends; a worker whose result
// a caller may act on at once (even by ending the process) calls it before
// handing the result over, so nothing of the thread is left to free late.
// On Windows the library's own thread-end handling is left to do it.
void release_thread_state();

// ---- P-256 (secp256r1) -----------------------------------------------------

using P256Point = std::array<std::uint8_t, 65>;   // uncompressed: 0x04 || X || Y
using P256Secret = std::array<std::uint8_t, 32>;  // big-endian private scalar
using P256SharedSecret = std::array<std::uint8_t, 32>;

// True for 32 big-endian bytes in [1, n-1], n the group order: a usable
// private scalar, and the range of each half of an ECDSA signature.
bool is_valid_p256_scalar(std::span<const std::uint8_t> value);

// True for exactly 65 bytes in the uncompressed 0x04 form naming a point on
// the curve (never the point at infinity).
bool is_valid_p256_point(std::span<const std::uint8_t> point);

// A private scalar and its public point. The scalar is wiped when the pair
// goes away and from a pair that is moved from.
struct P256KeyPair {
    P256Secret secret{};
    P256Point public_point{};

    P256KeyPair() = default;
    P256KeyPair(const P256KeyPair&) = default;
    P256KeyPair(P256KeyPair&& other) noexcept;
    P256KeyPair& operator=(const P256KeyPair&) = default;
    P256KeyPair& operator=(P256KeyPair&& other) noexcept;
    ~P256KeyPair();
};

// None only when the library cannot make a key (out of memory, no randomness).
std::optional<P256KeyPair> generate_p256_key_pair();

// ECDH: the 32-byte X coordinate of peer_point * secret; none when the secret
// is not a valid scalar, the point is invalid or the result is infinity.
std::optional<P256SharedSecret> ecdh_p256(const P256Secret& secret, std::span<const std::uint8_t> peer_point);

// ---- Key derivation and sealing ----------------------------------------------

// HKDF with SHA-256 (extract then expand). None when length is 0 or more than
// 255 * 32 bytes.
std::optional<std::vector<std::uint8_t>> hkdf_sha256(std::span<const std::uint8_t> salt,
                                                      std::span<const std::uint8_t> ikm,
                                                      std::span<const std::uint8_t> info, std::size_t length);

inline constexpr std::size_t kAes256GcmKeySize = 32;
inline constexpr std::size_t kAes256GcmNonceSize = 12;
inline constexpr std::size_t kAes256GcmTagSize = 16;

// The ciphertext followed by the 16-byte tag; none when the key is not 32
// bytes or the nonce not 12.
std::optional<std::vector<std::uint8_t>> aes_256_gcm_seal(std::span<const std::uint8_t> key,
                                                           std::span<const std::uint8_t> nonce,
                                                           std::span<const std::uint8_t> aad,
                                                           std::span<const std::uint8_t> plaintext);

// None when the key/nonce sizes are wrong, the input is shorter than the tag,
// or authentication fails.
std::optional<std::vector<std::uint8_t>> aes_256_gcm_open(std::span<const std::uint8_t> key,
                                                           std::span<const std::uint8_t> nonce,
                                                           std::span<const std::uint8_t> aad,
                                                           std::span<const std::uint8_t> sealed);

// ---- Signatures ------------------------------------------------------------

// True for a DER SubjectPublicKeyInfo of a P-256 key with nothing trailing.
bool is_p256_public_key_der(std::span<const std::uint8_t> spki_der);

// ECDSA P-256 over SHA-256(message). The key is a DER SubjectPublicKeyInfo of
// a P-256 key and the signature a DER ECDSA-Sig-Value, each with nothing
// trailing; anything else is refused.
bool verify_ecdsa_p256_sha256_der(std::span<const std::uint8_t> spki_der, std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> der_signature);

}  // namespace corvent::crypto
