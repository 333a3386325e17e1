#pragma once
// Signed remote-configuration documents: the envelope, its checks against the discovery configuration, and the
// payload naming the panel's base addresses.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/auth/discovery_config.hpp"
#include "corvent/auth/panel_auth_error.hpp"

namespace corvent::auth {

struct SignedEnvelope {
    std::string key_id;
    std::uint64_t version = 0;
    std::uint64_t issued_at = 0;   // Unix seconds
    std::uint64_t expires_at = 0;  // Unix seconds
    std::string payload;           // URL-safe base64 without padding
    std::string signature;         // URL-safe base64 without padding of a DER ECDSA P-256 signature
};

// Every member required, unknown members ignored.
std::expected<SignedEnvelope, PanelAuthError> parse_signed_envelope(std::string_view text);

// The decoded payload bytes when the envelope is for this configuration's key and minimum version, valid at
// `now` (300 s of clock skew either way, at most 90 days long), and signed by the configured key over
// key_id, version, issued_at, expires_at and payload joined by line feeds. Every failure is InvalidConfig.
std::expected<std::vector<std::uint8_t>, PanelAuthError> verify_envelope(const SignedEnvelope& envelope,
                                                                         const DiscoveryConfig& config,
                                                                         std::uint64_t now);

// The texts of "api_base_url" then "api_base_urls" (each a text, an array of texts, or null) in order; any
// other form of either member is an error.
std::expected<std::vector<std::string>, std::string> parse_remote_payload(std::string_view text);

}  // namespace corvent::auth
