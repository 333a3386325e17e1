#pragma once
// The traffic figures and expiry of a subscription: read leniently from what panels and subscription servers
// send, written in one canonical form, and updated from a download's figures.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvent/base/json.hpp"

namespace corvent::auth {

// Epoch seconds (positive) or an ISO-8601 text kept exactly as read after trimming.
struct Expiry {
    std::variant<std::int64_t, std::string> value;

    static Expiry epoch_seconds(std::int64_t seconds) { return Expiry{seconds}; }
    static Expiry iso_text(std::string text) { return Expiry{std::move(text)}; }
    const std::int64_t* epoch() const { return std::get_if<std::int64_t>(&value); }
    const std::string* iso() const { return std::get_if<std::string>(&value); }

    friend bool operator==(const Expiry&, const Expiry&) = default;
};

// The figures of one "subscription-userinfo" header: a number is present when the header gave a valid value
// (0 included); the expiry was not given, was cleared (the header said 0), or names epoch seconds.
struct UsageUpdate {
    enum class ExpiryChange { NotGiven, Cleared, Set };

    std::optional<std::uint64_t> upload;
    std::optional<std::uint64_t> download;
    std::optional<std::uint64_t> total;
    ExpiryChange expiry_change = ExpiryChange::NotGiven;
    std::int64_t expiry_epoch = 0;  // Set only

    friend bool operator==(const UsageUpdate&, const UsageUpdate&) = default;
};

struct SubscriptionUsage {
    std::uint64_t upload_bytes = 0;    // 0 when unknown
    std::uint64_t download_bytes = 0;  // 0 when unknown
    std::uint64_t total_bytes = 0;     // 0 when unknown
    std::optional<Expiry> expires_at;

    // A JSON object (or an array of the four fields in the written order); the error is the reason as a text.
    static std::expected<SubscriptionUsage, std::string> from_json(const json::Json& value);
    static std::expected<SubscriptionUsage, std::string> from_json_text(std::string_view text);

    // {"uploadBytes", "downloadBytes", "totalBytes", "expiresAt"} in that order; expiresAt a number, a string
    // or null.
    json::Json to_json() const;
    std::string to_json_compact() const;
    std::string to_json_pretty() const;

    // Each number from the update when it has one, else from previous; the expiry kept, cleared or replaced as
    // the update says.
    static SubscriptionUsage merge(const UsageUpdate& update, const SubscriptionUsage& previous);

    friend bool operator==(const SubscriptionUsage&, const SubscriptionUsage&) = default;
};

}  // namespace corvent::auth
