#pragma once
// The client's copy of the service, "resources\helper\ferrydock.exe" with its
// signed descriptor: whether it is newer than the installed service, and the
// check that pins it before it is installed.
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "corvent/helper/identity.hpp"
#include "corvent/helper/payload_error.hpp"
#include "corvent/helper/payload_files.hpp"
#include "corvent/helper/signed_bundle.hpp"

namespace corvent::helper {

// True when the descriptor beside `helper_exe` is valid and its serial is
// greater than that of the installed one in `identity.install_dir` (0 when
// that one is missing or invalid). Every failure is false.
bool helper_update_available(PayloadFiles& files, const std::filesystem::path& helper_exe,
                             const HelperIdentity& identity, std::span<const update::TrustedKey> trusted_keys);

// A shipped service executable that passed its check, still open: while the
// caller holds `file` no program can write, delete or rename it, so what is
// installed or run from the path is what was checked.
struct ShippedHelper {
    Descriptor descriptor;
    std::unique_ptr<PayloadFile> file;
};

// Opens `helper_exe` pinned (`PayloadFiles::open_pinned`), verifies the
// descriptor beside it for `brand`, and requires the digest of the bytes read
// through that open file to be the descriptor's "ferrydockSha256".
std::expected<ShippedHelper, PayloadError> check_shipped_helper(PayloadFiles& files,
                                                                const std::filesystem::path& helper_exe,
                                                                std::string_view brand,
                                                                std::span<const update::TrustedKey> trusted_keys);

}  // namespace corvent::helper
