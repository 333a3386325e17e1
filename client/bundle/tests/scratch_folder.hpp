#pragma once
// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test ends. Windows only.
#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <string>

#include "corvent/base/uuid.hpp"
#include "corvent/bundle/bundle_files.hpp"

namespace corvent::bundle {

class ScratchFolder {
public:
    ScratchFolder() {
        wchar_t temp[MAX_PATH + 1]{};
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        path_ = std::filesystem::path(std::wstring(temp, length)) / ("bundle-test-" + uuid::new_v4());
        (void)system_bundle_files().create_directories(path_);
    }
    ~ScratchFolder() { (void)system_bundle_files().remove_tree(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace corvent::bundle
#else
namespace corvent::bundle {
class ScratchFolder {};  // the system's files are tested on Windows only
}
#endif
