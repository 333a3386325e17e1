#pragma once
// A scratch folder for the file seam's contract test, and the steps another
// program takes on the files in it.
#include <filesystem>
#include <memory>
#include <string>

#include "corvent/helper/payload_files.hpp"

namespace corvent::helper {

// The seam over an empty scratch folder `root`, removed afterwards, and the
// steps another program takes on the files there.
class ScratchFiles {
public:
    virtual ~ScratchFiles() = default;
    virtual PayloadFiles& files() = 0;
    virtual std::filesystem::path root() const = 0;
    // Each answers whether the other program's step succeeded.
    virtual bool write(const std::filesystem::path& path, const std::string& bytes) = 0;
    virtual bool make_folder(const std::filesystem::path& path) = 0;
    virtual bool remove(const std::filesystem::path& path) = 0;
    virtual bool rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // An open for writing, held until the result goes away; null when refused.
    virtual std::shared_ptr<void> hold_for_writing(const std::filesystem::path& path) = 0;
    // A symbolic link to a folder; false where the machine cannot make one
    // that its programs see as a link.
    virtual bool put_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) = 0;
    // Whether a folder held open without shared deletion can be neither
    // renamed nor deleted, as on Windows; Wine does not check the sharing of
    // folders, and there only the in-memory files stand for it.
    virtual bool folder_holds_enforced() const = 0;
};

#ifdef _WIN32
// The machine's files over a fresh folder in the temporary folder.
std::unique_ptr<ScratchFiles> make_win32_scratch();
#endif

}  // namespace corvent::helper
