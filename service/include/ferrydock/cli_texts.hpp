#pragma once
// The fixed texts the program prints, in one place.
#include <string_view>

namespace ferrydock::texts {

inline constexpr std::string_view kProgramDataUnavailable = "ProgramData is not available";
inline constexpr std::string_view kServerStopped = "server stopped with an error: ";
inline constexpr std::string_view kInstalled = "installed";
inline constexpr std::string_view kNotInstalled = "not-installed";
inline constexpr std::string_view kStatePrefix = "state=";
inline constexpr std::string_view kStartedPrefix = "started state=";
inline constexpr std::string_view kReleasedPrefix = "released state=";
inline constexpr std::string_view kStartFailed = "start failed: ";
inline constexpr std::string_view kReleaseFailed = "release failed: ";
inline constexpr std::string_view kCannotReadProfile = "cannot read the profile file";
// The refusals of "install", "reinstall" and "uninstall" are the helper
// component's `InstallError::display()`.

}  // namespace ferrydock::texts
