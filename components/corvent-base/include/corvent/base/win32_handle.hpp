#pragma once
// RAII owners for Win32 handles. Windows only.
#ifdef _WIN32
#include <windows.h>

#include <utility>

namespace corvent::win32 {

// Owns a value that a close function releases; `Traits` says which values are
// empty and how to close.
template <typename Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Value value) noexcept : value_(value) {}
    ~UniqueResource() { reset(); }

    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    Value get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return Traits::valid(value_); }
    // For out-parameters of APIs that create the resource.
    Value* put() noexcept {
        reset();
        return &value_;
    }
    Value release() noexcept { return std::exchange(value_, Traits::empty()); }
    void reset(Value value = Traits::empty()) noexcept {
        if (Traits::valid(value_)) Traits::close(value_);
        value_ = value;
    }

private:
    Value value_ = Traits::empty();
};

struct HandleTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return nullptr; }
    // Some APIs report failure as INVALID_HANDLE_VALUE, others as null.
    static bool valid(Value v) noexcept { return v != nullptr && v != INVALID_HANDLE_VALUE; }
    static void close(Value v) noexcept { ::CloseHandle(v); }
};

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

using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueHKey = UniqueResource<RegKeyTraits>;
using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;

}  // namespace corvent::win32
#endif
