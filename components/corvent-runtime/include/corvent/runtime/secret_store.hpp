#pragma once
// The key-value store for values that must stay secret on disk, its error, the key rule, and the device
// identifier kept in it.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "corvent/base/secret_buffer.hpp"

namespace corvent::runtime {

struct SecretStoreError {
    enum class Kind {
        NotFound,    // nothing stored under the key
        InvalidKey,  // the key breaks the key rule
        Corrupt,     // unreadable content, a blob that cannot be unprotected, a value of 4 GiB or more
        Io,          // any other operating-system error
        System,      // protecting the value or the replace step failed
    };
    Kind kind = Kind::Io;
    std::string message;  // Io: the system's message; System: it with the error as an HRESULT

    static SecretStoreError of(Kind kind, std::string message = {}) { return {kind, std::move(message)}; }
    // "not found", "invalid key", "corrupt", "i/o error" or "system error", then ": " and the message if any.
    std::string display() const;

    friend bool operator==(const SecretStoreError&, const SecretStoreError&) = default;
};

// Implementations are safe to call from several threads; writes of one key are serialised by the callers.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Replaces any earlier value of the key.
    virtual std::expected<void, SecretStoreError> put(std::string_view key, std::span<const std::uint8_t> value) = 0;
    // NotFound tells "never stored" from every other failure.
    virtual std::expected<secret::SecretBytes, SecretStoreError> get(std::string_view key) = 0;
    // NotFound when nothing was stored.
    virtual std::expected<void, SecretStoreError> remove(std::string_view key) = 0;
};

// A key is 1 to 128 bytes, each an ASCII letter or digit, ".", "_" or "-". Returns the key, or InvalidKey.
std::expected<std::string, SecretStoreError> secret_key_is_valid(std::string_view text);

inline constexpr std::string_view kDeviceIdKey = "corvent.device_id.v1";

// The identifier of this machine for this user, created as a random UUID on first use and afterwards returned
// exactly as stored. A stored value that is not UTF-8 text of a UUID is Corrupt and is left as it is.
std::expected<secret::SecretText, SecretStoreError> device_id(SecretStore& store);

}  // namespace corvent::runtime
