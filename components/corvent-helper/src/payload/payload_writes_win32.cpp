// The machine's payload files: inspecting, listing, creating, copying,
// writing, renaming, deleting and holding without ever following a link at
// the last part of a path. Every look at what a path is goes through a handle opened with
// FILE_FLAG_OPEN_REPARSE_POINT, so the answer is about the object that is
// then read or deleted.
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <string>

#include "corvent/base/durable_file.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "payload_writes_win32.hpp"

namespace corvent::helper::win32_files {
namespace {

using win32::UniqueHandle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The first flag opens a link instead of its target, the second lets folders be opened; together
// they fit whatever kind of entry the path names.
constexpr DWORD kOwnObject = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
constexpr DWORD kCopyBlock = 65536;

// Find handles need traits of their own: failure is INVALID_HANDLE_VALUE rather than null, and
// they must be closed with FindClose, not CloseHandle.
struct FindTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return INVALID_HANDLE_VALUE; }
    static bool valid(Value v) noexcept { return v != INVALID_HANDLE_VALUE; }
    static void close(Value v) noexcept { ::FindClose(v); }
};
using UniqueFind = UniqueResource<FindTraits>;

std::expected<UniqueHandle, OsError> open_own(const std::filesystem::path& path, DWORD access, DWORD share) {
    return open_existing(path, access, share, kOwnObject);
}

// The reparse bit is tested first because a link to a folder also carries the directory bit: 0x410
// has to give Link. In the other order remove_tree would walk into the link's target. Any reparse
// point counts as a link, not just symbolic links.
EntryKind kind_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder : EntryKind::File;
}

// Offers nothing to call: it just keeps the folder's handle open for as long as the object lives.
class Win32HeldFolder final : public HeldFolder {
public:
    explicit Win32HeldFolder(UniqueHandle handle) : handle_(std::move(handle)) {}

private:
    UniqueHandle handle_;
};

bool is_absent(const OsError& error) { return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND; }

// The source, opened as itself and shared for reading only, so nobody writes
// it while it is copied; refused when it is a folder or a reparse point.
std::expected<UniqueHandle, CopyError> open_copy_source(const std::filesystem::path& source) {
    // Sharing only reading also means that the open fails while somebody has the source open for
    // writing; that comes out as Io, not Missing.
    auto handle = open_own(source, GENERIC_READ, FILE_SHARE_READ);
    if (!handle) {
        const auto kind = is_absent(handle.error()) ? CopyError::Kind::Missing : CopyError::Kind::Io;
        return std::unexpected(CopyError{kind, std::move(handle.error())});
    }
    auto attributes = attributes_of(handle->get());
    if (!attributes) return std::unexpected(CopyError{CopyError::Kind::Missing, std::move(attributes.error())});
    // The refusal is decided here and not by the system, so there is no system error to pass on.
    if (kind_of(*attributes) != EntryKind::File) return std::unexpected(CopyError{CopyError::Kind::Refused, std::nullopt});
    return std::move(*handle);
}

// Copies up to limit + 1 bytes; more than `limit` is Refused.
std::expected<void, CopyError> copy_bytes(HANDLE from, HANDLE to, std::uint64_t limit) {
    std::string buffer(kCopyBlock, '\0');
    std::uint64_t copied = 0;
    for (;;) {
        // With a limit of 100000 the first read asks for 65536 bytes and the second for 34465, one
        // more than fits. Since `copied` is at most `limit` here, the count is never 0, and an
        // empty read can only mean the end of the file.
        const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(kCopyBlock, limit + 1 - copied));
        DWORD got = 0;
        if (!::ReadFile(from, buffer.data(), wanted, &got, nullptr)) {
            // The closing true says that the destination exists by now, so the caller knows there
            // is a partial file to remove.
            return std::unexpected(CopyError{CopyError::Kind::Io, last_os_error("ReadFile"), true});
        }
        if (got == 0) return {};
        DWORD written = 0;
        // A write of fewer bytes than were read counts as a failure too, as the copy would have a
        // gap.
        if (!::WriteFile(to, buffer.data(), got, &written, nullptr) || written != got) {
            return std::unexpected(CopyError{CopyError::Kind::Io, last_os_error("WriteFile"), true});
        }
        copied += got;
        // Tested after the write, so a refused copy leaves limit + 1 bytes in the destination for
        // the caller to remove.
        if (copied > limit) return std::unexpected(CopyError{CopyError::Kind::Refused, std::nullopt, true});
    }
}

}  // namespace

