#pragma once
// The instances of the helper pipe the server listens on. Windows only.
#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/os_error.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/server_error.hpp"

namespace corvent::helper {

// One instance and how long a write or flush on it may block.
struct PipeInstance {
    win32::UniqueHandle handle;
    std::chrono::milliseconds write_deadline{30'000};
};

// CreateNamedPipeW, replaceable so a test can see what the server asks of it:
// Wine enforces neither the DACL nor FILE_FLAG_FIRST_PIPE_INSTANCE.
class PipeInstanceMaker {
public:
    struct Call {
        std::wstring name;
        DWORD open_mode = 0;
        DWORD pipe_mode = 0;
        DWORD max_instances = 0;
        DWORD out_buffer = 0;
        DWORD in_buffer = 0;
        DWORD default_timeout = 0;
        SECURITY_ATTRIBUTES* security = nullptr;
    };

    virtual ~PipeInstanceMaker() = default;
    // Errors name "CreateNamedPipeW".
    virtual std::expected<win32::UniqueHandle, OsError> create(const Call& call) = 0;
};

// The system's CreateNamedPipeW.
PipeInstanceMaker& system_pipe_instance_maker();

inline constexpr std::size_t kPipeInstances = 10;
inline constexpr DWORD kPipeBufferSize = 65536;

// `count` duplex byte-mode instances of `pipe_name` that refuse remote
// clients, under the DACL of `pipe_dacl_text`; the first with
// FILE_FLAG_FIRST_PIPE_INSTANCE, so the server fails when another process
// already owns the name. EmptyPool, InvalidUserSid, or the failed call
// (nothing stays open then).
std::expected<std::vector<PipeInstance>, ServerError> create_pipe_instances(std::string_view pipe_name,
                                                                            std::string_view user_sid,
                                                                            std::size_t count,
                                                                            std::chrono::milliseconds write_deadline,
                                                                            PipeInstanceMaker& maker);

}  // namespace corvent::helper
#endif
