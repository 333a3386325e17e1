// The system's files for the UI bundles. Every path goes to Win32 in its
// extended-length form ("\\?\C:\..." or "\\?\UNC\server\share\..."): long
// paths work, and names such as "nul", "com1.js" or a trailing dot are plain
// file names, never devices or aliases.
#include <windows.h>

#include <algorithm>

#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/bundle/bundle_files.hpp"

namespace corvent::bundle {
namespace {

namespace fs = std::filesystem;
using win32::UniqueHandle;

// Largest single ReadFile or WriteFile request, 1 MiB. Capping each request also keeps the casts
// from size_t to DWORD from cutting off high bits.
constexpr DWORD kChunk = 1u << 20;
// Limit on the recursion of remove_entry(); a deeper tree makes the removal fail instead of using
// up the stack.
constexpr int kMaxDepth = 256;

// Both codes count as missing: Windows reports the first when the last component is absent and the
// second when a parent folder is. Callers use the flag to tell absence from a real error.
FileError failure(const char* call, DWORD code) {
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return FileError{missing, os_error_from_code(code, call)};
}

// Call it directly after the failing function, because another Win32 call in between may overwrite
// the thread's last error.
FileError last_failure(const char* call) { return failure(call, GetLastError()); }

bool is_dot_component(std::wstring_view part) { return part == L"." || part == L".."; }

// The extended-length form of an absolute path, or empty for a relative one
// or one with "." or ".." components (the prefix would take them literally).
std::wstring extended(const fs::path& path) {
    std::wstring text = path.wstring();
    // The prefix turns off Windows' own path normalisation, so forward slashes would no longer
    // work as separators.
    std::replace(text.begin(), text.end(), L'/', L'\\');
    std::wstring result;
    std::size_t rest = 0;
    // This test has to come before the UNC one, since a prefixed path also begins with two
    // backslashes and would otherwise get a second prefix.
    if (text.starts_with(LR"(\\?\)")) {
        result = LR"(\\?\)";
        rest = 4;
    } else if (text.starts_with(LR"(\\)")) {
        result = LR"(\\?\UNC\)";
        rest = 2;
    } else if (text.size() >= 3 && text[1] == L':' && text[2] == L'\\') {
        result = LR"(\\?\)";
    } else {
        return {};
    }
    // Copy component by component: doubled separators collapse, a trailing
    // one goes.
    std::size_t start = rest;
    bool first = true;
    // "C:/a//b/" gives the parts "C:", "a", "", "b" and ""; the empty ones are skipped and the
    // result is "\\?\C:\a\b". The loop runs while start equals the size, and ends once end + 1 has
    // moved past it.
    while (start <= text.size()) {
        std::size_t end = text.find(L'\\', start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring_view part(text.data() + start, end - start);
        if (!part.empty()) {
            if (is_dot_component(part)) return {};
            if (!first) result += L'\\';
            result += part;
            first = false;
        }
        start = end + 1;
    }
    // "C:" alone needs its separator to name the drive's root.
    if (result.size() == 6 && result[5] == L':') result += L'\\';
    return result;
}

// Every path from a caller passes through here before it reaches the file system. One that
// extended() refuses fails with ERROR_INVALID_NAME, which does not count as missing.
FileResult<std::wstring> win32_path(const fs::path& path) {
    auto text = extended(path);
    if (text.empty()) return std::unexpected(failure("GetFullPathNameW", ERROR_INVALID_NAME));
    return text;
}

EntryInfo entry_info(DWORD attributes, DWORD size_high, DWORD size_low) {
    // The reparse test comes first because a junction or directory link also carries the directory
    // attribute, and would otherwise be taken for a real folder and walked into.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return {EntryType::Link, 0};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {EntryType::Directory, 0};
    if (attributes & FILE_ATTRIBUTE_DEVICE) return {EntryType::Other, 0};
    // The size arrives in two 32-bit halves: high 1 and low 5 make 4294967301. The cast comes
    // before the shift because shifting a 32-bit value by 32 is undefined.
    return {EntryType::File, (static_cast<std::uint64_t>(size_high) << 32) | size_low};
}

class Reader final : public FileReader {
public:
    Reader(UniqueHandle handle, std::uint64_t size) : handle_(std::move(handle)), size_(size) {}
    std::uint64_t size() const override { return size_; }

    // Reads until the span is full or the file ends, so a result shorter than the span means end
    // of file. A 2.5 MiB request takes reads of 1, 1 and 0.5 MiB. An empty span returns 0 without
    // touching the file.
    FileResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into) override {
        std::size_t total = 0;
        while (total < into.size()) {
            // The OVERLAPPED structure carries the position for each read, so the result does not
            // depend on where an earlier read left the file pointer. The 64-bit position is split
            // into low and high halves.
            OVERLAPPED at{};
            const std::uint64_t position = offset + total;
            at.Offset = static_cast<DWORD>(position);
            at.OffsetHigh = static_cast<DWORD>(position >> 32);
            const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size() - total, kChunk));
            DWORD got = 0;
            if (!ReadFile(handle_.get(), into.data() + total, wanted, &got, &at)) {
                const DWORD code = GetLastError();
                // With an explicit offset, a read that starts at or past the end fails with this
                // code instead of succeeding with zero bytes. It is a normal end, so the bytes
                // gathered so far are returned.
                if (code == ERROR_HANDLE_EOF) break;
                return std::unexpected(failure("ReadFile", code));
            }
            if (got == 0) break;
            total += got;
        }
        return total;
    }

private:
    UniqueHandle handle_;
    std::uint64_t size_;
};

