#pragma once
// Who may open the helper pipe, as security-descriptor text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvent::helper {

// The user's access to the pipe: read and write of a file (0x12019f) without
// FILE_CREATE_PIPE_INSTANCE (0x4), so the user can talk to the service but
// never put up an instance of its own.
inline constexpr std::uint32_t kPipeUserAccess = 0x12019b;

// "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)(A;;0x12019b;;;<sid>)": a protected
// DACL with full access for LocalSystem, Administrators and the owner, and
// `kPipeUserAccess` for the one user. nullopt unless the SID is plain, so no
// text can be smuggled into the descriptor.
std::optional<std::string> pipe_dacl_text(std::string_view user_sid);

}  // namespace corvent::helper
