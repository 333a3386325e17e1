/*
 * Ties a helper client to its folders, with the helper's executable expected in a helper folder
 * beside core_dir.
 */
#include "corvent/client_runtime/helper_control.hpp"

namespace corvent::client_runtime {

HelperLink HelperLink::over(std::shared_ptr<HelperControl> client, const std::filesystem::path& core_dir) {
    HelperLink link;
    // For app/core this gives app/helper/ferrydock.exe; a trailing slash on core_dir would give
    // app/core/helper instead.
    link.helper_exe = core_dir.parent_path() / "helper" / "ferrydock.exe";
    link.core_dir = core_dir;
    link.client = std::move(client);
    return link;
}

}  // namespace corvent::client_runtime
