/*
 * Notes the arguments of each pipe creation, then passes the call to the system's maker unless
 * it's scripted to fail.
 */
#include "corvent/helper/testing/recording_pipe_maker.hpp"

#include <sddl.h>

#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"

namespace corvent::helper::testing {
namespace {

// Empty when there is no descriptor or it can't be converted.
std::string dacl_text(const SECURITY_ATTRIBUTES* security) {
    if (security == nullptr || security->lpSecurityDescriptor == nullptr) return {};
    win32::UniqueLocalMemory text;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(security->lpSecurityDescriptor, SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION,
                                                              reinterpret_cast<LPWSTR*>(text.put()), nullptr)) {
        return {};
    }
    return utf::from_wide(static_cast<const wchar_t*>(text.get()));
}

}  // namespace

std::expected<win32::UniqueHandle, OsError> RecordingPipeMaker::create(const Call& call) {
    // Taken before the push, so it's the zero-based number of this call. Calls that fail are
    // recorded and counted too.
    const std::size_t index = made.size();
    made.push_back(Made{call.open_mode, call.pipe_mode, call.max_instances, call.out_buffer, call.in_buffer,
                        call.security != nullptr && call.security->bInheritHandle != FALSE,
                        dacl_text(call.security)});
    if (fail_at == index) return std::unexpected(os_error_from_code(fail_code, "CreateNamedPipeW"));
    auto pipe = system_pipe_instance_maker().create(call);
    if (pipe && abandoning_client) {
        // The client handle lives only to the end of this block, so the caller receives a pipe
        // whose client has already connected and left.
        win32::UniqueHandle client(
            CreateFileW(call.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    return pipe;
}

}  // namespace corvent::helper::testing
