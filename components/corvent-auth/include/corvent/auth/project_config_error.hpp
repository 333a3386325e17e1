#pragma once
// The error of applying a project configuration document and of checking the panel addresses it names.
#include <cstdint>
#include <string>

namespace corvent::auth {

struct ProjectConfigError {
    // The numeric values are the kinds' code numbers.
    enum class Kind {
        InvalidConfig = 0,  // not an object, no URL template, or a URL that does not parse
        InsecureUrl = 1,    // a URL that is not https
        Cancelled = 2,
        Timeout = 3,
        Network = 4,
        HttpStatus = 5,   // status
        TooLarge = 6,     // a reply body above 8 MiB
        InvalidBody = 7,  // a sign-in reply that is not JSON, or a profile that is not UTF-8
        MissingToken = 8,
        DecryptSetup = 9,    // the envelope or its key material is unusable
        DecryptFailed = 10,  // authentication failed, or the plaintext is not UTF-8
    };

    Kind kind;
    std::uint16_t status = 0;

    static ProjectConfigError of(Kind kind) { return {kind, 0}; }
    static ProjectConfigError http_status(std::uint16_t status) { return {Kind::HttpStatus, status}; }

    int code() const { return static_cast<int>(kind); }
    std::string display() const;

    friend bool operator==(const ProjectConfigError&, const ProjectConfigError&) = default;
};

}  // namespace corvent::auth
