#include <windows.h>

#include <algorithm>

#include "corvent/base/win32_handle.hpp"
#include "corvent/tun/journal_files.hpp"

namespace corvent::tun {
namespace {

class Win32JournalFiles final : public JournalFiles {
public:
    std::expected<std::string, FileReadError> read(const std::filesystem::path& path) override {
        win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return fail_read();
        std::string content;
        char buffer[16384];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return fail_read();
            if (got == 0) break;
            content.append(buffer, got);
        }
        return content;
    }

    bool exists(const std::filesystem::path& path) override {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    std::expected<void, CreateFileError> create_new(const std::filesystem::path& path, std::string_view bytes) override {
        win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return std::unexpected(CreateFileError{false, last_os_error()});
        const auto failed = [] { return std::unexpected(CreateFileError{true, last_os_error()}); };
        while (!bytes.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return failed();
            bytes.remove_prefix(written);
        }
        if (!FlushFileBuffers(file.get())) return failed();
        if (!CloseHandle(file.release())) return failed();
        return {};
    }

    std::expected<void, OsError> replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::unexpected(last_os_error());
        return {};
    }

    std::expected<void, OsError> remove(const std::filesystem::path& path) override {
        if (!DeleteFileW(path.c_str())) return std::unexpected(last_os_error());
        return {};
    }

private:
    static std::unexpected<FileReadError> fail_read() {
        const DWORD code = GetLastError();
        const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        return std::unexpected(FileReadError{missing, os_error_from_code(code)});
    }
};

}  // namespace

JournalFiles& system_journal_files() {
    static Win32JournalFiles files;
    return files;
}

}  // namespace corvent::tun
