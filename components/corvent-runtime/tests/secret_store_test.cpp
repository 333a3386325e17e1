// What every secret store does (the in-memory double and the file store alike), the key rule and the device
// identifier.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvent/base/ascii.hpp"
#include "secret_store_fixture.hpp"

namespace corvent::runtime {
namespace {

using test::bytes_of;
using test::text_of;
using Kind = SecretStoreError::Kind;

// Pairs a store with the label that ends up in its test names. The factory defers construction
// until a test is set up.
struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<test::StoreUnderTest>()> make;
};

class SecretStoreContract : public ::testing::TestWithParam<StoreKind> {
protected:
    // Each test gets a newly made store, so no key or device identifier carries over from another
    // test.
    void SetUp() override { subject_ = GetParam().make(); }
    SecretStore& store() { return subject_->store(); }

private:
    std::unique_ptr<test::StoreUnderTest> subject_;
};

// A missing key has to be reported as an error, since an empty value is a legal stored value and
// could not stand for "absent".
TEST_P(SecretStoreContract, NeverStoredKeysAreNotFoundForGetAndRemove) {
    auto got = store().get("quendara.session_secrets.v1");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Kind::NotFound);
    auto removed = store().remove("quendara.session_secrets.v1");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, Kind::NotFound);
}

// The four values overwrite each other under one key. They cover the empty value, bytes with
// embedded zeros (the explicit length 4 keeps them, where a plain literal would end at the first),
// ordinary text and a 70000-byte value. Going from longer to shorter or back must leave no
// remainder of the earlier value.
TEST_P(SecretStoreContract, ValuesRoundTripAndAPutReplacesTheEarlierOne) {
    const std::string values[] = {"", std::string("\0\x01\xFF\x00", 4), "https://sub.example.test/link?token=x",
                                  std::string(70000, 'v')};
    for (const std::string& value : values) {
        ASSERT_TRUE(store().put("k.1", bytes_of(value))) << value.size();
        auto got = store().get("k.1");
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(text_of(*got), value);
    }
    ASSERT_TRUE(store().put("k.2", bytes_of("other")));
    EXPECT_EQ(text_of(*store().get("k.1")), values[3]) << "keys are kept apart";
}

TEST_P(SecretStoreContract, ARemovedValueIsGone) {
    ASSERT_TRUE(store().put("k", bytes_of("v")));
    ASSERT_TRUE(store().remove("k"));
    EXPECT_EQ(store().get("k").error().kind, Kind::NotFound);
    EXPECT_EQ(store().remove("k").error().kind, Kind::NotFound);
}

// The version digit is at index 14 because eight digits, a hyphen, four digits and another hyphen
// come before it. The second call must read the stored identifier back instead of creating a new
// one.
TEST_P(SecretStoreContract, TheDeviceIdIsCreatedOnceAsALowerCaseVersionFourUuid) {
    auto first = device_id(store());
    ASSERT_TRUE(first) << first.error().display();
    const std::string id(first->view());
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id, ascii::lower(id));
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(text_of(*store().get(kDeviceIdKey)), id);
    auto second = device_id(store());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->view(), id);
}

// Braced, URN, upper-case and unhyphenated spellings all count as valid and come back as stored,
// without being normalised. Anything else, the empty value included, is Corrupt. It must not be
// treated like NotFound, because then a new identifier would overwrite the stored bytes.
TEST_P(SecretStoreContract, AStoredDeviceIdIsReturnedExactlyOrReportedCorruptAndKept) {
    struct Case {
        std::string stored;
        bool valid;
    };
    const Case cases[] = {
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},
        {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0f8fad5bd9cb469fa16570867728950e", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950e!", false},
        {" 0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950\xC3", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(store().put(kDeviceIdKey, bytes_of(c.stored)));
        auto id = device_id(store());
        if (c.valid) {
            ASSERT_TRUE(id);
            EXPECT_EQ(id->view(), c.stored);
        } else {
            ASSERT_FALSE(id);
            EXPECT_EQ(id.error().kind, Kind::Corrupt);
        }
        EXPECT_EQ(text_of(*store().get(kDeviceIdKey)), c.stored) << "the stored value is never replaced";
    }
}

// The last argument uses the label as the test name suffix in place of an index. GoogleTest
// accepts only letters, digits and underscores there, and the labels must differ.
INSTANTIATE_TEST_SUITE_P(
    Stores, SecretStoreContract,
    ::testing::Values(StoreKind{"InMemory", [] { return std::make_unique<test::InMemoryUnderTest>(); }},
                      StoreKind{"Files", [] { return std::make_unique<test::FileStoreUnderTest>(); }}),
    [](const ::testing::TestParamInfo<StoreKind>& info) { return std::string(info.param.name); });

TEST(DeviceId, ErrorsOfTheStoreOtherThanNotFoundArePassedOnAndNothingIsWritten) {
    testing::InMemorySecretStore store;
    store.fail_next_get(SecretStoreError::of(Kind::Io, "disk gone"));
    auto id = device_id(store);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), SecretStoreError::of(Kind::Io, "disk gone"));
    // A failed read does not show that no identifier exists, so writing a new one at this point
    // could replace a good one.
    EXPECT_EQ(store.put_count(), 0);

    // The scripted read failure was used up by the first call. This time the key is simply not
    // found, an identifier is created, and saving it fails; the caller gets the error rather than
    // an identifier that would be different next time.
    store.fail_next_put(SecretStoreError::of(Kind::System, "no protection (0x8007000D)"));
    auto unsaved = device_id(store);
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().kind, Kind::System);
    EXPECT_FALSE(store.contains(kDeviceIdKey));
}

// Length is counted in bytes, with 128 accepted and 129 refused. The two dots pass because the
// rule looks at characters, not at what a path would make of them. Separators, the colon, the
// asterisk, an embedded zero byte and the non-ASCII bytes of an accented letter are refused.
TEST(SecretKeyRule, AcceptsOneTo128LettersDigitsDotsUnderscoresAndHyphens) {
    struct Case {
        std::string key;
        bool valid;
    };
    const Case cases[] = {
        {"corvent.device_id.v1", true},
        {"a", true},
        {"A-Z_a-z.0-9", true},
        {std::string(128, 'k'), true},
        {"..", true},
        {"", false},
        {std::string(129, 'k'), false},
        {"two words", false},
        {"dir/key", false},
        {"dir\\key", false},
        {"key:stream", false},
        {"caf\xC3\xA9", false},
        {std::string("nul\0", 4), false},
        {"key*", false},
    };
    for (const Case& c : cases) {
        auto key = secret_key_is_valid(c.key);
        EXPECT_EQ(key.has_value(), c.valid) << c.key;
        if (key) {
            EXPECT_EQ(*key, c.key);
        } else {
            EXPECT_EQ(key.error().kind, Kind::InvalidKey);
        }
    }
}

// Without a message the kind's words stand alone, with no trailing colon.
TEST(SecretStoreError, DisplayNamesTheKindAndTheMessage) {
    EXPECT_EQ(SecretStoreError::of(Kind::NotFound).display(), "not found");
    EXPECT_EQ(SecretStoreError::of(Kind::System, "Access is denied. (0x80070005)").display(),
              "system error: Access is denied. (0x80070005)");
}

}  // namespace
}  // namespace corvent::runtime
