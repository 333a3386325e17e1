/*
 * Appends with O_APPEND, so the write lands at the file's current end even when others append too;
 * a partial write returns false.
 */
#include <fcntl.h>
#include <unistd.h>

#include "corvent/base/unique_fd.hpp"
#include "log_append.hpp"

namespace corvent::helper {

bool append_shared(const std::filesystem::path& path, std::string_view text) {
    posix::UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!file) return false;
    return ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace corvent::helper
