/*
 * Carries out the guard's file operations on the real disk, on Windows and on POSIX systems.
 * Failures from std::filesystem, errno and the Win32 API are turned into one error form that holds
 * a "not found" flag beside the system's code and text. Callers depend on that flag: the guard
 * takes a missing pending file as a withdrawn update, but not one that merely could not be read.
 * The object has no state of its own, so one shared instance serves every caller.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "corvent/base/file_io.hpp"
#include "corvent/base/file_tree.hpp"
#include "corvent/update_guard/guard_files.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvent::update_guard {
namespace {

namespace fs = std::filesystem;

// Takes a raw system code, whose numbering differs by platform. ENOTDIR counts as missing because
// nothing can exist below a path component that is a file.
bool is_not_found(std::uint32_t code) {
#ifdef _WIN32
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
#else
    return code == ENOENT || code == ENOTDIR;
#endif
}

GuardFileError error_of(const std::error_code& code, std::string_view call) {
    // The portable comparison catches codes whose category maps to "no such file"; the raw test
    // adds those it may not cover, such as ENOTDIR.
    const bool missing = code == std::errc::no_such_file_or_directory ||
                         is_not_found(static_cast<std::uint32_t>(code.value()));
    return {missing, OsError{static_cast<std::uint32_t>(code.value()), code.message(), std::string(call)}};
}

GuardFileError errno_error(std::string_view call) {
    // Saved first, since later library calls may overwrite errno.
    const int code = errno;
    return error_of(std::error_code(code, std::generic_category()), call);
}

// Covers Windows reparse points such as junctions, which is_symlink may not report. A path whose
// attributes cannot be read counts as no reparse point.
bool is_reparse_point([[maybe_unused]] const fs::path& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    return false;
#endif
}

GuardEntryType type_of(const fs::file_status& status, const fs::path& path) {
    // The link test must come first: a junction could otherwise pass as a plain directory, and a
    // walk of the tree would leave it through the link.
    if (fs::is_symlink(status) || is_reparse_point(path)) return GuardEntryType::Link;
    if (fs::is_directory(status)) return GuardEntryType::Directory;
    if (fs::is_regular_file(status)) return GuardEntryType::File;
    return GuardEntryType::Other;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::FILE* open_for_writing(const fs::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

class SystemGuardFiles final : public GuardFiles {
public:
    GuardFileResult<GuardEntryType> inspect(const fs::path& path) override {
        std::error_code code;
        const auto status = fs::symlink_status(path, code);
        if (code) return std::unexpected(error_of(code, "symlink_status"));
        // Some libraries report a missing path through the status and leave the error code clear,
        // so both ways lead to the same "not found" result.
        if (!fs::exists(status)) {
            return std::unexpected(error_of(std::make_error_code(std::errc::no_such_file_or_directory), "inspect"));
        }
        return type_of(status, path);
    }

    GuardFileResult<std::string> read_file(const fs::path& path, std::uintmax_t limit) override {
        auto text = files::read_file(path, limit);
        if (!text) return std::unexpected(GuardFileError{is_not_found(text.error().code), text.error()});
        return std::move(*text);
    }

    // Replaces the whole content, because mode "wb" truncates an existing file. Empty input skips
    // fwrite and leaves an empty file.
    GuardFileResult<void> write_file(const fs::path& path, std::string_view bytes) override {
        std::unique_ptr<std::FILE, FileCloser> file(open_for_writing(path));
        if (!file) return std::unexpected(errno_error("fopen"));
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
            return std::unexpected(errno_error("fwrite"));
        }
        // Buffered bytes may reach the disk only at fclose, so its result decides success.
        // release() gives up ownership first; otherwise the deleter would close the file a second
        // time.
        if (std::fclose(file.release()) != 0) return std::unexpected(errno_error("fclose"));
        return {};
    }

    GuardFileResult<void> remove_file(const fs::path& path) override {
        std::error_code code;
        if (fs::remove(path, code)) return {};
        // fs::remove returns false without an error when nothing was there; callers get that as
        // "not found" instead of success.
        if (!code) code = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::unexpected(error_of(code, "remove"));
    }

    GuardFileResult<void> create_directories(const fs::path& path) override {
        std::error_code code;
        fs::create_directories(path, code);
        if (code) return std::unexpected(error_of(code, "create_directories"));
        return {};
    }

    GuardFileResult<std::vector<GuardEntry>> list(const fs::path& folder) override {
        std::error_code code;
        std::vector<GuardEntry> entries;
        // A failure to open the folder, advance or read an entry's status ends the loop with the
        // code set, and the entries gathered so far are then dropped. The caller gets a full list
        // or an error.
        for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
            const auto status = it->symlink_status(code);
            if (code) break;
            // u8string() yields char8_t text in C++20, so the UTF-8 bytes are copied one by one
            // into a std::string.
            const auto name = it->path().filename().u8string();
            entries.push_back({std::string(name.begin(), name.end()), type_of(status, it->path())});
        }
        if (code) return std::unexpected(error_of(code, "directory_iterator"));
        return entries;
    }

    GuardFileResult<void> copy_file(const fs::path& from, const fs::path& to) override {
#ifdef _WIN32
        // MinGW's std::filesystem::copy_file refuses to replace a file.
        if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
            // The error must be fetched before another system call can replace it.
            const auto error = last_os_error("CopyFileW");
            return std::unexpected(GuardFileError{is_not_found(error.code), error});
        }
        return {};
#else
        std::error_code code;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, code);
        if (code) return std::unexpected(error_of(code, "copy_file"));
        return {};
#endif
    }

    GuardFileResult<void> remove_tree(const fs::path& path) override {
        if (files::remove_tree(path)) return {};
        // files::remove_tree tells just success or failure here, so the error carries code 0 and
        // never claims "not found".
        return std::unexpected(GuardFileError{false, OsError{0, "entries were left in place", "remove_tree"}});
    }
};

}  // namespace

GuardFiles& system_guard_files() {
    static SystemGuardFiles files;
    return files;
}

}  // namespace corvent::update_guard
