#pragma once
// The system side of HeldInstaller: writing the file new, opening it for
// reading with read sharing only, reading it back through that handle.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "corvent/base/os_error.hpp"
#include "corvent/client/app/webview2_check.hpp"
#ifdef _WIN32
#include "corvent/base/win32_handle.hpp"
#else
#include "corvent/base/unique_fd.hpp"
#endif

namespace corvent::client::app {

struct HeldInstaller::Impl {
    std::filesystem::path path;
#ifdef _WIN32
    win32::UniqueHandle file;
#else
    posix::UniqueFd file;
#endif
};

// Creates `path`, which must not exist yet, with `body` as its content.
std::expected<void, OsError> write_new_file(const std::filesystem::path& path, std::string_view body);
std::expected<std::unique_ptr<HeldInstaller::Impl>, OsError> hold_for_reading(const std::filesystem::path& path);
// Up to `limit` bytes from the start of the held file.
std::expected<std::string, OsError> read_held(HeldInstaller::Impl& held, std::uint64_t limit);

}  // namespace corvent::client::app
