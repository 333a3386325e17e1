#pragma once
// A data protector for native tests: AES-256-GCM under a fixed test key, so that a changed byte of a blob fails
// to unprotect as DPAPI's does. It protects nothing and never belongs in a program.
#include <optional>

#include "corvent/runtime/data_protector.hpp"

namespace corvent::runtime::testing {

class TestDataProtector final : public DataProtector {
public:
    std::expected<secret::SecretBytes, OsError> protect(std::span<const std::uint8_t> value) override;
    std::expected<secret::SecretBytes, OsError> unprotect(std::span<const std::uint8_t> blob) override;

    // The next protect fails with this error (once).
    void fail_next_protect(OsError error) { protect_failure_ = std::move(error); }

private:
    std::optional<OsError> protect_failure_;
};

}  // namespace corvent::runtime::testing
