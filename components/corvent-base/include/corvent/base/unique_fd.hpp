#pragma once
// The owner of a POSIX file descriptor. POSIX only.
#ifndef _WIN32
#include <unistd.h>

#include "corvent/base/unique_resource.hpp"

namespace corvent::posix {

struct FdTraits {
    using Value = int;
    static Value empty() noexcept { return -1; }
    static bool valid(Value fd) noexcept { return fd >= 0; }
    static void close(Value fd) noexcept { ::close(fd); }
};

using UniqueFd = UniqueResource<FdTraits>;

}  // namespace corvent::posix
#endif
