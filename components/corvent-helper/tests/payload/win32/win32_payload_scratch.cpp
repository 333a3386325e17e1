// The machine's payload files in a scratch folder under the temporary folder,
// for the file seam's contract.
#include <windows.h>

#include "../payload_scratch.hpp"
#include "corvent/base/file_tree.hpp"
#include "corvent/base/uuid.hpp"
#include "corvent/base/win32_handle.hpp"

namespace corvent::helper {
namespace {

// Backs the ScratchFiles interface with real Win32 calls, so the files under test, taken from
// system_payload_files, meet the system's own sharing rules. The remaining methods act as another
// program would: they write, delete, rename or hold files through separate calls and report
// failure as false or null. Each object makes its own folder when constructed and removes it when
// destroyed.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool running_under_wine() {
    // Wine's ntdll exports this function and the one of Windows does not.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class Win32Scratch final : public ScratchFiles {
public:
    Win32Scratch() : root_(std::filesystem::temp_directory_path() / ("corvent-payload-" + uuid::new_v4())) {
        std::filesystem::create_directories(root_);
    }
    ~Win32Scratch() override {
        (void)corvent::files::remove_tree(root_);
    }

    PayloadFiles& files() override { return system_payload_files(); }
    std::filesystem::path root() const override { return root_; }

    bool write(const std::filesystem::path& path, const std::string& bytes) override {
        // Shares everything, so when this open is refused the cause is another handle's share mode
        // and not this one's. CREATE_ALWAYS empties a file that already exists.
        win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        // A short write counts as a failure.
        return file && ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }
    bool make_folder(const std::filesystem::path& path) override { return ::CreateDirectoryW(path.c_str(), nullptr); }
    bool remove(const std::filesystem::path& path) override { return ::DeleteFileW(path.c_str()); }
    bool rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // Without flags the move fails if the target exists, and it does not fall back to copying
        // across volumes.
        return ::MoveFileExW(from.c_str(), to.c_str(), 0);
    }
    std::shared_ptr<void> hold_for_writing(const std::filesystem::path& path) override {
        // The shared pointer to void still remembers how to destroy a UniqueHandle, so the file is
        // closed when the last copy goes.
        auto file = std::make_shared<win32::UniqueHandle>(
            ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return *file ? file : nullptr;
    }
    bool put_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) override {
        // Wine makes host links that Windows calls do not see as reparse
        // points; there only the in-memory files stand for links.
        if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                   SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
            return false;
        }
        // Reads the attributes of the link itself, not of its target.
        const DWORD attributes = ::GetFileAttributesW(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    bool folder_holds_enforced() const override { return !running_under_wine(); }

private:
    std::filesystem::path root_;
};

}  // namespace

std::unique_ptr<ScratchFiles> make_win32_scratch() { return std::make_unique<Win32Scratch>(); }
}  // namespace corvent::helper