// OPEN_EXISTING never creates anything: a path that is not there is an error.
std::expected<UniqueHandle, OsError> open_existing(const std::filesystem::path& path, DWORD access, DWORD share,
                                                   DWORD flags) {
    UniqueHandle handle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle) return std::unexpected(last_os_error("CreateFileW"));
    return handle;
}

std::expected<DWORD, OsError> attributes_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(last_os_error("GetFileInformationByHandle"));
    return info.dwFileAttributes;
}

EntryKind entry_kind(const std::filesystem::path& path) {
    // Asking for attributes alone does not clash with other openers' sharing modes, so a file that
    // somebody holds exclusively is still seen.
    auto handle = open_own(path, FILE_READ_ATTRIBUTES, kShareAll);
    // Missing also stands for an entry that could not be opened. Creating a file after such an
    // answer still overwrites nothing, because copy_limited insists on a new file.
    if (!handle) return EntryKind::Missing;
    auto attributes = attributes_of(handle->get());
    return attributes ? kind_of(*attributes) : EntryKind::Missing;
}

std::expected<std::vector<std::filesystem::path>, OsError> list_folder(const std::filesystem::path& folder) {
    WIN32_FIND_DATAW found{};
    UniqueFind find(::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                       nullptr, 0));
    // An empty folder is no failure: it normally still yields "." and "..", and the result is an
    // empty list.
    if (!find) return std::unexpected(last_os_error("FindFirstFileExW"));
    std::vector<std::filesystem::path> names;
    do {
        const std::wstring_view name = found.cFileName;
        // Leaving these in would be fatal for remove_tree, which joins each name to the folder:
        // ".." would lead it up into the parent.
        if (name != L"." && name != L"..") names.emplace_back(name);
    } while (::FindNextFileW(find.get(), &found));
    // FindNextFileW returns false both at the end and on failure, and only the last error tells
    // them apart, so it is read before any other call. A listing cut short is an error, not a
    // shorter list.
    if (::GetLastError() != ERROR_NO_MORE_FILES) return std::unexpected(last_os_error("FindNextFileW"));
    return names;
}

