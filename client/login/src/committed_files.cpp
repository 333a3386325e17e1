/*
 * Loads what the profile store has on disk, following the pointer file to a generation folder and
 * reading its metadata and then its text. At start-up load_session_state() builds the session from
 * that generation, or from the account-only record when there is no pointer. Each step stops at
 * the first failure with a message that starts with the part concerned, and start-up wraps it as a
 * storage error.
 */
#include "committed_files.hpp"

#include <system_error>
#include <utility>

#include "corvent/base/atomic_json_file.hpp"
#include "corvent/base/file_io.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/profile/profile.hpp"
#include "login_storage.hpp"

namespace corvent::login::detail {
namespace {

namespace fs = std::filesystem;

// The profile text: its size by the file's attributes first, then the bounded read (which also refuses a file
// that grows past the bound meanwhile), then UTF-8.
std::expected<std::string, std::string> read_profile_text(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::unexpected("profile text: " + ec.message());
    // Both ends are checked before anything is read: 0 bytes is refused, exactly
    // kMaxProfileTextBytes is accepted, one byte more is refused.
    if (size == 0 || size > kMaxProfileTextBytes) return std::unexpected("profile text: size out of bounds");
    auto text = files::read_file(path, kMaxProfileTextBytes);
    if (!text) return std::unexpected("profile text: " + text.error().message);
    // The size was taken earlier, so a file emptied between the two calls is caught here.
    if (text->empty()) return std::unexpected("profile text: empty");
    if (!utf::is_valid_utf8(*text)) return std::unexpected("profile text: not UTF-8");
    return std::move(*text);
}

AppStateError storage(std::string detail) { return AppStateError{AppStateError::Kind::Storage, std::move(detail)}; }

// The summary of a committed generation, checked against the node count the commit recorded: either the servers
// shown, or every proxy of a known protocol (information entries included).
std::expected<SessionState, AppStateError> committed_session(const fs::path& profiles) {
    // False: a generation name in the metadata that differs from the pointer's is not refused
    // here. The node count below is what ties metadata and text together.
    auto committed = read_committed_generation(profiles, false);
    if (!committed) return std::unexpected(storage(committed.error()));
    const ProfileMetadata& metadata = committed->metadata;
    auto parsed = profile::parse_profile(committed->text, std::nullopt, metadata.profile_name);
    if (!parsed) return std::unexpected(storage("profile text: " + parsed.error().describe()));
    auto summary = std::make_shared<const ProfileSummary>(summarize_profile(*parsed, metadata.profile_name));
    std::uint64_t known = 0;
    for (const profile::ProxyEntry& proxy : parsed->proxies) known += proxy.protocol.recognised() ? 1 : 0;
    // Either count is accepted. If 10 proxies have a recognised protocol and the summary counts 8,
    // a recorded 8 or 10 passes and 9 is an error.
    if (metadata.node_count != summary->node_count && metadata.node_count != known) {
        return std::unexpected(storage("metadata: node count does not match the profile"));
    }
    return SessionState{AccountOnlyMetadata{metadata.display_name, metadata.profile_name, metadata.usage},
                        std::move(summary)};
}

}  // namespace

bool file_exists(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A status error and a missing file both give false; the error_code overload reports failures
    // through `ec` instead of throwing.
    return !ec && fs::exists(status);
}

std::expected<CommittedGeneration, std::string> read_committed_generation(const fs::path& profiles,
                                                                          bool metadata_must_match) {
    auto pointer = files::read_json_file<CurrentPointer>(detail::child(profiles, kCurrentPointerFile));
    if (!pointer) return std::unexpected("pointer: " + pointer.error().message);
    // The name becomes part of a path: nothing but letters, digits and "-" may choose it.
    if (!is_valid_generation_id(pointer->generation)) return std::unexpected("pointer: invalid generation");
    const fs::path generation = detail::child(detail::child(profiles, kGenerationsFolder), pointer->generation);

    auto metadata = files::read_json_file<ProfileMetadata>(detail::child(generation, kMetadataFile));
    if (!metadata) return std::unexpected("metadata: " + metadata.error().message);
    // Catches metadata that belongs to another generation than the folder it lies in, when the
    // caller asks for it.
    if (metadata_must_match && metadata->generation != pointer->generation) {
        return std::unexpected("metadata: another generation");
    }
    auto text = read_profile_text(detail::child(generation, kProfileTextFile));
    if (!text) return std::unexpected(std::move(text.error()));
    return CommittedGeneration{std::move(*metadata), std::move(*text)};
}

std::expected<SessionState, AppStateError> load_session_state(const fs::path& profiles) {
    // The pointer takes precedence over the account-only record. If its generation does not load,
    // the error is returned and the record is not tried.
    if (file_exists(detail::child(profiles, kCurrentPointerFile))) return committed_session(profiles);
    const fs::path account_only = detail::child(profiles, kAccountOnlyFile);
    if (!file_exists(account_only)) return SessionState{};
    auto record = files::read_json_file<AccountOnlyMetadata>(account_only);
    if (!record) return std::unexpected(storage("account-only record: " + record.error().message));
    // The null summary marks an account without a profile.
    return SessionState{std::move(*record), nullptr};
}

}  // namespace corvent::login::detail
