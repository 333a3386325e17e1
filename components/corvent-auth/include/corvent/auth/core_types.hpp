#pragma once
// Which proxy protocols the bundled core speaks beyond the common set, as the subscription download announces
// them to the panel, and the folder the running program was started from.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvent::auth {

inline constexpr std::string_view kCoreTypesHeader = "X-Sorbine-Core-Types";

// The header value for the core described by "resources/mihomo/manifest.json" under `resource_folder`: the
// extended protocol list when the manifest's "version" names an extended build, none otherwise (and when the
// manifest cannot be read or is not a JSON object with a string "version"). Read afresh on every call.
std::optional<std::string> core_types_header_value(const std::filesystem::path& resource_folder);

// The folder holding the running executable; empty when the system does not say.
std::filesystem::path executable_folder();

}  // namespace corvent::auth