// The access rights are given with the creation itself, so the folder never exists with other
// rights. Only the last part of the path is created: the parent must be there, and a folder that
// already exists is an error.
std::expected<void, OsError> create_folder(const std::filesystem::path& folder, std::string_view sddl) {
    const auto text = utf::to_wide(sddl);
    if (!text) return std::unexpected(os_error_from_code(ERROR_INVALID_PARAMETER, "MultiByteToWideChar"));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text->c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return std::unexpected(last_os_error("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
    }
    // The descriptor was allocated by the conversion and has to be freed by the caller. The owner
    // must outlive CreateDirectoryW, which still reads it through `attributes`.
    const win32::UniqueLocalMemory owner(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    if (!::CreateDirectoryW(folder.c_str(), &attributes)) return std::unexpected(last_os_error("CreateDirectoryW"));
    return {};
}

// The source is opened and checked before the destination is created, so a missing or refused
// source leaves no file behind.
std::expected<void, CopyError> copy_limited(const std::filesystem::path& source,
                                            const std::filesystem::path& destination, std::uint64_t limit) {
    auto from = open_copy_source(source);
    if (!from) return std::unexpected(std::move(from.error()));
    // CREATE_NEW fails if the name is taken, by a link as well, so nothing is overwritten. Sharing
    // nothing keeps others from opening the file before it is complete.
    UniqueHandle to(::CreateFileW(destination.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!to) return std::unexpected(CopyError{CopyError::Kind::Io, last_os_error("CreateFileW")});
    auto copied = copy_bytes(from->get(), to.get(), limit);
    if (!copied) return copied;
    // Makes sure the bytes are on the disk before success is reported. commit_files renames the
    // copy into place afterwards, and a power cut must not leave a live name with lost contents.
    if (!::FlushFileBuffers(to.get())) {
        return std::unexpected(CopyError{CopyError::Kind::Io, last_os_error("FlushFileBuffers"), true});
    }
    return {};
}

// Through the base component's durable replacement; the target is looked
// at first so that a folder or a link there is refused rather than replaced.
std::expected<void, OsError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    constexpr const char* kLook = "GetFileInformationByHandle";
    switch (entry_kind(path)) {
        case EntryKind::Link: return std::unexpected(os_error_from_code(kStoppedOnSymlink, kLook));
        case EntryKind::Folder: return std::unexpected(os_error_from_code(ERROR_ACCESS_DENIED, kLook));
        // A plain file and a free name both go on: the first is replaced, the second created.
        default: break;
    }
    auto temporary = path;
    // Added to the whole name, so "a.json" gets "a.json.tmp" in the same folder.
    temporary += L".tmp";
    auto written = files::replace_file(path, temporary, bytes, files::TemporaryMode::CreateOrEmpty);
    if (!written) return std::unexpected(std::move(written.error().error));
    return {};
}

// Without MOVEFILE_REPLACE_EXISTING a taken target name is an error, which is why the commit code
// clears the name first. Without MOVEFILE_COPY_ALLOWED a file is not moved to another volume.
// MOVEFILE_WRITE_THROUGH waits until the move is on the disk, so the steps of a commit land in
// order.
std::expected<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return std::unexpected(last_os_error("MoveFileExW"));
    return {};
}

// Marks the object the path names itself for deletion through its own
// handle: a link goes, never its target. A read-only file is made writable
// first, as deleting it would be refused.
std::expected<void, OsError> remove(const std::filesystem::path& path) {
    // The right to write attributes is asked for up front, as the same handle may have to clear
    // the read-only mark.
    auto handle = open_own(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll);
    if (!handle) return std::unexpected(std::move(handle.error()));
    const auto attributes = attributes_of(handle->get());
    if (!attributes) return std::unexpected(std::move(attributes.error()));
    if (*attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        // FILE_ATTRIBUTE_NORMAL is needed because 0 means "leave unchanged": a file with only the
        // read-only bit, 0x1, would end at 0 and stay read-only, while this gives 0x80. The times
        // left at zero are kept in the same way.
        basic.FileAttributes = (*attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileInformationByHandle(handle->get(), FileBasicInfo, &basic, sizeof(basic))) {
            return std::unexpected(last_os_error("SetFileInformationByHandle"));
        }
    }
    // This only marks the entry; it goes once the last handle to it is closed, this one on return.
    // A folder that is not empty is refused at this step.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!::SetFileInformationByHandle(handle->get(), FileDispositionInfo, &disposition, sizeof(disposition))) {
        return std::unexpected(last_os_error("SetFileInformationByHandle"));
    }
    return {};
}

// Opened as itself without sharing deletion, so renaming or deleting the
// folder (which needs DELETE access) is refused while the handle lives.
std::expected<std::unique_ptr<HeldFolder>, OsError> hold_folder(const std::filesystem::path& folder) {
    auto handle = open_own(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!handle) return std::unexpected(std::move(handle.error()));
    // Judged on the handle that is then kept, so a link or file that took the folder's place after
    // an earlier look is turned away.
    auto attributes = attributes_of(handle->get());
    if (!attributes) return std::unexpected(std::move(attributes.error()));
    switch (kind_of(*attributes)) {
        case EntryKind::Folder: return std::make_unique<Win32HeldFolder>(std::move(*handle));
        case EntryKind::Link: return std::unexpected(os_error_from_code(kStoppedOnSymlink, "CreateFileW"));
        default: return std::unexpected(os_error_from_code(ERROR_DIRECTORY, "CreateFileW"));
    }
}

}  // namespace corvent::helper::win32_files
