#include "corvent/update/signed_payload.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "corvent/base/base64.hpp"
#include "trusted_keys.hpp"

namespace corvent::update {
namespace {

using Bytes = std::vector<std::uint8_t>;

// DER of AlgorithmIdentifier { id-ecPublicKey, prime256v1 }.
constexpr std::array<std::uint8_t, 21> kP256AlgorithmId = {
    0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// Order n of P-256, big-endian.
constexpr std::array<std::uint8_t, 32> kP256Order = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Reads one DER tag and definite length at data[pos]; returns the content
// length and moves pos to the content. Only minimal length forms are taken.
std::optional<std::size_t> read_header(const Bytes& data, std::size_t& pos, std::uint8_t tag) {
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
// curve, no unused bits, nothing trailing) and lets OpenSSL decode the point,
// which rejects points that are not on the curve.
PkeyPtr parse_p256_public_key(const Bytes& der) {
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
    PkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
    if (!key || cursor != der.data() + der.size() || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return nullptr;
    return key;
}

bool is_valid_scalar(std::span<const std::uint8_t> value) {
    const bool zero = std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
    return !zero && std::lexicographical_compare(value.begin(), value.end(), kP256Order.begin(), kP256Order.end());
}

// Turns r||s into the DER form OpenSSL verifies.
std::optional<Bytes> der_signature(std::span<const std::uint8_t> raw) {
    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0) return std::nullopt;
    Bytes out(static_cast<std::size_t>(length));
    unsigned char* cursor = out.data();
    if (i2d_ECDSA_SIG(sig.get(), &cursor) != length) return std::nullopt;
    return out;
}

bool verify_sha256(EVP_PKEY* key, std::span<const std::uint8_t> payload, const Bytes& signature) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), payload.data(), payload.size()) == 1;
}

std::vector<TrustedKey> configured_list(std::string_view key_id, const char* key) {
    return {TrustedKey{std::string(key_id), key}};
}

}  // namespace

std::string_view to_string(SignatureError error) {
    switch (error) {
        case SignatureError::UnknownKey: return "unknown key";
        case SignatureError::BadSignature: return "bad signature";
    }
    return "bad signature";
}

std::expected<void, SignatureError> verify_signed_payload(std::span<const std::uint8_t> payload,
                                                          std::string_view signature, std::string_view key_id,
                                                          std::span<const TrustedKey> trusted_keys) {
    const auto entry = std::find_if(trusted_keys.begin(), trusted_keys.end(),
                                    [&](const TrustedKey& k) { return k.key_id == key_id; });
    if (entry == trusted_keys.end()) return std::unexpected(SignatureError::UnknownKey);

    auto der = base64::decode(entry->key);
    if (!der) return std::unexpected(SignatureError::UnknownKey);
    PkeyPtr key = parse_p256_public_key(*der);
    if (!key) return std::unexpected(SignatureError::UnknownKey);

    auto raw = base64::decode(signature);
    if (!raw || raw->size() != 64) return std::unexpected(SignatureError::BadSignature);
    const std::span<const std::uint8_t> r(raw->data(), 32), s(raw->data() + 32, 32);
    if (!is_valid_scalar(r) || !is_valid_scalar(s)) return std::unexpected(SignatureError::BadSignature);
    auto der_sig = der_signature(*raw);
    if (!der_sig || !verify_sha256(key.get(), payload, *der_sig)) return std::unexpected(SignatureError::BadSignature);
    return {};
}

std::expected<void, SignatureError> verify_signed_payload(std::string_view payload, std::string_view signature,
                                                          std::string_view key_id,
                                                          std::span<const TrustedKey> trusted_keys) {
    return verify_signed_payload(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
                                 signature, key_id, trusted_keys);
}

const std::vector<TrustedKey>& release_keys() {
    static const auto keys = configured_list(kReleaseKeyId, config::kReleasePublicKey);
    return keys;
}

const std::vector<TrustedKey>& ui_bundle_keys() {
    static const auto keys = configured_list(kUiBundleKeyId, config::kUiBundlePublicKey);
    return keys;
}

}  // namespace corvent::update
