/*
 * Each traits struct tells UniqueResource which value is empty, which values need releasing and
 * which Win32 call releases them. The owner calls close only when valid() holds, so the close
 * functions do no check of their own.
 */
#pragma once
// RAII owners for Win32 handles. Windows only.
#ifdef _WIN32
#include <windows.h>

#include "corvent/base/unique_resource.hpp"

namespace corvent::win32 {

using corvent::UniqueResource;

// A failed CreateFileW leaves INVALID_HANDLE_VALUE in the owner: it tests false and is not closed,
// yet get() still returns it rather than null.
struct HandleTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return nullptr; }
    // Some APIs report failure as INVALID_HANDLE_VALUE, others as null.
    static bool valid(Value v) noexcept { return v != nullptr && v != INVALID_HANDLE_VALUE; }
    static void close(Value v) noexcept { ::CloseHandle(v); }
};

// Predefined keys such as HKEY_CURRENT_USER count as valid and would be closed, so own only keys
// that were opened or created.
struct RegKeyTraits {
    using Value = HKEY;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    static void close(Value v) noexcept { ::RegCloseKey(v); }
};

struct ServiceHandleTraits {
    using Value = SC_HANDLE;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    static void close(Value v) noexcept { ::CloseServiceHandle(v); }
};

struct LocalMemoryTraits {
    using Value = HLOCAL;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    static void close(Value v) noexcept { ::LocalFree(v); }
};

// A block GetEnvironmentStringsW handed out.
struct EnvironmentStringsTraits {
    using Value = wchar_t*;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value v) noexcept { return v != nullptr; }
    // Needs the block's original pointer, so walk the entries with a copy.
    static void close(Value v) noexcept { ::FreeEnvironmentStringsW(v); }
};

using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueHKey = UniqueResource<RegKeyTraits>;
using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;
using UniqueEnvironmentStrings = UniqueResource<EnvironmentStringsTraits>;

}  // namespace corvent::win32
#endif