class Writer final : public FileWriter {
public:
    explicit Writer(UniqueHandle handle) : handle_(std::move(handle)) {}

    FileResult<void> write(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChunk));
            DWORD put = 0;
            if (!WriteFile(handle_.get(), bytes.data(), wanted, &put, nullptr)) {
                return std::unexpected(last_failure("WriteFile"));
            }
            // WriteFile may take fewer bytes than asked; the span moves on by what was really
            // written, and the loop sends the rest.
            bytes = bytes.subspan(put);
        }
        return {};
    }

    FileResult<void> finish() override {
        // The flush comes before the close so that the data has left the system cache when success
        // is reported; callers rename the file or folder right after.
        if (!FlushFileBuffers(handle_.get())) return std::unexpected(last_failure("FlushFileBuffers"));
        // The handle is released from its owner first, so that it is closed once, here, where the
        // result can still be reported. The writer cannot be used after this.
        if (!CloseHandle(handle_.release())) return std::unexpected(last_failure("CloseHandle"));
        return {};
    }

private:
    UniqueHandle handle_;
};

FileResult<void> remove_entry(const std::wstring& path, int depth);

// Empties a folder without removing it. Child paths are collected before the first deletion, so
// the listing is not disturbed by its own removals. The search handle closes on return, before
// remove_entry() removes the folder itself.
FileResult<void> remove_children(const std::wstring& folder, int depth) {
    WIN32_FIND_DATAW found{};
    const HANDLE first =
        FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (first == INVALID_HANDLE_VALUE) return std::unexpected(last_failure("FindFirstFileExW"));
    // FindClose, not CloseHandle, ends a search.
    struct SearchCloser {
        HANDLE h;
        ~SearchCloser() { FindClose(h); }
    } closer{first};
    std::vector<std::wstring> children;
    do {
        const std::wstring_view name(found.cFileName);
        if (!is_dot_component(name)) children.emplace_back(folder + L"\\" + found.cFileName);
    } while (FindNextFileW(first, &found));
    // FindNextFileW returns false both at the end and on an error; only the code tells them apart.
    // A listing cut short must fail here, or the folder would be taken as emptied.
    if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) {
        return std::unexpected(failure("FindNextFileW", code));
    }
    for (const auto& child : children) {
        if (auto removed = remove_entry(child, depth + 1); !removed) return removed;
    }
    return {};
}

// Removes a file, link or whole folder, calling remove_children() for real folders, which calls
// back with depth + 1. An entry that is already gone counts as removed, so callers need not check
// for it first.
FileResult<void> remove_entry(const std::wstring& path, int depth) {
    if (depth > kMaxDepth) return std::unexpected(failure("RemoveDirectoryW", ERROR_CANT_RESOLVE_FILENAME));
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const auto error = last_failure("GetFileAttributesW");
        if (error.not_found) return {};
        return std::unexpected(error);
    }
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A directory link is not entered: its own entry goes with RemoveDirectoryW, while the
    // contents of the folder it points to stay untouched.
    if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (auto emptied = remove_children(path, depth); !emptied) return emptied;
    }
    // Windows refuses to delete a read-only entry. The result is not checked because the removal
    // below fails and reports the error if the attribute is still in the way.
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const bool removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed) {
        const auto error = last_failure(folder ? "RemoveDirectoryW" : "DeleteFileW");
        // Something else may have deleted the entry since its attributes were read; the goal is
        // reached either way.
        if (!error.not_found) return std::unexpected(error);
    }
    return {};
}

// Where the components below the volume begin: after "\\?\C:\" or after
// "\\?\UNC\server\share\".
std::size_t first_component(const std::wstring& path) {
    if (path.starts_with(LR"(\\?\UNC\)")) {
        // The prefix is 8 characters long. For "\\?\UNC\srv\pub\a" the server ends at 11 and the
        // share at 15, so the result is 16, the index of "a". Server and share are skipped because
        // they cannot be created as folders.
        const auto server_end = path.find(L'\\', 8);
        if (server_end == std::wstring::npos) return path.size();
        const auto share_end = path.find(L'\\', server_end + 1);
        return share_end == std::wstring::npos ? path.size() : share_end + 1;
    }
    return 7;
}

class SystemBundleFiles final : public BundleFiles {
public:
    FileResult<EntryInfo> inspect(const fs::path& path) override {
        auto target = win32_path(path);
        if (!target) return std::unexpected(target.error());
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(target->c_str(), GetFileExInfoStandard, &data)) {
            return std::unexpected(last_failure("GetFileAttributesExW"));
        }
        return entry_info(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
    }

