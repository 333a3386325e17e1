#pragma once
// Protecting values for the current Windows user (DPAPI), as a seam the secret store writes through.
#include <cstdint>
#include <expected>
#include <span>

#include "corvent/base/os_error.hpp"
#include "corvent/base/secret_buffer.hpp"

namespace corvent::runtime {

class DataProtector {
public:
    virtual ~DataProtector() = default;
    // The protected blob of the value. The error names the failing call.
    virtual std::expected<secret::SecretBytes, OsError> protect(std::span<const std::uint8_t> value) = 0;
    // The value of a blob; fails for a damaged blob or one protected for another user or machine.
    virtual std::expected<secret::SecretBytes, OsError> unprotect(std::span<const std::uint8_t> blob) = 0;
};

#ifdef _WIN32
// CryptProtectData / CryptUnprotectData for the current user: no description, no additional entropy,
// CRYPTPROTECT_UI_FORBIDDEN (never a window).
DataProtector& system_data_protector();
#endif

}  // namespace corvent::runtime
