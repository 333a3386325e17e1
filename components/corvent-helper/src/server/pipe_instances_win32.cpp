/*
 * Creates the whole pool of named pipe instances that the workers serve, or none of it. The user's
 * SID becomes DACL text, then a binary descriptor that every instance is created with. The
 * creation call itself goes through a maker interface, so the pool logic can run without real
 * pipes. Each instance leaves here paired with the write deadline its worker applies.
 */
#include "corvent/helper/pipe_instances.hpp"

#include <sddl.h>

#include "corvent/base/utf.hpp"
#include "corvent/helper/pipe_security.hpp"

namespace corvent::helper {
namespace {

class SystemPipeInstanceMaker final : public PipeInstanceMaker {
public:
    std::expected<win32::UniqueHandle, OsError> create(const Call& call) override {
        win32::UniqueHandle pipe(CreateNamedPipeW(call.name.c_str(), call.open_mode, call.pipe_mode,
                                                  call.max_instances, call.out_buffer, call.in_buffer,
                                                  call.default_timeout, call.security));
        if (!pipe) return std::unexpected(last_os_error("CreateNamedPipeW"));
        return pipe;
    }
};

// The DACL text as a self-relative descriptor, owned.
std::expected<win32::UniqueLocalMemory, OsError> security_descriptor(const std::string& dacl) {
    const auto wide = utf::to_wide(dacl);
    // Windows allocates the descriptor, and this owner has to outlive every use of the raw pointer
    // taken from it.
    win32::UniqueLocalMemory descriptor;
    if (!wide || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                     wide->c_str(), SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.put()),
                     nullptr)) {
        return std::unexpected(last_os_error("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
    }
    return descriptor;
}

}  // namespace

PipeInstanceMaker& system_pipe_instance_maker() {
    static SystemPipeInstanceMaker maker;
    return maker;
}

std::expected<std::vector<PipeInstance>, ServerError> create_pipe_instances(std::string_view pipe_name,
                                                                            std::string_view user_sid,
                                                                            std::size_t count,
                                                                            std::chrono::milliseconds write_deadline,
                                                                            PipeInstanceMaker& maker) {
    // Checked first, as count also becomes the pipe's instance limit below.
    if (count == 0) return std::unexpected(ServerError::empty_pool());
    const auto dacl = pipe_dacl_text(user_sid);
    if (!dacl) return std::unexpected(ServerError::invalid_user_sid());
    const auto name = utf::to_wide(pipe_name);
    // No pipe call was made here; the failure is reported as the one an invalid name would give.
    if (!name) return std::unexpected(ServerError::system(os_error_from_code(ERROR_INVALID_NAME, "CreateNamedPipeW")));
    auto descriptor = security_descriptor(*dacl);
    if (!descriptor) return std::unexpected(ServerError::system(std::move(descriptor.error())));

    // Holds only a raw pointer into descriptor, which therefore stays alive through the loop.
    // FALSE keeps child processes from inheriting the pipe handles.
    SECURITY_ATTRIBUTES security{sizeof security, descriptor->get(), FALSE};
    // Byte mode, blocking calls and local clients only. Without the overlapped flag the workers'
    // I/O is synchronous, which is what CancelSynchronousIo can break.
    PipeInstanceMaker::Call call{*name,
                                 PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 static_cast<DWORD>(count),
                                 kPipeBufferSize,
                                 kPipeBufferSize,
                                 0,
                                 &security};
    std::vector<PipeInstance> instances;
    instances.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The first-instance flag makes creation fail if the name already exists, so the pool
        // never joins another process's pipe. Later instances must omit it, or they would fail on
        // our own first one: with count 3, only i = 0 carries it.
        call.open_mode = PIPE_ACCESS_DUPLEX | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        auto pipe = maker.create(call);
        // The instances made so far close with the vector.
        if (!pipe) return std::unexpected(ServerError::system(std::move(pipe.error())));
        instances.push_back(PipeInstance{std::move(*pipe), write_deadline});
    }
    return instances;
}

}  // namespace corvent::helper
