#pragma once
// Reading the profile store's files as the account state does: the committed generation (checked every time it is
// read) and the session record the client starts with.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "corvent/login/app_state.hpp"

namespace corvent::login::detail {

// The pointer (its generation 1 to 64 ASCII letters, digits or "-"), the generation's metadata (naming the same
// generation when `metadata_must_match`) and its profile text (1 byte to kMaxProfileTextBytes of UTF-8). The
// error says which step failed, for start-up's report; the reads pass on only kUnreadableCommittedProfile.
struct CommittedGeneration {
    ProfileMetadata metadata;
    std::string text;
};
std::expected<CommittedGeneration, std::string> read_committed_generation(const std::filesystem::path& profiles,
                                                                          bool metadata_must_match);

// Whether the file's attributes can be read.
bool file_exists(const std::filesystem::path& path);

// The session record of the files found at start-up: the committed generation's account and summary, else the
// account-only record, else nobody. A file that exists but cannot be read is an error.
std::expected<SessionState, AppStateError> load_session_state(const std::filesystem::path& profiles);

}  // namespace corvent::login::detail
