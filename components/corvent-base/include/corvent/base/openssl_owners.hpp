#pragma once
// RAII owners for OpenSSL objects, so no libcrypto object is freed by hand.
#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace corvent::openssl {

// A deleter that calls `Free`; empty pointers are never passed to it.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept { Free(p); }
};

template <typename T, void (*Free)(T*)>
using Unique = std::unique_ptr<T, Deleter<T, Free>>;

using UniquePkey = Unique<EVP_PKEY, EVP_PKEY_free>;
using UniquePkeyCtx = Unique<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using UniqueMdCtx = Unique<EVP_MD_CTX, EVP_MD_CTX_free>;
using UniqueCipher = Unique<EVP_CIPHER, EVP_CIPHER_free>;
using UniqueCipherCtx = Unique<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using UniqueKdf = Unique<EVP_KDF, EVP_KDF_free>;
using UniqueKdfCtx = Unique<EVP_KDF_CTX, EVP_KDF_CTX_free>;
using UniqueBio = Unique<BIO, BIO_vfree>;
using UniqueEcdsaSig = Unique<ECDSA_SIG, ECDSA_SIG_free>;
using UniqueBignum = Unique<BIGNUM, BN_free>;
// For private scalars: the value is wiped before the memory goes back.
using UniqueSecretBignum = Unique<BIGNUM, BN_clear_free>;

namespace detail {
inline void free_buffer(unsigned char* p) noexcept { OPENSSL_free(p); }
}  // namespace detail

// Memory that libcrypto allocated for the caller (i2d_* output and the like).
using UniqueBuffer = Unique<unsigned char, detail::free_buffer>;

}  // namespace corvent::openssl
