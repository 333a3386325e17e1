// SHA-256 given in chunks: the same digest as the data hashed at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvent/base/crypto.hpp"
#include "crypto_test_support.hpp"

namespace corvent::crypto {
namespace {

using test::Bytes;

// The cuts are offsets from the start of the data, not chunk lengths. They must not decrease or
// pass the end, because the difference is unsigned. Cuts of 0, 7, 7, 56 over 56 bytes give chunks
// of 0, 7, 0 and 49 bytes, then an empty rest.
std::string stream_hex(const Bytes& data, const std::vector<std::size_t>& cuts) {
    Sha256Stream stream;
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        stream.update(std::span(data).subspan(start, cut - start));
        start = cut;
    }
    // The rest after the last cut is fed here, so an empty list of cuts means the data goes in as
    // one chunk.
    stream.update(std::span(data).subspan(start));
    return to_hex(stream.finish());
}

TEST(Sha256Stream, KnownAnswersInAnyChunks) {
    // The text is 56 bytes. Padding needs at least one marker byte and eight length bytes, which
    // makes 65, so finishing has to spill into a second 64-byte block.
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Case {
        const char* name;
        Bytes data;
        std::vector<std::size_t> cuts;  // chunk boundaries, in order
        const char* digest;
    };
    const Case cases[] = {
        {"nothing", {}, {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"nothing, in empty chunks", {}, {0, 0, 0}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc at once", {'a', 'b', 'c'}, {}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abc a byte at a time", {'a', 'b', 'c'}, {1, 2}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits across the block edge", Bytes(two_blocks.begin(), two_blocks.end()), {55},
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"448 bits with empty chunks", Bytes(two_blocks.begin(), two_blocks.end()), {0, 7, 7, 56},
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stream_hex(c.data, c.cuts), c.digest) << c.name;
    }
}

TEST(Sha256Stream, MatchesTheOneShotDigestOverBlockBoundaries) {
    // The 131075 bytes count up and wrap after 255. They end three bytes past a multiple of 64, so
    // a partial block is left for finishing.
    const Bytes data = test::counting(0, 65536 * 2 + 3);
    // The cuts fall just before, on and after the 64-byte block and the 65536-byte mark, where
    // buffering errors would show.
    const std::vector<std::vector<std::size_t>> cut_sets = {
        {}, {1}, {63}, {64}, {65}, {65536}, {65535, 65537}, {100, 65536, 131072},
    };
    const std::string expected = to_hex(sha256(data));
    for (const auto& cuts : cut_sets) {
        EXPECT_EQ(stream_hex(data, cuts), expected) << "first cut at " << (cuts.empty() ? 0 : cuts.front());
    }
}

TEST(Sha256Stream, StartsOverAfterFinishing) {
    Sha256Stream stream;
    stream.update(std::string_view("left over"));
    (void)stream.finish();
    // If finishing kept any state, the earlier text would be hashed in front of this one and the
    // digest would differ.
    stream.update(std::string_view("abc"));
    EXPECT_EQ(to_hex(stream.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Finishing again without new data must give the digest of the empty message, not repeat the
    // previous one.
    EXPECT_EQ(to_hex(stream.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace corvent::crypto
