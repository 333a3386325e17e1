#pragma once
// A secret store in memory for the tests of its callers; each operation can be made to fail.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvent/runtime/secret_store.hpp"

namespace corvent::runtime::testing {

class InMemorySecretStore final : public SecretStore {
public:
    std::expected<void, SecretStoreError> put(std::string_view key, std::span<const std::uint8_t> value) override;
    std::expected<secret::SecretBytes, SecretStoreError> get(std::string_view key) override;
    std::expected<void, SecretStoreError> remove(std::string_view key) override;

    // The next put / get / remove fails with this error (once each).
    void fail_next_put(SecretStoreError error);
    void fail_next_get(SecretStoreError error);
    void fail_next_remove(SecretStoreError error);

    // Direct access for arranging and checking, bypassing the failure hooks.
    void set(std::string_view key, std::span<const std::uint8_t> value);
    void set_text(std::string_view key, std::string_view value);
    std::optional<secret::SecretBytes> value(std::string_view key) const;
    bool contains(std::string_view key) const;
    std::vector<std::string> keys() const;
    int put_count() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, secret::SecretBytes, std::less<>> values_;
    std::optional<SecretStoreError> put_failure_;
    std::optional<SecretStoreError> get_failure_;
    std::optional<SecretStoreError> remove_failure_;
    int puts_ = 0;
};

}  // namespace corvent::runtime::testing
