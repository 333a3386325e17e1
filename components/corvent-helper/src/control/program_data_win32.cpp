#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include "corvent/base/unique_resource.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/helper/identity.hpp"

namespace corvent::helper {
namespace {

// The text SHGetKnownFolderPath allocates, even when it fails.
struct CoTaskTextTraits {
    using Value = wchar_t*;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    static void close(Value v) noexcept { CoTaskMemFree(v); }
};

}  // namespace

std::expected<std::filesystem::path, ProgramDataError> program_data_dir() {
    UniqueResource<CoTaskTextTraits> folder;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, folder.put()))) {
        return program_data_dir_from(std::nullopt);
    }
    return program_data_dir_from(utf::from_wide(folder.get()));
}

}  // namespace corvent::helper
