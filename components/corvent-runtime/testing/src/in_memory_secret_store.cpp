/*
 * Keeps secrets in a map, so that tests can run code that stores secrets without the system's own
 * store. Tests steer it from the side: a fail_next_ call arms one error, which the next matching
 * put, get or remove returns and clears. set, set_text, value, contains and keys reach the same
 * map without touching the armed errors or the put count. One mutex guards the map, the count and
 * the armed errors.
 */
#include "corvent/runtime/testing/in_memory_secret_store.hpp"

#include <utility>

namespace corvent::runtime::testing {
namespace {

// Hands out an armed error and leaves the slot empty, so one arming fails one call. The callers
// already hold mutex_.
std::optional<SecretStoreError> take(std::optional<SecretStoreError>& failure) {
    return std::exchange(failure, std::nullopt);
}

}  // namespace

std::expected<void, SecretStoreError> InMemorySecretStore::put(std::string_view key,
                                                               std::span<const std::uint8_t> value) {
    std::lock_guard lock(mutex_);
    // Counted before the armed failure is looked at, so put_count covers attempts, failed ones
    // included.
    ++puts_;
    if (auto failure = take(put_failure_)) return std::unexpected(*failure);
    values_.insert_or_assign(std::string(key), secret::SecretBytes(value.begin(), value.end()));
    return {};
}

std::expected<secret::SecretBytes, SecretStoreError> InMemorySecretStore::get(std::string_view key) {
    std::lock_guard lock(mutex_);
    // The armed error wins over the lookup: a get of an absent key returns it instead of NotFound.
    if (auto failure = take(get_failure_)) return std::unexpected(*failure);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::unexpected(SecretStoreError::of(SecretStoreError::Kind::NotFound));
    return found->second;
}

std::expected<void, SecretStoreError> InMemorySecretStore::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto failure = take(remove_failure_)) return std::unexpected(*failure);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::unexpected(SecretStoreError::of(SecretStoreError::Kind::NotFound));
    values_.erase(found);
    return {};
}

void InMemorySecretStore::fail_next_put(SecretStoreError error) {
    std::lock_guard lock(mutex_);
    put_failure_ = std::move(error);
}

void InMemorySecretStore::fail_next_get(SecretStoreError error) {
    std::lock_guard lock(mutex_);
    get_failure_ = std::move(error);
}

void InMemorySecretStore::fail_next_remove(SecretStoreError error) {
    std::lock_guard lock(mutex_);
    remove_failure_ = std::move(error);
}

void InMemorySecretStore::set(std::string_view key, std::span<const std::uint8_t> value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), secret::SecretBytes(value.begin(), value.end()));
}

void InMemorySecretStore::set_text(std::string_view key, std::string_view value) {
    set(key, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
}

std::optional<secret::SecretBytes> InMemorySecretStore::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

// Takes no lock here because value takes it.
bool InMemorySecretStore::contains(std::string_view key) const { return value(key).has_value(); }

std::vector<std::string> InMemorySecretStore::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [key, value] : values_) out.push_back(key);
    return out;
}

int InMemorySecretStore::put_count() const {
    std::lock_guard lock(mutex_);
    return puts_;
}

}  // namespace corvent::runtime::testing
