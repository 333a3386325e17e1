#pragma once
// The signed descriptor beside the running executable and the check that it
// vouches for a service executable and a payload manifest.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "corvent/helper/install.hpp"
#include "corvent/helper/install_error.hpp"
#include "corvent/helper/payload_files.hpp"
#include "corvent/helper/signed_bundle.hpp"

namespace corvent::helper {

struct SignedDescriptor {
    std::string bytes;  // "bundle.sig.json" as read, written unchanged beside the installed copy
    Descriptor descriptor;
};

// "bundle.sig.json" of `folder`, read once and verified for `brand`.
std::expected<SignedDescriptor, PayloadError> read_descriptor(PayloadFiles& files, const std::filesystem::path& folder,
                                                             std::string_view brand,
                                                             std::span<const update::TrustedKey> trusted_keys);

// The digests of `executable` and `manifest` are the descriptor's.
bool vouches_for(PayloadFiles& files, const Descriptor& descriptor, const std::filesystem::path& executable,
                 const std::filesystem::path& manifest);

// The core payload matches its manifest, and the descriptor beside the
// running executable vouches for that executable and that manifest. Only a
// first look, before anything changes: the copies are checked again where no
// user can change them.
std::expected<SignedDescriptor, InstallError> check_sources(InstallMachine& machine, const InstallRequest& request);

}  // namespace corvent::helper
