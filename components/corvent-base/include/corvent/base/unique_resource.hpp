#pragma once
// An owner for any value that one call releases: a Win32 handle, a file
// descriptor, a block the system allocated. Portable.
#include <utility>

namespace corvent {

// Owns a value that a close function releases; `Traits` says which values are
// empty and how to close:
//   struct Traits {
//       using Value = ...;
//       static Value empty() noexcept;
//       static bool valid(Value) noexcept;
//       static void close(Value) noexcept;
//   };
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

}  // namespace corvent
