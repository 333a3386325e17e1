#pragma once
// The writing steps of the machine's payload files, used by
// payload_files_win32.cpp, and the opening steps both share. Windows only.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/payload_files.hpp"

namespace corvent::helper::win32_files {

// ERROR_STOPPED_ON_SYMLINK (MinGW's headers lack it): what refusing a link is
// reported as.
inline constexpr DWORD kStoppedOnSymlink = 681;

// Opens an existing object; `flags` as CreateFileW takes them.
std::expected<win32::UniqueHandle, OsError> open_existing(const std::filesystem::path& path, DWORD access,
                                                          DWORD share, DWORD flags);
// The attributes of the object behind the handle.
std::expected<DWORD, OsError> attributes_of(HANDLE handle);

EntryKind entry_kind(const std::filesystem::path& path);
std::expected<std::vector<std::filesystem::path>, OsError> list_folder(const std::filesystem::path& folder);
std::expected<void, OsError> create_folder(const std::filesystem::path& folder, std::string_view sddl);
std::expected<void, CopyError> copy_limited(const std::filesystem::path& source,
                                            const std::filesystem::path& destination, std::uint64_t limit);
std::expected<void, OsError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
std::expected<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, OsError> remove(const std::filesystem::path& path);
std::expected<std::unique_ptr<HeldFolder>, OsError> hold_folder(const std::filesystem::path& folder);

}  // namespace corvent::helper::win32_files
