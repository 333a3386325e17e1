/*
 * Signs test payloads with a P-256 key and produces the key and signature texts that
 * verify_signed_payload reads. OpenSSL delivers signatures in DER, so sign() unpacks them into two
 * fixed 32-byte halves, and envelope() puts the result beside the text it signed. A failed OpenSSL
 * step aborts the process, so callers get no error to handle.
 */
#include "corvent/update/testing/test_signer.hpp"

#include <cstdint>
#include <cstdlib>
#include <iostream>

#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "corvent/base/base64.hpp"
#include "corvent/base/json.hpp"

namespace corvent::update::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void give_up(const char* what) {
    std::cerr << "test signer: " << what << '\n';
    std::abort();
}

}  // namespace

// Goes through the private constructor, so its null check also covers a failed key generation.
TestSigner::TestSigner() : TestSigner(openssl::UniquePkey(EVP_EC_gen("P-256"))) {}

TestSigner::TestSigner(openssl::UniquePkey key) : key_(std::move(key)) {
    if (!key_) give_up("no key");
}

TestSigner TestSigner::from_pem(std::string_view pem) {
    // The BIO reads the caller's memory without copying it, so pem has to stay alive until the key
    // is read.
    openssl::UniqueBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) give_up("BIO_new_mem_buf failed");
    return TestSigner(openssl::UniquePkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)));
}

std::string TestSigner::public_key() const {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key_.get(), &der);
    const openssl::UniqueBuffer owner(der);
    if (length <= 0) give_up("i2d_PUBKEY failed");
    return base64::encode(Bytes(der, der + length));
}

TrustedKey TestSigner::trusted_as(std::string_view key_id) const {
    return TrustedKey{std::string(key_id), public_key()};
}

std::vector<TrustedKey> TestSigner::only_trusted_as(std::string_view key_id) const {
    return {trusted_as(key_id)};
}

std::string TestSigner::sign(std::string_view payload) const {
    openssl::UniqueMdCtx ctx(EVP_MD_CTX_new());
    const auto* data = reinterpret_cast<const unsigned char*>(payload.data());
    std::size_t length = 0;
    // The call with a null output only asks for the largest possible signature size.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data, payload.size()) != 1) {
        give_up("EVP_DigestSign failed");
    }
    Bytes der(length);
    // This call sets length to the bytes really written, which can be fewer than der holds, so the
    // decoder below gets length.
    if (EVP_DigestSign(ctx.get(), der.data(), &length, data, payload.size()) != 1) give_up("EVP_DigestSign failed");
    // d2i_ECDSA_SIG moves the pointer it is given, hence the separate cursor.
    const unsigned char* cursor = der.data();
    openssl::UniqueEcdsaSig sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
    Bytes raw(64);
    // Pads each number with leading zeros to 32 bytes. Without that, a short r would leave s at
    // the wrong place.
    if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32) != 32) {
        give_up("signature conversion failed");
    }
    return base64::encode(raw);
}

std::string TestSigner::envelope(std::string_view payload, std::string_view key_id) const {
    json::Json document = json::Json::object();
    document["payload"] = std::string(payload);
    // The signature covers the text before JSON escaping, so a reader must unescape the payload
    // before verifying it.
    document["signature"] = sign(payload);
    document["keyId"] = std::string(key_id);
    return *json::dump_compact(document);
}

}  // namespace corvent::update::testing
