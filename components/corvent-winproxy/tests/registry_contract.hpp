/*
 * Runs one set of parameterised tests against whatever registry implementation a factory supplies.
 * For each test the fixture builds a new scratch registry, creates its root key and addresses keys
 * by paths relative to that root. The tests pin down which errors missing, deleted and
 * insufficiently opened keys give, that type and bytes survive a round trip, that names ignore
 * case and how far a recursive delete reaches. TEST_P defines members and registrars right here,
 * so a second inclusion in the same program would define them twice.
 */
#pragma once
// What the backend relies on from a registry, checked against every
// implementation: the in-memory one here, the Windows one under Windows and
// Wine. Include from exactly one source file per test program and
// instantiate with INSTANTIATE_TEST_SUITE_P.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "corvent/winproxy/registry.hpp"
#include "test_printers.hpp"

namespace corvent::winproxy {

// A registry with a scratch key `root` that is removed afterwards.
class ScratchRegistry {
public:
    virtual ~ScratchRegistry() = default;
    virtual Registry& registry() = 0;
    // No trailing backslash, because path() inserts the separator itself.
    virtual std::string root() const = 0;
};

using ScratchFactory = std::function<std::unique_ptr<ScratchRegistry>()>;

class RegistryContract : public ::testing::TestWithParam<ScratchFactory> {
protected:
    void SetUp() override {
        // GetParam() yields the factory and the second pair of parentheses calls it. This has to
        // come first: registry() and root() both go through scratch_.
        scratch_ = GetParam()();
        ASSERT_TRUE(registry().create_key(root())) << "scratch key";
    }
    Registry& registry() { return scratch_->registry(); }
    std::string root() const { return scratch_->root(); }
    std::string path(const std::string& relative) const { return relative.empty() ? root() : root() + "\\" + relative; }

    // A failed open is recorded as a non-fatal failure and comes back as null, since ASSERT macros
    // cannot be used in a function that returns a value.
    std::unique_ptr<RegistryKey> open(const std::string& relative, KeyAccess access) {
        auto key = registry().open_key(path(relative), access);
        EXPECT_TRUE(key) << relative << ": error " << (key ? 0u : key.error());
        return key ? std::move(*key) : nullptr;
    }

private:
    std::unique_ptr<ScratchRegistry> scratch_;
};

TEST_P(RegistryContract, MissingKeysAndValuesReadAsMissing) {
    auto missing = registry().open_key(path("missing"), KeyAccess::Query);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_missing(missing.error())) << missing.error();
    auto deleted = registry().delete_tree(path("missing"));
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(is_missing(deleted.error())) << deleted.error();

    // Creating a\b in one call must also create a, which is opened next.
    ASSERT_TRUE(registry().create_key(path("a\\b")));
    auto parent = open("a", KeyAccess::QueryAndSet);
    ASSERT_TRUE(parent);
    // For a missing value the code must be exactly kErrorFileNotFound, while a missing key may
    // give whatever is_missing accepts.
    auto value = parent->query("Nothing");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), kErrorFileNotFound);
    auto removed = parent->delete_value("Nothing");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), kErrorFileNotFound);
}

TEST_P(RegistryContract, ValuesComeBackByteForByte) {
    auto key = open("", KeyAccess::QueryAndSet);
    ASSERT_TRUE(key);
    // The unusual entries forbid tidying up: text without a terminating NUL must not gain one,
    // empty data must stay a present value, and type number 12 must come back as 12.
    const std::pair<const char*, RegistryValue> values[] = {
        {"Text", RegistryValue::text("127.0.0.1:7890")},
        {"TextWithoutNul", RegistryValue{{'a', 0, 'b', 0}, kRegSz}},
        {"Expandable", RegistryValue{{'%', 0, 'x', 0, '%', 0, 0, 0}, kRegExpandSz}},
        {"EmptyBinary", RegistryValue{{}, kRegBinary}},
        {"Number", RegistryValue::dword(0xDEADBEEF)},
        {"BigNumber", RegistryValue::qword(0x0123456789ABCDEF)},
        {"OddType", RegistryValue{{1, 2, 3}, 12}},
    };
    for (const auto& [name, value] : values) {
        ASSERT_TRUE(key->set(name, value)) << name;
    }
    // Reading starts only after the last write, so a write that disturbs an earlier value is
    // noticed too.
    for (const auto& [name, value] : values) {
        auto read = key->query(name);
        ASSERT_TRUE(read) << name << ": error " << read.error();
        EXPECT_EQ(*read, value) << name;
    }
    ASSERT_TRUE(key->flush());
}

