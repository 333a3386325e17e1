#include <pthread.h>

#include <cerrno>
#include <string>

#include "corvent/helper/deadline.hpp"
#include "thread_name.hpp"

namespace corvent::helper {

void name_current_thread(std::string_view name) {
    // Linux keeps at most 15 bytes.
    const std::string text(name.substr(0, 15));
    pthread_setname_np(pthread_self(), text.c_str());
}

std::expected<std::unique_ptr<CallCanceller>, OsError> current_thread_canceller() {
    // Blocking calls here cannot be cancelled from another thread; callers run
    // without a deadline.
    return std::unexpected(os_error_from_code(ENOTSUP, "cancel synchronous I/O"));
}

}  // namespace corvent::helper
