#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvent/base/secret_buffer.hpp"

namespace corvent::secret {
namespace {

// What an upstream allocator found in each block it was handed back.
struct FreedBlock {
    std::size_t bytes;
    bool all_zero;
};
using FreeLog = std::vector<FreedBlock>;

// Stands for the heap: records, before freeing, whether the block still held anything.
template <typename T>
struct RecordingAllocator {
    using value_type = T;
    std::shared_ptr<FreeLog> log = std::make_shared<FreeLog>();

    RecordingAllocator() = default;
    template <typename U>
    RecordingAllocator(const RecordingAllocator<U>& other) : log(other.log) {}  // NOLINT: rebinding copy

    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(p);
        log->push_back({n * sizeof(T), std::all_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b == 0; })});
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    friend bool operator==(const RecordingAllocator& a, const RecordingAllocator<U>& b) {
        return a.log == b.log;
    }
};

template <typename T>
using WipedRecording = BasicWipingAllocator<T, RecordingAllocator<T>>;

// Fills a vector byte by byte with a non-zero secret, so it grows several times.
template <typename Vector>
void grow_with_secret(Vector& buffer, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) buffer.push_back(static_cast<typename Vector::value_type>(0xA5));
}

TEST(WipingAllocator, EveryBlockLeftBehindByGrowthOrDestructionIsZero) {
    RecordingAllocator<std::uint8_t> heap;
    {
        std::vector<std::uint8_t, WipedRecording<std::uint8_t>> buffer{WipedRecording<std::uint8_t>(heap)};
        grow_with_secret(buffer, 1000);
        buffer.shrink_to_fit();
        std::vector<std::uint8_t, WipedRecording<std::uint8_t>> copy = buffer;
        EXPECT_EQ(copy, buffer);
    }
    ASSERT_GE(heap.log->size(), 5u);  // several growth steps, the shrink, and both final blocks
    for (const FreedBlock& block : *heap.log) EXPECT_TRUE(block.all_zero) << block.bytes << " bytes";
}

// The same recording heap without the wiping layer sees the secret: the check above can fail.
TEST(WipingAllocator, WithoutItTheFreedBlocksStillHoldTheSecret) {
    RecordingAllocator<std::uint8_t> heap;
    {
        std::vector<std::uint8_t, RecordingAllocator<std::uint8_t>> buffer(heap);
        grow_with_secret(buffer, 100);
    }
    ASSERT_FALSE(heap.log->empty());
    EXPECT_TRUE(std::none_of(heap.log->begin(), heap.log->end(), [](const FreedBlock& b) { return b.all_zero; }));
}

TEST(WipingAllocator, RebindsKeepingTheWipingLayer) {
    using Rebound = std::allocator_traits<WipedRecording<std::uint8_t>>::rebind_alloc<std::uint64_t>;
    static_assert(std::is_same_v<Rebound, WipedRecording<std::uint64_t>>);
    RecordingAllocator<std::uint8_t> heap;
    {
        std::vector<std::uint64_t, Rebound> wide{Rebound(WipedRecording<std::uint8_t>(heap))};
        for (int i = 0; i < 100; ++i) wide.push_back(0xFFFFFFFFFFFFFFFFull);
    }
    ASSERT_FALSE(heap.log->empty());
    for (const FreedBlock& block : *heap.log) EXPECT_TRUE(block.all_zero) << block.bytes << " bytes";
}

// Reads the buffer wipe() leaves behind, spare capacity included.
template <typename Buffer>
bool whole_capacity_is_zero(const Buffer& buffer, const void* data, std::size_t capacity) {
    if (buffer.data() != data) return false;  // wipe must not move the buffer
    const auto* bytes = static_cast<const unsigned char*>(data);
    return std::all_of(bytes, bytes + capacity, [](unsigned char b) { return b == 0; });
}

TEST(Wipe, StringsAndByteVectorsAreZeroOverTheirWholeCapacityAndEmptied) {
    const std::size_t sizes[] = {0, 5, 15, 16, 200};  // inside and beyond the small-string buffer
    for (const std::size_t size : sizes) {
        std::string text(size, 'k');
        text.reserve(size + 40);
        text.append("tail");
        text.resize(size);  // leaves "tail" in the spare capacity
        const void* data = text.data();
        const std::size_t capacity = text.capacity();
        wipe(text);
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(text.capacity(), capacity) << size;
        EXPECT_TRUE(whole_capacity_is_zero(text, data, capacity)) << size;

        std::vector<std::uint8_t> bytes(size + 4, 0x5A);
        bytes.resize(size);
        const void* bytes_data = bytes.data();
        const std::size_t bytes_capacity = bytes.capacity();
        wipe(bytes);
        EXPECT_TRUE(bytes.empty());
        EXPECT_TRUE(whole_capacity_is_zero(bytes, bytes_data, bytes_capacity)) << size;
    }
}

TEST(Wipe, WipeOnExitWipesOnEveryWayOut) {
    std::string text = "a session token that is long enough to live on the heap";
    const void* data = text.data();
    const std::size_t capacity = text.capacity();
    try {
        const WipeOnExit guard(text);
        throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(whole_capacity_is_zero(text, data, capacity));
}

TEST(SecretText, HoldsTheTextAndComparesByContent) {
    const std::string_view cases[] = {"", "x", "https://example.test/sub?token=abc", std::string_view("a\0b", 3)};
    for (const std::string_view text : cases) {
        const SecretText secret(text);
        EXPECT_EQ(secret.view(), text);
        EXPECT_EQ(secret.size(), text.size());
        EXPECT_EQ(secret.empty(), text.empty());
        EXPECT_EQ(secret.copy_string(), text);
        EXPECT_EQ(SecretText(secret), secret);
        EXPECT_TRUE(secret == text);
        EXPECT_FALSE(secret == SecretText(std::string(text) + "!"));
    }
}

}  // namespace
}  // namespace corvent::secret
