/*
 * Finds the executable behind a pipe client: the pipe gives the client's process id, and the
 * process gives its full image path. Either step can fail, and the error names the Windows call
 * that did.
 */
#include "corvent/helper/client_identity.hpp"

#include <string>

#include "corvent/base/win32_handle.hpp"

namespace corvent::helper {
namespace {

// The longest path QueryFullProcessImageNameW can give, in UTF-16 units.
constexpr DWORD kImagePathUnits = 32768;

class SystemClientIdentifier final : public ClientIdentifier {
public:
    std::expected<std::filesystem::path, OsError> client_image(HANDLE pipe) override {
        ULONG pid = 0;
        if (!GetNamedPipeClientProcessId(pipe, &pid)) {
            return std::unexpected(last_os_error("GetNamedPipeClientProcessId"));
        }
        return process_image_path(pid);
    }
};

}  // namespace

ClientIdentifier& system_client_identifier() {
    static SystemClientIdentifier identifier;
    return identifier;
}

std::expected<std::filesystem::path, OsError> process_image_path(std::uint32_t pid) {
    // The limited query right is enough for the image path, and it is granted for more processes
    // than full query access.
    win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::unexpected(last_os_error("OpenProcess"));
    std::wstring buffer(kImagePathUnits, L'\0');
    DWORD length = kImagePathUnits;
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &length)) {
        return std::unexpected(last_os_error("QueryFullProcessImageNameW"));
    }
    // On success length holds the characters written, without the terminator. Untrimmed, the path
    // would carry thousands of trailing nulls and match nothing.
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

}  // namespace corvent::helper
