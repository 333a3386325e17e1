#include <windows.h>

#include "corvent/base/utf.hpp"
#include "corvent/helper/deadline.hpp"
#include "corvent/helper/pipe_stream.hpp"
#include "thread_name.hpp"

namespace corvent::helper {
namespace {

// CancelSynchronousIo needs a real handle of the exact thread that blocks,
// never the pseudo-handle GetCurrentThread gives.
class ThreadCanceller final : public CallCanceller {
public:
    explicit ThreadCanceller(win32::UniqueHandle thread) : thread_(std::move(thread)) {}

    // ERROR_NOT_FOUND (nothing pending at this moment) is expected: the call
    // may not have begun yet, or has just ended; the next pass tries again.
    void cancel() override { CancelSynchronousIo(thread_.get()); }

private:
    win32::UniqueHandle thread_;
};

}  // namespace

// Looked up at run time: this tool chain's headers do not declare it.
void name_current_thread(std::string_view name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    const auto wide = utf::to_wide(name);
    if (set != nullptr && wide) set(GetCurrentThread(), wide->c_str());
}

std::expected<win32::UniqueHandle, OsError> duplicate_current_thread() {
    win32::UniqueHandle thread;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), thread.put(), 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return std::unexpected(last_os_error("DuplicateHandle"));
    }
    return thread;
}

std::expected<std::unique_ptr<CallCanceller>, OsError> current_thread_canceller() {
    auto thread = duplicate_current_thread();
    if (!thread) return std::unexpected(std::move(thread.error()));
    return std::make_unique<ThreadCanceller>(std::move(*thread));
}

}  // namespace corvent::helper
