// The extended protocol list of the bundled core, read from its manifest.
#include "corvent/auth/core_types.hpp"

#include "corvent/auth/panel_auth_client.hpp"
#include "corvent/base/file_io.hpp"
#include "corvent/base/json.hpp"

namespace corvent::auth {
namespace {

// Upper bound in bytes handed to the read, 65536, so that the manifest is not loaded without a
// limit.
constexpr std::uint64_t kManifestLimit = 64 * 1024;
constexpr std::string_view kExtendedBuildMark = "-sorbine.";
constexpr std::string_view kExtendedCoreTypes = "hy3,fless,fraw,fraw-media";

}  // namespace

// The manifest is looked up at a fixed place below the folder. A failed read, text that is not
// strict JSON, a top level that is no object, or a version that is absent or not a string all give
// none.
std::optional<std::string> core_types_header_value(const std::filesystem::path& resource_folder) {
    const auto text = files::read_file(resource_folder / "resources" / "mihomo" / "manifest.json", kManifestLimit);
    if (!text) return std::nullopt;
    const auto manifest = json::parse_strict(*text);
    if (!manifest || !manifest->is_object()) return std::nullopt;
    const json::Json* version = json::find_member(*manifest, "version");
    if (!version || !version->is_string()) return std::nullopt;
    // The mark may stand anywhere in the version but includes its closing dot: "1.4.0-sorbine.2"
    // yields the list, "1.4.0-sorbine" yields none.
    if (version->get_ref<const std::string&>().find(kExtendedBuildMark) == std::string::npos) return std::nullopt;
    return std::string(kExtendedCoreTypes);
}

std::optional<std::string> PanelAuthClient::core_types_header_value() const {
    // With an empty folder the path would become relative and the lookup would depend on the
    // working directory.
    if (resource_folder_.empty()) return std::nullopt;
    return auth::core_types_header_value(resource_folder_);
}

}  // namespace corvent::auth
