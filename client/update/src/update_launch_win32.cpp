#include <windows.h>

#include "corvent/base/process_launcher.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/client_update/update_launch.hpp"

namespace corvent::client_update {
namespace {

class Win32PinnedFile final : public PinnedFile {
public:
    explicit Win32PinnedFile(win32::UniqueHandle handle) : handle_(std::move(handle)) {}
    std::expected<std::size_t, OsError> read(std::span<std::uint8_t> buffer) override {
        DWORD got = 0;
        const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 20));
        if (!::ReadFile(handle_.get(), buffer.data(), want, &got, nullptr))
            return std::unexpected(last_os_error("ReadFile"));
        return got;
    }

private:
    win32::UniqueHandle handle_;
};

class Win32DetachedProcess final : public DetachedProcess {
public:
    explicit Win32DetachedProcess(win32::UniqueHandle process) : process_(std::move(process)) {}
    std::expected<void, OsError> terminate() override {
        if (!::TerminateProcess(process_.get(), 1)) return std::unexpected(last_os_error("TerminateProcess"));
        return {};
    }

private:
    win32::UniqueHandle process_;
};

class Win32UpdateLaunch final : public UpdateLaunch {
public:
    std::expected<std::unique_ptr<PinnedFile>, OsError> pin(const std::filesystem::path& path) override {
        // Read sharing only: no writer, deleter or renamer while it is held.
        win32::UniqueHandle handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) return std::unexpected(last_os_error("CreateFileW"));
        return std::make_unique<Win32PinnedFile>(std::move(handle));
    }

    std::expected<std::unique_ptr<DetachedProcess>, OsError> start_detached(
        const std::filesystem::path& executable, const std::vector<std::string>& arguments) override {
        std::vector<std::string> elements{utf::from_wide(executable.wstring())};
        elements.insert(elements.end(), arguments.begin(), arguments.end());
        auto command = utf::to_wide(process::quote_command_line(elements));
        if (!command) return std::unexpected(os_error_from_code(ERROR_INVALID_PARAMETER, "CreateProcessW"));
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        DWORD flags = kDetachedFlags;
        // A client inside a kill-on-close job must not take these along when it ends.
        BOOL in_job = FALSE;
        if (::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) && in_job) flags |= CREATE_BREAKAWAY_FROM_JOB;
        const auto folder = executable.parent_path();
        if (!::CreateProcessW(executable.c_str(), command->data(), nullptr, nullptr, FALSE, flags, nullptr,
                              folder.c_str(), &startup, &info))
            return std::unexpected(last_os_error("CreateProcessW"));
        win32::UniqueHandle thread(info.hThread);
        return std::make_unique<Win32DetachedProcess>(win32::UniqueHandle(info.hProcess));
    }
};

}  // namespace

UpdateLaunch& system_update_launch() {
    static Win32UpdateLaunch launch;
    return launch;
}

}  // namespace corvent::client_update
