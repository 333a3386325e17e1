#pragma once
// Buffers for secret values that overwrite their memory with zeros before releasing it, so that neither
// growth nor destruction leaves a copy of the secret in freed memory.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvent::secret {

// Overwrites the bytes with zeros in a way the compiler cannot drop (OPENSSL_cleanse).
void wipe_bytes(void* data, std::size_t size) noexcept;

// An allocator that wipes every block before handing it back to Upstream. A vector that grows copies its
// elements into a new block and frees the old one through deallocate, so the old copy is wiped as well.
template <typename T, typename Upstream = std::allocator<T>>
class BasicWipingAllocator {
public:
    using value_type = T;
    using upstream_type = Upstream;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    template <typename U>
    struct rebind {
        using other = BasicWipingAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
    };

    BasicWipingAllocator() = default;
    explicit BasicWipingAllocator(const Upstream& upstream) : upstream_(upstream) {}
    template <typename U, typename OtherUpstream>
    BasicWipingAllocator(const BasicWipingAllocator<U, OtherUpstream>& other)  // NOLINT: rebinding copy
        : upstream_(other.upstream()) {}

    T* allocate(std::size_t n) { return std::allocator_traits<Upstream>::allocate(upstream_, n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe_bytes(p, n * sizeof(T));
        std::allocator_traits<Upstream>::deallocate(upstream_, p, n);
    }

    const Upstream& upstream() const { return upstream_; }

    template <typename U, typename OtherUpstream>
    friend bool operator==(const BasicWipingAllocator& a, const BasicWipingAllocator<U, OtherUpstream>& b) {
        return a.upstream_ == b.upstream();
    }

private:
    [[no_unique_address]] Upstream upstream_{};
};

template <typename T>
using WipingAllocator = BasicWipingAllocator<T>;

// Secret bytes: protected blobs, decrypted values, encoded records.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// Secret text (links, tokens, identifiers). Unlike std::string it has no small-string buffer inside the object,
// where a short secret would be copied by every move and left behind unwiped.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : chars_(text.begin(), text.end()) {}

    std::string_view view() const { return {chars_.data(), chars_.size()}; }
    std::size_t size() const { return chars_.size(); }
    bool empty() const { return chars_.empty(); }
    std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(chars_.data()), chars_.size()};
    }
    // A plain std::string copy for an interface that needs one; the caller wipes it (wipe below).
    std::string copy_string() const { return std::string(view()); }

    friend bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }
    friend bool operator==(const SecretText& a, std::string_view b) { return a.view() == b; }

private:
    std::vector<char, WipingAllocator<char>> chars_;
};

// Overwrites a std::string a caller had to make of a secret: its length, then its whole capacity (the small
// string buffer included), then empties it. The capacity is kept, so its memory stays wiped when released.
void wipe(std::string& text) noexcept;
// The same for a plain byte vector (a result of a library that returns std::vector).
void wipe(std::vector<std::uint8_t>& bytes) noexcept;

// Wipes a std::string or byte vector when the scope ends, whatever the way out.
template <typename Buffer>
class WipeOnExit {
public:
    explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { wipe(buffer_); }

private:
    Buffer& buffer_;
};

}  // namespace corvent::secret
