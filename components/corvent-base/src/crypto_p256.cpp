// P-256 points, key pairs and ECDH on libcrypto's EVP key interface.
#include <algorithm>
#include <bit>
#include <tuple>

#include <openssl/core_names.h>

#include "corvent/base/crypto.hpp"
#include "corvent/base/openssl_owners.hpp"

namespace corvent::crypto {
namespace {

// OpenSSL's name for the P-256 group, used both for importing keys and for generating them.
constexpr char kGroupName[] = "prime256v1";

// Order n of P-256, big-endian.
constexpr std::array<std::uint8_t, 32> kP256Order = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// Makes an EC key of the P-256 group from one key parameter.
openssl::UniquePkey key_from_param(int selection, const OSSL_PARAM& key_param) {
    // The group name has to go along, because the key bytes alone do not say which curve they
    // belong to. Length 0 lets OpenSSL measure the string itself.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(kGroupName), 0),
        key_param,
        OSSL_PARAM_construct_end(),
    };
    openssl::UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, selection, const_cast<OSSL_PARAM*>(params)) != 1) {
        return nullptr;
    }
    return openssl::UniquePkey(raw);
}

// A private key holding only the scalar, which must lie in [1, n-1].
openssl::UniquePkey private_key(const P256Secret& secret) {
    // Checked first because zero, or a value of n or more, is no private key of this group.
    if (!is_valid_p256_scalar(secret)) return nullptr;
    // OpenSSL takes integer parameters in the machine's byte order.
    P256Secret native = secret;
    // The secret is stored big-endian. The scalar 1 is 31 zero bytes and then 0x01, so a
    // little-endian machine needs the 0x01 in front.
    if constexpr (std::endian::native == std::endian::little) std::reverse(native.begin(), native.end());
    auto key = key_from_param(EVP_PKEY_KEYPAIR, OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, native.data(),
                                                                        native.size()));
    // This reordered copy is as secret as the original and is wiped whether or not the key could
    // be made.
    OPENSSL_cleanse(native.data(), native.size());
    return key;
}

// Exports the scalar as big-endian bytes of fixed width. The null pointer makes OpenSSL allocate
// the number, which the owner then frees. BN_bn2binpad fills a small scalar with leading zeros and
// fails if it does not fit.
bool read_secret(EVP_PKEY* key, P256Secret& out) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) return false;
    openssl::UniqueSecretBignum scalar(raw);
    return BN_bn2binpad(scalar.get(), out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size());
}

// Accepts only the uncompressed form, 0x04 followed by both coordinates, and only if it fills the
// whole array. A key exported in another form counts as a failure.
bool read_public_point(EVP_PKEY* key, P256Point& out) {
    std::size_t length = 0;
    const int read =
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), out.size(), &length);
    return read == 1 && length == out.size() && out[0] == 0x04;
}

// The public key for an uncompressed point on the curve; empty otherwise.
openssl::UniquePkey p256_public_key(std::span<const std::uint8_t> point) {
    // Only the uncompressed form: the compressed and hybrid forms and the
    // one-byte point at infinity are refused before OpenSSL sees them.
    if (point.size() != std::tuple_size_v<P256Point> || point[0] != 0x04) return nullptr;
    auto key = key_from_param(EVP_PKEY_PUBLIC_KEY,
                              OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                                                const_cast<std::uint8_t*>(point.data()), point.size()));
    if (!key) return nullptr;
    // Importing the point is not taken as proof that it is usable; the explicit check decides
    // whether it is a valid public key of the group.
    openssl::UniquePkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return key;
}

}  // namespace

// For big-endian numbers of equal length, byte order is numeric order, so the comparison means
// value < n. With n ending in 0x51, the same bytes ending in 0x50 pass and n itself fails. The
// size test matters because a shorter prefix of n would also compare as less. An empty span counts
// as zero and is refused.
bool is_valid_p256_scalar(std::span<const std::uint8_t> value) {
    const bool zero = std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
    return value.size() == kP256Order.size() && !zero &&
           std::lexicographical_compare(value.begin(), value.end(), kP256Order.begin(), kP256Order.end());
}

bool is_valid_p256_point(std::span<const std::uint8_t> point) {
    return p256_public_key(point) != nullptr;
}

// Moving an array copies it, so the source's secret has to be wiped or it would live on in two
// places. The source keeps its public point but holds an all-zero secret, which is no valid
// scalar.
P256KeyPair::P256KeyPair(P256KeyPair&& other) noexcept : secret(other.secret), public_point(other.public_point) {
    OPENSSL_cleanse(other.secret.data(), other.secret.size());
}

P256KeyPair& P256KeyPair::operator=(P256KeyPair&& other) noexcept {
    // Without this test a self-move would wipe the pair's only secret.
    if (this != &other) {
        secret = other.secret;
        public_point = other.public_point;
        OPENSSL_cleanse(other.secret.data(), other.secret.size());
    }
    return *this;
}

P256KeyPair::~P256KeyPair() {
    OPENSSL_cleanse(secret.data(), secret.size());
}

std::optional<P256KeyPair> generate_p256_key_pair() {
    openssl::UniquePkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kGroupName));
    if (!key) return std::nullopt;
    P256KeyPair pair;
    // If the second read fails, the secret already read is wiped by the destructor of `pair`.
    if (!read_secret(key.get(), pair.secret) || !read_public_point(key.get(), pair.public_point)) return std::nullopt;
    return pair;
}

std::optional<P256SharedSecret> ecdh_p256(const P256Secret& secret, std::span<const std::uint8_t> peer_point) {
    auto peer = p256_public_key(peer_point);
    // The secret is turned into a key only once the peer's point has passed, so a bad point costs
    // no further copy of it.
    auto own = peer ? private_key(secret) : nullptr;
    if (!own) return std::nullopt;
    openssl::UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    std::optional<P256SharedSecret> shared(std::in_place);
    std::size_t length = shared->size();
    // The 1 asks OpenSSL to validate the peer key as well. `length` goes in as the buffer's
    // capacity and comes back as the number of bytes written, which must fill the array. The
    // result is the raw x coordinate of the shared point, not yet a uniformly random key.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared->data(), &length) != 1 || length != shared->size()) {
        // A failed derivation may have written part of the secret already.
        OPENSSL_cleanse(shared->data(), shared->size());
        return std::nullopt;
    }
    return shared;
}

}  // namespace corvent::crypto
