// The client's copy of the service: the comparison with the installed
// descriptor and the pinned check before it is used.
#include "corvent/helper/shipped_helper.hpp"

#include "corvent/base/utf.hpp"
#include "corvent/helper/payload_check.hpp"

namespace corvent::helper {

// The offered bundle is read from the folder that holds helper_exe, the installed one from the
// install directory, both under the same brand and keys. A failure on the offered side answers
// false, while a failure on the installed side still lets the offer count.
bool helper_update_available(PayloadFiles& files, const std::filesystem::path& helper_exe,
                             const HelperIdentity& identity, std::span<const update::TrustedKey> trusted_keys) {
    if (!helper_exe.has_parent_path()) return false;
    const auto offered = read_signed_bundle(files, helper_exe.parent_path(), identity.brand, trusted_keys);
    if (!offered) return false;
    const auto installed = read_signed_bundle(files, identity.install_dir, identity.brand, trusted_keys);
    // Serial 0 stands in for an installed bundle that cannot be read or verified. The comparison
    // is strict: an offer of 1 then counts as an update, while 7 against 7 does not.
    const std::uint64_t installed_serial = installed ? installed->serial : 0;
    return installed_serial < offered->serial;
}

std::expected<ShippedHelper, PayloadError> check_shipped_helper(PayloadFiles& files,
                                                                const std::filesystem::path& helper_exe,
                                                                std::string_view brand,
                                                                std::span<const update::TrustedKey> trusted_keys) {
    const std::string name = utf::path_to_utf8(helper_exe.filename());
    // The digest is taken through this same open file, which then moves into the result, so the
    // caller holds the object that was compared.
    auto file = files.open_pinned(helper_exe);
    if (!file) return std::unexpected(PayloadError::file_unreadable(name, std::move(file.error())));
    auto descriptor = read_signed_bundle(files, helper_exe.parent_path(), brand, trusted_keys);
    if (!descriptor) return std::unexpected(descriptor.error());
    auto digest = file_sha256(**file);
    if (!digest) return std::unexpected(PayloadError::file_unreadable(name, std::move(digest.error())));
    // apply_rules has put the descriptor's digest in lower case, so plain string equality is
    // enough here.
    if (*digest != descriptor->ferrydock_sha256) return std::unexpected(PayloadError::file_mismatch(name));
    return ShippedHelper{std::move(*descriptor), std::move(*file)};
}

}  // namespace corvent::helper
