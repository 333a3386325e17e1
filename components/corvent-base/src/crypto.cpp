/*
 * Provides SHA-256 in one call or as a stream, lowercase hex and random bytes on top of libcrypto.
 * A failing hash or random call aborts the process, so callers never receive a wrong digest or
 * unfilled random bytes and have no error to check. The text overloads only reinterpret their
 * characters as bytes and forward to the byte versions.
 */
#include "corvent/base/crypto.hpp"

#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace corvent::crypto {

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != digest.size()) {
        std::abort();
    }
    return digest;
}

Sha256Digest sha256(std::string_view data) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::string to_hex(std::span<const std::uint8_t> data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

void Sha256Stream::FreeContext::operator()(evp_md_ctx_st* context) const noexcept { EVP_MD_CTX_free(context); }

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) std::abort();
}

void Sha256Stream::update(std::span<const std::uint8_t> data) {
    if (EVP_DigestUpdate(context_.get(), data.data(), data.size()) != 1) std::abort();
}

void Sha256Stream::update(std::string_view data) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Sha256Digest Sha256Stream::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // Finalizing ends the context's use for this message, so it is initialized again at once and
    // the same stream can hash another message from scratch.
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != digest.size() ||
        EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        std::abort();
    }
    return digest;
}

// Frees what OpenSSL keeps for the calling thread, so it has to run on the thread concerned, after
// its last use of libcrypto. Does nothing on Windows.
void release_thread_state() {
#ifndef _WIN32
    OPENSSL_thread_stop();
#endif
}

void random_bytes(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

}  // namespace corvent::crypto
