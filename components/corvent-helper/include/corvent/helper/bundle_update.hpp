#pragma once
// The service's self-update: the new executable and core payload read from
// the client's installation, checked against the signed descriptor that
// comes with them, and put in place in the service's data folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvent/base/os_error.hpp"
#include "corvent/helper/payload_files.hpp"
#include "corvent/helper/protocol_words.hpp"
#include "corvent/update/signed_payload.hpp"

namespace corvent::helper {

// The folder in the data folder where an update is checked before it is committed.
inline constexpr std::string_view kStagingFolder = "staging";

// Why a self-update did not happen. Only `update_error_code` reaches the client.
struct UpdateError {
    enum class Kind {
        Missing,   // the client's resources cannot be located, or a source file cannot be inspected
        Rejected,  // a source is a folder, a link or over its limit; the bundle fails verification
        Stale,     // the bundle's serial is not greater than the installed one
        Mismatch,  // a staged file differs from the descriptor, or the staged payload from its manifest
        Io,        // creating, copying, reading, hashing or committing failed
    };
    Kind kind;
    std::string detail;  // the file or check concerned
    std::optional<OsError> os;

    // For logs, e.g. "update refused: ferrydock.exe does not match the descriptor".
    std::string display() const;
};

// "internal" for Io, "update_rejected" for every other kind.
ErrorCode update_error_code(const UpdateError& error);

// The client's copy of the service and of the core payload.
struct UpdateSources {
    std::filesystem::path helper_dir;  // "resources\helper" beside the client executable
    std::filesystem::path core_dir;    // "resources\mihomo" beside the client executable
};
// Missing when the client executable's path has no folder.
std::expected<UpdateSources, UpdateError> update_source_dirs(const std::filesystem::path& client_exe);

// The serial of the data folder's "bundle.sig.json" when it verifies for
// `brand` under `trusted_keys`; none when it is missing, unreadable or invalid.
std::optional<std::uint64_t> installed_bundle_serial(PayloadFiles& files, const std::filesystem::path& data_dir,
                                                     std::string_view brand,
                                                     std::span<const update::TrustedKey> trusted_keys);

// Replaces the service's executable, core payload and "bundle.sig.json" in
// `data_dir` with the client's copies when a descriptor signed under
// `trusted_keys` for `brand` vouches for them and its serial is greater than
// the installed one (0 when none). Each source is copied, without following
// links and within its limit, into a fresh "staging" folder only LocalSystem
// and the Administrators can use; the staged copies are checked and then
// committed (`commit_files`), after which the ".old" copies are deleted,
// except that of "ferrydock.exe": it is the running image and goes at the
// next start. The staging folder is removed whatever happens. Any failure
// before the commit leaves the data folder's files as they were; a failed
// commit puts the earlier versions back. Answers the new serial. The caller
// sets `self_update_flag()` on success.
std::expected<std::uint64_t, UpdateError> apply_bundle_update(PayloadFiles& files,
                                                              const std::filesystem::path& data_dir,
                                                              const std::filesystem::path& client_exe,
                                                              std::string_view brand,
                                                              std::span<const update::TrustedKey> trusted_keys);

}  // namespace corvent::helper