TEST_P(RegistryContract, NamesIgnoreCase) {
    ASSERT_TRUE(registry().create_key(path("Internet Settings")));
    auto key = open("INTERNET SETTINGS", KeyAccess::QueryAndSet);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set("ProxyEnable", RegistryValue::dword(1)));
    EXPECT_EQ(key->query("proxyenable"), RegistryValue::dword(1));
    ASSERT_TRUE(key->delete_value("PROXYENABLE"));
    EXPECT_FALSE(key->query("ProxyEnable"));
}

TEST_P(RegistryContract, HandlesHaveOnlyTheRightsTheyWereOpenedWith) {
    ASSERT_TRUE(open("", KeyAccess::QueryAndSet)->set("Value", RegistryValue::dword(1)));

    auto query_only = open("", KeyAccess::Query);
    ASSERT_TRUE(query_only);
    EXPECT_EQ(query_only->query("Value"), RegistryValue::dword(1));
    // Comparing with std::unexpected demands failure and this exact code in one step.
    EXPECT_EQ(query_only->set("Value", RegistryValue::dword(2)), std::unexpected(kErrorAccessDenied));
    EXPECT_EQ(query_only->delete_value("Value"), std::unexpected(kErrorAccessDenied));

    auto set_only = open("", KeyAccess::Set);
    ASSERT_TRUE(set_only);
    EXPECT_EQ(set_only->query("Value"), std::unexpected(kErrorAccessDenied));
    EXPECT_TRUE(set_only->set("Value", RegistryValue::dword(3)));
    EXPECT_TRUE(set_only->flush());
    // A new handle reads 3, so the write reached the key itself and not just the handle that made
    // it.
    EXPECT_EQ(open("", KeyAccess::Query)->query("Value"), RegistryValue::dword(3));
}

TEST_P(RegistryContract, DeleteTreeRemovesEverythingBelow) {
    ASSERT_TRUE(registry().create_key(path("tree\\child\\grandchild")));
    ASSERT_TRUE(open("tree", KeyAccess::Set)->set("A", RegistryValue::dword(1)));
    ASSERT_TRUE(open("tree\\child", KeyAccess::Set)->set("B", RegistryValue::dword(1)));
    // Shares the leading text "tree" without being below it; a delete that matched plain string
    // prefixes would take it along.
    ASSERT_TRUE(registry().create_key(path("tree-sibling")));

    // Opened before the deletion on purpose, to see what a handle does once its key is gone.
    auto held = open("tree", KeyAccess::QueryAndSet);
    ASSERT_TRUE(registry().delete_tree(path("tree")));
    for (const char* gone : {"tree", "tree\\child", "tree\\child\\grandchild"}) {
        auto key = registry().open_key(path(gone), KeyAccess::Query);
        ASSERT_FALSE(key) << gone;
        EXPECT_TRUE(is_missing(key.error())) << gone;
    }
    EXPECT_TRUE(registry().open_key(path("tree-sibling"), KeyAccess::Query));

    // A handle that outlived its key writes nowhere.
    ASSERT_TRUE(held);
    EXPECT_EQ(held->set("A", RegistryValue::dword(2)), std::unexpected(kErrorKeyDeleted));
    EXPECT_EQ(held->query("A"), std::unexpected(kErrorKeyDeleted));
    // The refused write must not have brought the key back either.
    EXPECT_FALSE(registry().open_key(path("tree"), KeyAccess::Query));
}

}  // namespace corvent::winproxy