    FileResult<std::unique_ptr<FileReader>> open_read(const fs::path& path) override {
        auto target = win32_path(path);
        if (!target) return std::unexpected(target.error());
        // The flags open a link itself instead of its target, and let a directory be opened at
        // all, so the type check below can refuse both. Sharing allows other readers, but no
        // writer or deletion while the handle is open.
        UniqueHandle handle(CreateFileW(target->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!handle) return std::unexpected(last_failure("CreateFileW"));
        // Type and size are taken from the open handle, not the path, so they describe the very
        // file that will be read even if the name is reused in the meantime.
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle.get(), &info)) {
            return std::unexpected(last_failure("GetFileInformationByHandle"));
        }
        const auto entry = entry_info(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow);
        if (entry.type != EntryType::File) return std::unexpected(failure("CreateFileW", ERROR_CANT_ACCESS_FILE));
        return std::make_unique<Reader>(std::move(handle), entry.size);
    }

    FileResult<std::unique_ptr<FileWriter>> create_file(const fs::path& path) override {
        auto target = win32_path(path);
        if (!target) return std::unexpected(target.error());
        // CREATE_ALWAYS empties an existing file, and share mode 0 keeps others from opening it
        // until the writer closes. The parent folder must already exist.
        UniqueHandle handle(CreateFileW(target->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) return std::unexpected(last_failure("CreateFileW"));
        return std::make_unique<Writer>(std::move(handle));
    }

    FileResult<void> create_directories(const fs::path& path) override {
        auto target = win32_path(path);
        if (!target) return std::unexpected(target.error());
        std::size_t at = first_component(*target);
        // Creates one level at a time, top down: for "\\?\C:\a\b" first "\\?\C:\a", then the full
        // path. Levels made before a failure are left in place.
        while (at <= target->size()) {
            std::size_t end = target->find(L'\\', at);
            if (end == std::wstring::npos) end = target->size();
            const std::wstring prefix = target->substr(0, end);
            if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
                // Saved at once, because GetFileAttributesW below may overwrite the last error.
                const DWORD code = GetLastError();
                const DWORD attributes = GetFileAttributesW(prefix.c_str());
                const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                    !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
                // An existing level is accepted only if it is a real folder. A file or a link with
                // that name gives ERROR_DIRECTORY, so the bundle tree is not built through a link.
                if (code != ERROR_ALREADY_EXISTS || !folder) {
                    return std::unexpected(failure("CreateDirectoryW", code == ERROR_ALREADY_EXISTS && !folder
                                                                           ? ERROR_DIRECTORY
                                                                           : code));
                }
            }
            at = end + 1;
        }
        return {};
    }

    // Returns the bare names of files and folders alike, in whatever order the file system gives
    // them, without "." and "..".
    FileResult<std::vector<std::string>> list_names(const fs::path& folder) override {
        auto target = win32_path(folder);
        if (!target) return std::unexpected(target.error());
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileExW((*target + L"\\*").c_str(), FindExInfoBasic, &found,
                                               FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) return std::unexpected(last_failure("FindFirstFileExW"));
        struct SearchCloser {
            HANDLE h;
            ~SearchCloser() { FindClose(h); }
        } closer{search};
        std::vector<std::string> names;
        do {
            const std::wstring_view name(found.cFileName);
            if (!is_dot_component(name)) {
                // wchar_t is 16 bits wide on Windows, so the name can be viewed as UTF-16 for the
                // conversion.
                names.push_back(utf::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()),
                                                                  name.size())));
            }
        } while (FindNextFileW(search, &found));
        if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) {
            return std::unexpected(failure("FindNextFileW", code));
        }
        return names;
    }

    // Fails if the target exists, so a caller that replaces a folder has to remove the old one
    // first.
    FileResult<void> rename(const fs::path& from, const fs::path& to) override {
        return move(from, to, MOVEFILE_WRITE_THROUGH);
    }

    // Takes the place of an existing file in one call. MOVEFILE_REPLACE_EXISTING does not work on
    // an existing directory, so this is for files.
    FileResult<void> replace(const fs::path& from, const fs::path& to) override {
        return move(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }

    FileResult<void> remove_tree(const fs::path& path) override {
        auto target = win32_path(path);
        if (!target) return std::unexpected(target.error());
        return remove_entry(*target, 0);
    }

private:
    static FileResult<void> move(const fs::path& from, const fs::path& to, DWORD flags) {
        auto source = win32_path(from);
        if (!source) return std::unexpected(source.error());
        auto target = win32_path(to);
        if (!target) return std::unexpected(target.error());
        // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a
        // slow copy. The write-through flag set by both callers makes the call wait until the move
        // is on disk.
        if (!MoveFileExW(source->c_str(), target->c_str(), flags)) return std::unexpected(last_failure("MoveFileExW"));
        return {};
    }
};

}  // namespace

// One shared object, built on the first call; it has no data members, so callers share no state
// through it.
BundleFiles& system_bundle_files() {
    static SystemBundleFiles files;
    return files;
}

}  // namespace corvent::bundle
