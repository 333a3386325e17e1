// Opening the AES-256-GCM envelope around a downloaded profile: a JSON object naming nonce, ciphertext and tag, or
// one base64 text of nonce, ciphertext and tag.
#include <array>

#include "corvent/auth/project_config.hpp"
#include "corvent/base/ascii.hpp"
#include "corvent/base/base64.hpp"
#include "corvent/base/crypto.hpp"
#include "corvent/base/utf.hpp"
#include "project_fields.hpp"

namespace corvent::auth {
namespace {

using ConfigKind = ProjectConfigError::Kind;
using json::Json;

constexpr std::string_view kAlgorithm = "AES-256-GCM";
// Size of a compact envelope with no ciphertext; compact_envelope requires more than this.
constexpr std::size_t kCompactMinimum = crypto::kAes256GcmNonceSize + crypto::kAes256GcmTagSize;

struct Envelope {
    secret::SecretBytes nonce;
    secret::SecretBytes sealed;  // ciphertext, then the tag
};

ProjectConfigError setup_error() { return ProjectConfigError::of(ConfigKind::DecryptSetup); }

// Takes the bytes by value so that callers move their buffer in and the wipe clears that very
// buffer, not a copy of it.
secret::SecretBytes to_secret(base64::Bytes bytes) {
    secret::SecretBytes out(bytes.begin(), bytes.end());
    secret::wipe(bytes);
    return out;
}

// The key: 32 bytes given in base64 or as text are used as they are, any other key material is hashed.
std::expected<secret::SecretBytes, ProjectConfigError> key_of(const Json& descriptor, const Json& subscription) {
    const auto text = project::first_text_view(
        {&descriptor, &subscription},
        {"key", "password", "secret", "subscription_password", "subscription_encryption_password"});
    if (!text) return std::unexpected(setup_error());
    secret::SecretBytes material;
    // Base64 is tried first, and the text's own bytes are used only when it does not decode. A
    // 44-character base64 text ending in one "=" decodes to 32 bytes and becomes the key directly;
    // a decoded 16-byte value is hashed to 32 below.
    if (auto decoded = base64::decode(*text)) {
        material = to_secret(*std::move(decoded));
    } else {
        material.assign(text->begin(), text->end());
    }
    if (material.size() == crypto::kAes256GcmKeySize) return material;
    crypto::Sha256Digest digest = crypto::sha256(material);
    secret::SecretBytes key(digest.begin(), digest.end());
    // The digest is the key itself in a plain array, so it is cleared once copied.
    secret::wipe_bytes(digest.data(), digest.size());
    return key;
}

std::optional<std::string_view> first_field(const Json& object, std::initializer_list<std::string_view> names) {
    return project::first_text_view({&object}, names);
}

// A JSON object with the three parts in base64, when the body is one; an empty optional when it is not.
std::optional<std::expected<Envelope, ProjectConfigError>> json_envelope(std::string_view body) {
    // An empty optional lets decrypt_config_object go on to the compact form, while an error
    // inside the optional is final.
    auto object = json::parse_strict(body);
    if (!object || !object->is_object()) return std::nullopt;
    const auto nonce = first_field(*object, {"nonce", "iv"});
    const auto ciphertext = first_field(*object, {"ciphertext", "cipher_text", "data"});
    const auto tag = first_field(*object, {"tag", "mac"});
    // An object lacking one of the three parts counts as not being an envelope, not as a broken
    // one.
    if (!nonce || !ciphertext || !tag) return std::nullopt;
    auto nonce_bytes = base64::decode(*nonce);
    auto ciphertext_bytes = base64::decode(*ciphertext);
    auto tag_bytes = base64::decode(*tag);
    // From here the body is taken as the JSON form, so bad base64 or a wrong nonce length is an
    // error and the compact form is not tried.
    if (!nonce_bytes || !ciphertext_bytes || !tag_bytes || nonce_bytes->size() != crypto::kAes256GcmNonceSize) {
        return std::unexpected(setup_error());
    }
    Envelope envelope{to_secret(*std::move(nonce_bytes)), to_secret(*std::move(ciphertext_bytes))};
    // The tag goes after the ciphertext because aes_256_gcm_open is given both as one run of
    // bytes, the layout the compact form already has.
    envelope.sealed.insert(envelope.sealed.end(), tag_bytes->begin(), tag_bytes->end());
    return envelope;
}

// One base64 text (white space anywhere ignored) of the nonce, the ciphertext and the tag.
std::expected<Envelope, ProjectConfigError> compact_envelope(std::string_view body) {
    std::string text;
    text.reserve(body.size());
    for (const char c : body) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') text.push_back(c);
    }
    auto bytes = base64::decode(text);
    // Besides bad base64 this refuses an empty ciphertext, and it guarantees that the split below
    // lies inside the buffer.
    if (!bytes || bytes->size() <= kCompactMinimum) return std::unexpected(setup_error());
    secret::SecretBytes all = to_secret(*std::move(bytes));
    const auto split = all.begin() + static_cast<std::ptrdiff_t>(crypto::kAes256GcmNonceSize);
    return Envelope{secret::SecretBytes(all.begin(), split), secret::SecretBytes(split, all.end())};
}

std::string_view aad_of(const Json& descriptor, const Json& subscription) {
    // A missing "aad" gives an empty view, so the data is opened with empty associated data.
    // Otherwise the view points to text owned elsewhere, and the JSON values must outlive its use.
    return project::first_text_view({&descriptor, &subscription}, {"aad"}).value_or(std::string_view{});
}

}  // namespace

// Checks the algorithm, derives the key, splits the body and opens it, in that order. Failures
// before the opening are DecryptSetup; a failed opening or plaintext that is not UTF-8 is
// DecryptFailed.
std::expected<std::string, ProjectConfigError> decrypt_config_object(std::string_view body, const Json& descriptor,
                                                                     const Json& subscription) {
    // A descriptor without an algorithm is taken as AES-256-GCM, and the name is compared without
    // regard to case.
    if (!ascii::iequals(project::text_view(descriptor, "algorithm").value_or(kAlgorithm), kAlgorithm)) {
        return std::unexpected(setup_error());
    }
    auto key = key_of(descriptor, subscription);
    if (!key) return std::unexpected(key.error());
    auto from_json = json_envelope(body);
    auto envelope = from_json ? *std::move(from_json) : compact_envelope(body);
    if (!envelope) return std::unexpected(envelope.error());
    const std::string_view aad = aad_of(descriptor, subscription);
    const auto aad_bytes = std::span(reinterpret_cast<const std::uint8_t*>(aad.data()), aad.size());
    auto plain = crypto::aes_256_gcm_open(*key, envelope->nonce, aad_bytes, envelope->sealed);
    // GCM's tag check fails alike for a wrong key, different associated data or altered bytes, so
    // the error cannot tell them apart.
    if (!plain) return std::unexpected(ProjectConfigError::of(ConfigKind::DecryptFailed));
    std::string text(plain->begin(), plain->end());
    // The plaintext now exists twice; the buffer is wiped here and the returned string becomes the
    // caller's.
    secret::wipe(*plain);
    if (!utf::is_valid_utf8(text)) return std::unexpected(ProjectConfigError::of(ConfigKind::DecryptFailed));
    return text;
}

}  // namespace corvent::auth
