#pragma once
// Which program is at the other end of a connected pipe instance. Windows only.
#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>

#include "corvent/base/os_error.hpp"

namespace corvent::helper {

class ClientIdentifier {
public:
    virtual ~ClientIdentifier() = default;
    // The full Win32 path of the client process's image; errors name the
    // failing call.
    virtual std::expected<std::filesystem::path, OsError> client_image(HANDLE pipe) = 0;
};

// GetNamedPipeClientProcessId, then `process_image_path`.
ClientIdentifier& system_client_identifier();

// The image of process `pid`: OpenProcess with
// PROCESS_QUERY_LIMITED_INFORMATION, then QueryFullProcessImageNameW.
std::expected<std::filesystem::path, OsError> process_image_path(std::uint32_t pid);

}  // namespace corvent::helper
#endif
