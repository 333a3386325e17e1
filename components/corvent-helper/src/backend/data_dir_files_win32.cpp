// The data folder's files on the machine, over the payload's file seam: links
// are deleted, never followed, and the run folder gets the private access list.
#include "corvent/helper/backend_seams.hpp"
#include "corvent/helper/payload_copy.hpp"
#include "corvent/helper/payload_files.hpp"

namespace corvent::helper {
namespace {

class Win32DataDirFiles final : public DataDirFiles {
public:
    bool exists(const std::filesystem::path& path) override {
        return files().entry_kind(path) != EntryKind::Missing;
    }

    void remove_all(const std::filesystem::path& path) override { (void)remove_tree(files(), path); }

    std::expected<void, OsError> create_private_dir(const std::filesystem::path& path) override {
        return files().create_folder(path, kPrivateFolderSddl);
    }

    std::expected<void, OsError> copy_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to) override {
        auto copied = copy_file_limited(files(), from, to, kPayloadFileMaxBytes);
        if (!copied) {
            return std::unexpected(copied.error().os.value_or(
                OsError{0, "the source is a folder, a link or larger than a payload file may be", "copy_file_limited"}));
        }
        return {};
    }

private:
    static PayloadFiles& files() { return system_payload_files(); }
};

}  // namespace

DataDirFiles& system_data_dir_files() {
    static Win32DataDirFiles files;
    return files;
}

}  // namespace corvent::helper
