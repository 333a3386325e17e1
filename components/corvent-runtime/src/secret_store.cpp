/*
 * Validates secret keys, formats store errors, and obtains a device identifier that persists in
 * the store. The identifier is read first and created only when the store reports it as not found.
 * Temporary plain copies of a new identifier are wiped once the secret object has been built.
 */
#include "corvent/runtime/secret_store.hpp"

#include <array>
#include <string>

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/uuid.hpp"

namespace corvent::runtime {
namespace {

std::string_view kind_text(SecretStoreError::Kind kind) {
    switch (kind) {
        case SecretStoreError::Kind::NotFound: return "not found";
        case SecretStoreError::Kind::InvalidKey: return "invalid key";
        case SecretStoreError::Kind::Corrupt: return "corrupt";
        case SecretStoreError::Kind::Io: return "i/o error";
        case SecretStoreError::Kind::System: return "system error";
    }
    return "error";
}

bool is_key_byte(char c) { return ascii::is_alnum(c) || c == '.' || c == '_' || c == '-'; }

}  // namespace

std::string SecretStoreError::display() const {
    std::string text(kind_text(kind));
    if (!message.empty()) text += ": " + message;
    return text;
}

// Checks length before content and returns an owned copy of the key. A key of 128 bytes passes and
// one of 129 fails.
std::expected<std::string, SecretStoreError> secret_key_is_valid(std::string_view text) {
    if (text.empty() || text.size() > 128) {
        return std::unexpected(SecretStoreError::of(SecretStoreError::Kind::InvalidKey, "a key has 1 to 128 bytes"));
    }
    for (const char c : text) {
        if (!is_key_byte(c)) {
            return std::unexpected(SecretStoreError::of(SecretStoreError::Kind::InvalidKey,
                                                        "a key holds only ASCII letters, digits, \".\", \"_\" and \"-\""));
        }
    }
    return std::string(text);
}

std::expected<secret::SecretText, SecretStoreError> device_id(SecretStore& store) {
    auto key = secret_key_is_valid(kDeviceIdKey);
    if (!key) return std::unexpected(key.error());

    auto stored = store.get(*key);
    if (stored) {
        const std::string_view text(reinterpret_cast<const char*>(stored->data()), stored->size());
        // UTF-8 validity is tested before parsing. A damaged value is reported as Corrupt and left
        // in the store, not replaced by a new identity.
        if (!utf::is_valid_utf8(text) || !uuid::parse_uuid_text(text)) {
            return std::unexpected(
                SecretStoreError::of(SecretStoreError::Kind::Corrupt, "the stored device identifier is not a UUID"));
        }
        return secret::SecretText(text);
    }
    // Any other read error must stop here: generating an identifier after, say, an I/O error could
    // overwrite one that still exists.
    if (stored.error().kind != SecretStoreError::Kind::NotFound) return std::unexpected(stored.error());

    uuid::UuidBytes bytes = uuid::new_v4_bytes();
    // A hyphenated UUID takes 32 hex digits and 4 hyphens, with no terminating zero.
    std::array<char, 36> text{};
    uuid::write_hyphenated(bytes, text);
    const secret::SecretText fresh(std::string_view(text.data(), text.size()));
    // The wipes must follow the construction of fresh, which reads from text.
    secret::wipe_bytes(bytes.data(), bytes.size());
    secret::wipe_bytes(text.data(), text.size());
    // The new identifier is returned only after it has been stored, so a failed put never hands
    // out an identity that would be lost.
    if (auto put = store.put(*key, fresh.bytes()); !put) return std::unexpected(put.error());
    return fresh;
}

}  // namespace corvent::runtime
