#include "corvent/login/session_secrets.hpp"

#include <string>

#include "corvent/auth/discovery_config.hpp"
#include "corvent/base/utf.hpp"
#include "login_storage.hpp"

namespace corvent::login {
namespace {

constexpr std::uint8_t kWrittenVersion = 3;
constexpr std::uint32_t kAbsent = 0xFFFFFFFF;

void append_length(secret::SecretBytes& out, std::uint32_t length) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
}

void append_field(secret::SecretBytes& out, const std::optional<secret::SecretText>& field) {
    if (!field) return append_length(out, kAbsent);
    append_length(out, static_cast<std::uint32_t>(field->size()));
    out.insert(out.end(), field->bytes().begin(), field->bytes().end());
}

// Reads the fields of a blob front to back; every fault leaves it failed.
class BlobReader {
public:
    explicit BlobReader(std::span<const std::uint8_t> blob) : rest_(blob) {}

    // A field: none when absent (0xFFFFFFFF, allowed only when optional); fails on a short or non-UTF-8 field.
    std::expected<std::optional<secret::SecretText>, LoginError> field(bool optional) {
        if (rest_.size() < 4) return std::unexpected(detail::storage_failure());
        std::uint32_t length = 0;
        for (int i = 3; i >= 0; --i) length = (length << 8) | rest_[static_cast<std::size_t>(i)];
        rest_ = rest_.subspan(4);
        if (length == kAbsent) {
            if (!optional) return std::unexpected(detail::storage_failure());
            return std::nullopt;
        }
        if (length > rest_.size()) return std::unexpected(detail::storage_failure());
        const std::string_view text(reinterpret_cast<const char*>(rest_.data()), length);
        rest_ = rest_.subspan(length);
        if (!utf::is_valid_utf8(text)) return std::unexpected(detail::storage_failure());
        return secret::SecretText(text);
    }

    bool at_end() const { return rest_.empty(); }

private:
    std::span<const std::uint8_t> rest_;
};

}  // namespace

std::expected<std::string, LoginError> session_secrets_key() {
    auto key = runtime::secret_key_is_valid(std::string(auth::kProjectName) + ".session_secrets.v1");
    if (!key) return std::unexpected(detail::storage_failure());
    return std::move(*key);
}

secret::SecretBytes encode_session_secrets(const SessionSecrets& secrets) {
    secret::SecretBytes out;
    out.push_back(kWrittenVersion);
    append_field(out, secrets.subscription_link);
    append_field(out, secrets.panel_token);
    append_field(out, secrets.panel_authorization);
    append_field(out, secrets.panel_api_base);
    append_field(out, secrets.subscription_etag);
    return out;
}

std::expected<SessionSecrets, LoginError> decode_session_secrets(std::span<const std::uint8_t> blob) {
    if (blob.empty()) return std::unexpected(detail::storage_failure());
    const std::uint8_t version = blob[0];
    if (version < 1 || version > 3) return std::unexpected(detail::storage_failure());
    BlobReader reader(blob.subspan(1));

    // Fields read so far are wiped by their own buffers when a later one fails.
    SessionSecrets secrets;
    auto link = reader.field(false);
    if (!link) return std::unexpected(link.error());
    secrets.subscription_link = std::move(**link);
    std::optional<secret::SecretText>* optional_fields[] = {&secrets.panel_token, &secrets.panel_authorization,
                                                            &secrets.panel_api_base, &secrets.subscription_etag};
    const std::size_t present = version + 1u;  // version 1 holds two of them, each later version one more
    for (std::size_t i = 0; i < present; ++i) {
        auto field = reader.field(true);
        if (!field) return std::unexpected(field.error());
        *optional_fields[i] = std::move(*field);
    }
    if (!reader.at_end()) return std::unexpected(detail::storage_failure());
    return secrets;
}

std::expected<void, LoginError> store_session_secrets(runtime::SecretStore& store, const SessionSecrets& secrets) {
    auto key = session_secrets_key();
    if (!key) return std::unexpected(key.error());
    const secret::SecretBytes blob = encode_session_secrets(secrets);
    if (auto put = store.put(*key, blob); !put) return std::unexpected(detail::storage_failure());
    return {};
}

std::expected<SessionSecrets, LoginError> load_session_secrets(runtime::SecretStore& store) {
    auto key = session_secrets_key();
    if (!key) return std::unexpected(key.error());
    auto blob = store.get(*key);
    if (!blob) return std::unexpected(LoginError::of(LoginError::Kind::AuthRejected));
    return decode_session_secrets(*blob);
}

}  // namespace corvent::login
