#pragma once
// The session secrets: the five texts that keep a session usable across restarts, their binary record and its
// one entry in the secret store.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "corvent/base/secret_buffer.hpp"
#include "corvent/login/login_error.hpp"
#include "corvent/runtime/secret_store.hpp"

namespace corvent::login {

struct SessionSecrets {
    secret::SecretText subscription_link;                   // identifies the active source; what a refresh fetches
    std::optional<secret::SecretText> panel_token;          // the panel's token from the sign-in
    std::optional<secret::SecretText> panel_authorization;  // present for a panel account
    std::optional<secret::SecretText> panel_api_base;       // the panel's API base address ("…api/v1/")
    std::optional<secret::SecretText> subscription_etag;    // entity tag of the last subscription download

    friend bool operator==(const SessionSecrets&, const SessionSecrets&) = default;
};

// "quendara.session_secrets.v1"; "storage" when the key rule refuses it.
std::expected<std::string, LoginError> session_secrets_key();

// The record as written today (version 3): the version byte, then each field as its little-endian 32-bit
// length and its bytes, 0xFFFFFFFF standing for an absent optional field.
secret::SecretBytes encode_session_secrets(const SessionSecrets& secrets);
// Versions 1 to 3; every fault is "storage".
std::expected<SessionSecrets, LoginError> decode_session_secrets(std::span<const std::uint8_t> blob);

// "storage" when the key or the store fails.
std::expected<void, LoginError> store_session_secrets(runtime::SecretStore& store, const SessionSecrets& secrets);
// "auth_rejected" when the store gives no blob (none stored included), "storage" for a bad key or blob.
std::expected<SessionSecrets, LoginError> load_session_secrets(runtime::SecretStore& store);

}  // namespace corvent::login
