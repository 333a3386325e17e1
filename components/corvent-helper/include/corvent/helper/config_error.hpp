#pragma once
// The refusal of the helper's configuration values: the brand id, the user's
// SID, the client executable and the "helper.json" file that holds the last two.
#include <string>

namespace corvent::helper {

struct ConfigError {
    enum class Kind {
        InvalidBrand,
        InvalidSid,
        InvalidClientPath,
        InvalidFile,  // "helper.json" is not one JSON object with exactly the two members
    };

    Kind kind;
    std::string detail;  // InvalidFile only: what the reader refused

    static ConfigError invalid_brand() { return {Kind::InvalidBrand, {}}; }
    static ConfigError invalid_sid() { return {Kind::InvalidSid, {}}; }
    static ConfigError invalid_client_path() { return {Kind::InvalidClientPath, {}}; }
    static ConfigError invalid_file(std::string detail) { return {Kind::InvalidFile, std::move(detail)}; }

    // e.g. "brand id must be 1-32 characters of a-z, 0-9 and '-'".
    std::string display() const;

    friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

}  // namespace corvent::helper
