/*
 * Exercises P-256 key generation, point validation and ECDH through the public crypto functions.
 * Fixed vectors are decoded once into file-level constants, and the tests copy them before
 * altering a byte. The list of unusable points feeds both the validity test and the key agreement
 * test, so a new entry there is checked against both functions. Randomly generated pairs are
 * compared with each other, since their values can't be known in advance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "corvent/base/crypto.hpp"
#include "crypto_test_support.hpp"

namespace corvent::crypto {
namespace {

using test::Bytes;
using test::concat;
using test::from_hex;

// The P-256 key agreement example of RFC 5903 (section 8.1).
const Bytes kInitiatorSecret = from_hex("c88100a913200d70c22314f7cd8cd52bc93b90ab80a2e1a8fc0b0e7635bb5c4d");
const Bytes kInitiatorPoint = from_hex(
    "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180"
    "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3");
const Bytes kResponderSecret = from_hex("c6e830525914564ae1cff4c27a673c0ee50be5e9d306377f0ef29dfead2469cc");
const Bytes kResponderPoint = from_hex(
    "04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63"
    "56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab");
const char kSharedX[] = "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de";
const Bytes kOrder = from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

// A wrong length is recorded as a test failure, but the function still returns. The copy is
// bounded by the shorter of the two sizes, so a short input leaves zeros at the end and a long one
// is cut instead of overrunning the array.
P256Secret secret_from(const Bytes& bytes) {
    P256Secret secret{};
    EXPECT_EQ(bytes.size(), secret.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), secret.size()), secret.begin());
    return secret;
}

// Points that are not a usable uncompressed P-256 point, each for its reason.
std::vector<std::pair<const char*, Bytes>> invalid_points() {
    // For a given X the curve has just Y and p - Y. Here Y ends in 0xb3 and becomes 0xb2, while p
    // - Y ends in 0x4c, so the changed point can't land on the curve again.
    Bytes off_curve = kInitiatorPoint;
    off_curve.back() ^= 0x01;
    // One prefix byte and the 32 bytes of X make 33. The prefix carries the parity of Y: the last
    // byte 0xb3 is odd, so it becomes 0x03. The encoding names a real curve point, so the form
    // alone is the ground for refusal.
    Bytes compressed(kInitiatorPoint.begin(), kInitiatorPoint.begin() + 33);
    compressed[0] = 0x02 | (kInitiatorPoint.back() & 1);
    // The hybrid form keeps both coordinates and adds the parity of Y to the prefix, here 0x06 | 1
    // = 0x07. A check of length and curve equation alone would let it through.
    Bytes hybrid = kInitiatorPoint;
    hybrid[0] = 0x06 | (kInitiatorPoint.back() & 1);
    Bytes wrong_prefix = kInitiatorPoint;
    wrong_prefix[0] = 0x05;
    // Each coordinate is 2^256 - 1, which is larger than the field prime. A decoder that reduced
    // it modulo the prime would hide the range error.
    Bytes beyond_field(65, 0xFF);
    beyond_field[0] = 0x04;
    // The length and prefix are right, but (0, 0) doesn't satisfy the curve equation because its
    // constant term isn't zero.
    Bytes zero_coordinates(65, 0x00);
    zero_coordinates[0] = 0x04;
    return {
        {"not on the curve", off_curve},
        {"compressed form", compressed},
        {"hybrid form", hybrid},
        {"unknown first byte", wrong_prefix},
        {"coordinates beyond the field", beyond_field},
        {"infinity (one zero byte)", Bytes{0x00}},
        {"all zeros", Bytes(65, 0x00)},
        {"0x04 then zeros", zero_coordinates},
        {"a byte short", Bytes(kInitiatorPoint.begin(), kInitiatorPoint.end() - 1)},
        {"a byte over", concat(kInitiatorPoint, {0x00})},
        {"empty", Bytes{}},
    };
}

TEST(P256Point, OnlyUncompressedPointsOnTheCurveAreValid) {
    EXPECT_TRUE(is_valid_p256_point(kInitiatorPoint));
    EXPECT_TRUE(is_valid_p256_point(kResponderPoint));
    for (const auto& [name, point] : invalid_points()) EXPECT_FALSE(is_valid_p256_point(point)) << name;
}

TEST(P256KeyPair, GeneratedPairsAreFreshAndValid) {
    auto a = generate_p256_key_pair();
    auto b = generate_p256_key_pair();
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(is_valid_p256_point(a->public_point));
    EXPECT_NE(a->secret, b->secret);
    EXPECT_NE(a->public_point, b->public_point);
}

TEST(P256KeyPair, MovingWipesTheSource) {
    auto pair = generate_p256_key_pair();
    ASSERT_TRUE(pair.has_value());
    // The secret is copied before the move, because the move clears the place it would otherwise
    // be compared with.
    const P256Secret original = pair->secret;
    P256KeyPair moved = std::move(*pair);
    EXPECT_EQ(moved.secret, original);
    // Reading the moved-from pair is deliberate: the optional still holds an object, and its
    // secret must equal a value-initialised one.
    EXPECT_EQ(pair->secret, P256Secret{});
    // Move assignment is separate code from the move construction above, so it needs its own check
    // that the source is cleared.
    P256KeyPair assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.secret, original);
    EXPECT_EQ(moved.secret, P256Secret{});
}

TEST(P256Ecdh, Rfc5903Agreement) {
    // Each side combines its own secret with the other side's point. Both results must be the X
    // coordinate of the same curve point, written as 64 hex digits.
    auto initiator = ecdh_p256(secret_from(kInitiatorSecret), kResponderPoint);
    auto responder = ecdh_p256(secret_from(kResponderSecret), kInitiatorPoint);
    ASSERT_TRUE(initiator.has_value());
    ASSERT_TRUE(responder.has_value());
    EXPECT_EQ(to_hex(*initiator), kSharedX);
    EXPECT_EQ(to_hex(*responder), kSharedX);
}

TEST(P256Ecdh, GeneratedPairsAgreeAndAThirdDiffers) {
    auto a = generate_p256_key_pair(), b = generate_p256_key_pair(), c = generate_p256_key_pair();
    // A fatal check has to come first, since the lines below dereference all three optionals.
    ASSERT_TRUE(a && b && c);
    auto ab = ecdh_p256(a->secret, b->public_point);
    auto ba = ecdh_p256(b->secret, a->public_point);
    auto ac = ecdh_p256(a->secret, c->public_point);
    ASSERT_TRUE(ab && ba && ac);
    EXPECT_EQ(*ab, *ba);
    EXPECT_NE(*ab, *ac);
}

TEST(P256Ecdh, RefusesInvalidPeersAndScalars) {
    const P256Secret secret = secret_from(kInitiatorSecret);
    for (const auto& [name, point] : invalid_points()) EXPECT_FALSE(ecdh_p256(secret, point).has_value()) << name;

    // A usable scalar lies between 1 and the order minus 1. The order ends in 0x51, so changing
    // the last byte to 0x52 or 0x50 gives its two neighbours without a carry or borrow.
    Bytes order_plus_one = kOrder;
    order_plus_one.back() += 1;
    Bytes order_minus_one = kOrder;
    order_minus_one.back() -= 1;
    const std::pair<const char*, Bytes> scalars[] = {
        {"zero", Bytes(32, 0x00)},
        {"the group order", kOrder},
        {"above the group order", order_plus_one},
        {"all ones", Bytes(32, 0xFF)},
    };
    for (const auto& [name, scalar] : scalars) {
        EXPECT_FALSE(ecdh_p256(secret_from(scalar), kResponderPoint).has_value()) << name;
    }
    // The accepted neighbour pins the upper bound exactly: a check that was one too strict would
    // pass the refusals above and fail here.
    EXPECT_TRUE(ecdh_p256(secret_from(order_minus_one), kResponderPoint).has_value()) << "the largest scalar";
}

}  // namespace
}  // namespace corvent::crypto
