// ECDSA P-256/SHA-256 verification of DER signatures under DER public keys.
#include <algorithm>
#include <array>

#include <openssl/ecdsa.h>
#include <openssl/x509.h>

#include "corvent/base/crypto.hpp"
#include "corvent/base/openssl_owners.hpp"

namespace corvent::crypto {
namespace {

using Bytes = std::span<const std::uint8_t>;

// DER of AlgorithmIdentifier { id-ecPublicKey, prime256v1 }.
constexpr std::array<std::uint8_t, 21> kP256AlgorithmId = {
    0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// SEQUENCE { INTEGER r, INTEGER s } with r and s of at most 33 bytes each.
constexpr std::size_t kMaxSignatureSize = 2 + 2 * (2 + 33);

// Reads one DER tag and definite length at data[pos]; returns the content
// length and moves pos to the content. Only minimal length forms are taken.
std::optional<std::size_t> read_header(Bytes data, std::size_t& pos, std::uint8_t tag) {
    if (pos + 2 > data.size() || data[pos] != tag) return std::nullopt;
    std::size_t length = data[pos + 1];
    pos += 2;
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 2 || pos + count > data.size() || data[pos] == 0) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[pos + i];
        pos += count;
        if (length < 0x80) return std::nullopt;
    }
    if (length > data.size() - pos) return std::nullopt;
    return length;
}

// Checks the SubjectPublicKeyInfo's shape ourselves (exact algorithm and
// curve, no unused bits, a compressed or uncompressed point, nothing
// trailing) and lets OpenSSL decode the point, which refuses points that are
// not on the curve.
openssl::UniquePkey parse_p256_public_key(Bytes der) {
    std::size_t pos = 0;
    auto outer = read_header(der, pos, 0x30);
    if (!outer || pos + *outer != der.size()) return nullptr;
    if (der.size() - pos < kP256AlgorithmId.size() ||
        !std::equal(kP256AlgorithmId.begin(), kP256AlgorithmId.end(), der.begin() + static_cast<std::ptrdiff_t>(pos))) {
        return nullptr;
    }
    pos += kP256AlgorithmId.size();
    auto bits = read_header(der, pos, 0x03);
    if (!bits || pos + *bits != der.size() || *bits < 2 || der[pos] != 0x00) return nullptr;
    const std::size_t point_length = *bits - 1;
    const std::uint8_t form = der[pos + 1];
    const bool uncompressed = form == 0x04 && point_length == 65;
    const bool compressed = (form == 0x02 || form == 0x03) && point_length == 33;
    if (!uncompressed && !compressed) return nullptr;

    const unsigned char* cursor = der.data();
    openssl::UniquePkey key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
    if (!key || cursor != der.data() + der.size() || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return nullptr;
    return key;
}

// A DER ECDSA-Sig-Value in its one canonical encoding, nothing trailing.
bool is_canonical_signature(Bytes der) {
    if (der.empty() || der.size() > kMaxSignatureSize) return false;
    const unsigned char* cursor = der.data();
    openssl::UniqueEcdsaSig sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!sig || cursor != der.data() + der.size()) return false;
    unsigned char* encoded = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &encoded);
    const openssl::UniqueBuffer owner(encoded);
    return length > 0 && static_cast<std::size_t>(length) == der.size() &&
           std::equal(der.begin(), der.end(), encoded);
}

}  // namespace

bool is_p256_public_key_der(std::span<const std::uint8_t> spki_der) {
    return parse_p256_public_key(spki_der) != nullptr;
}

bool verify_ecdsa_p256_sha256_der(std::span<const std::uint8_t> spki_der, std::span<const std::uint8_t> message,
                                  std::span<const std::uint8_t> der_signature) {
    auto key = parse_p256_public_key(spki_der);
    if (!key || !is_canonical_signature(der_signature)) return false;
    openssl::UniqueMdCtx ctx(EVP_MD_CTX_new());
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), der_signature.data(), der_signature.size(), message.data(), message.size()) == 1;
}

}  // namespace corvent::crypto
