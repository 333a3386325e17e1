/*
 * Pins down how the source book is parsed from JSON, kept as one text entry in a secret store,
 * edited in memory and turned into source keys, hosts and views. Text passes through
 * json::parse_strict and then SourceBook::from_json, which fills in optional members and fails on
 * missing required ones; saving and loading use the same format and report failures as the Storage
 * kind. Edits such as find_or_add and record_fetch change the book object alone, so a caller has
 * to save it before the store shows them. Every test builds its own book or in-memory store, so
 * the tests need no order among themselves.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "corvent/login/source_book.hpp"
#include "corvent/runtime/testing/in_memory_secret_store.hpp"

namespace corvent::login {
namespace source_book_test_cases {
namespace {

using auth::Expiry;
using auth::SubscriptionUsage;
using StoreError = runtime::SecretStoreError;

// Corrupt and Io failures of the store, text that does not read as a book and names or links that
// are not UTF-8 all have to compare equal to this one value.
const LoginError kStorage = LoginError::of(LoginError::Kind::Storage);

// A missing entry gives an empty string here, so a comparison with non-empty text also proves that
// the entry exists.
std::string stored_text(const runtime::testing::InMemorySecretStore& store) {
    const auto bytes = store.value("quendara.source_book.v1");
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Only the upload count varies; download and total are zero and the expiry is unset, which keeps
// the expected values in the tables short.
SourceStats stats(std::uint64_t up, std::uint64_t at, std::optional<std::string> etag) {
    return SourceStats{SubscriptionUsage{up, 0, 0, std::nullopt}, at, std::move(etag)};
}

TEST(SourceBookRead, MissingOptionalMembersTakeTheirDefaults) {
    struct Case {
        const char* name;
        std::string_view json;
        SourceBook expected;
    };
    // A missing custom_name reads as true, not as false; the case with an explicit false shows
    // that the two are told apart.
    const SourceItem plain{"id-1", "n", "https://a.test/", true, std::nullopt};
    // A null member reads like a missing one, and unknown members are ignored, even a version
    // number. The statistics case gives the upload count as u, a shorter name than the uploadBytes
    // that saving writes.
    const Case cases[] = {
        {"only items", R"({"items":[]})", SourceBook{}},
        {"nulls", R"({"home":null,"items":[],"home_stats":null})", SourceBook{}},
        {"item without custom_name and stats", R"({"items":[{"id":"id-1","name":"n","url":"https://a.test/"}]})",
         SourceBook{std::nullopt, {plain}, std::nullopt}},
        {"item with custom_name false and null stats",
         R"({"items":[{"id":"id-1","name":"n","url":"https://a.test/","custom_name":false,"stats":null}]})",
         SourceBook{std::nullopt, {SourceItem{"id-1", "n", "https://a.test/", false, std::nullopt}}, std::nullopt}},
        {"stats without updatedAtMs and etag", R"({"items":[],"home_stats":{"usage":{"u":5}}})",
         SourceBook{std::nullopt, {}, stats(5, 0, std::nullopt)}},
        {"unknown members", R"({"items":[],"home":{"url":"h","name":"Home","x":1},"version":9})",
         SourceBook{HomeSource{"h", "Home"}, {}, std::nullopt}},
    };
    for (const Case& c : cases) {
        auto value = json::parse_strict(c.json);
        ASSERT_TRUE(value) << c.name;
        auto book = SourceBook::from_json(*value);
        ASSERT_TRUE(book) << c.name << ": " << book.error();
        EXPECT_EQ(*book, c.expected) << c.name;
    }
}

// A book needs an items array, an item needs id, name and url, and statistics need usage. Wrong
// types and negative numbers are refused instead of being converted or clamped, and one bad member
// makes the whole book fail rather than dropping the item it belongs to.
TEST(SourceBookRead, MissingRequiredMembersAndWrongTypesFail) {
    const std::string_view cases[] = {
        R"({})",
        R"({"items":{}})",
        R"([])",
        R"({"items":[],"home_stats":{"updatedAtMs":1}})",  // stats without usage
        R"({"items":[{"id":"i","name":"n","url":"u","stats":{"etag":null}}]})",
        R"({"items":[{"id":"i","name":"n"}]})",
        R"({"items":[{"id":"i","url":"u"}]})",
        R"({"items":[{"name":"n","url":"u"}]})",
        R"({"items":[],"home":{"url":"h"}})",
        R"({"items":[{"id":"i","name":"n","url":"u","custom_name":"yes"}]})",
        R"({"items":[],"home_stats":{"usage":{},"updatedAtMs":-1}})",
        R"({"items":[],"home_stats":{"usage":{"u":-1}}})",
        R"({"items":[],"home_stats":{"usage":{},"etag":5}})",
    };
    for (const std::string_view text : cases) {
        auto value = json::parse_strict(text);
        // Each text is valid JSON, so the failure below comes from from_json and not from the
        // parser.
        ASSERT_TRUE(value) << text;
        EXPECT_FALSE(SourceBook::from_json(*value)) << text;
    }
}

// The stored text is compared byte for byte: member order, null for the absent home_stats and
// non-ASCII names written unescaped are all part of the format, and a change to any of them fails
// here.
TEST(SourceBookStore, SavesCompactJsonWithEveryMemberAndLoadsItBack) {
    runtime::testing::InMemorySecretStore store;
    SourceBook book;
    book.home = HomeSource{"https://home.test/sub", "账户"};
    // All optional members of the item are filled, so losing one on the way out or back shows up.
    // The ETag holds its own quotes, which have to be escaped in the text and restored on loading.
    book.items.push_back(SourceItem{"0f8fad5b-d9cb-469f-a165-70867728950e", "mine", "https://b.test/x", true,
                                    SourceStats{SubscriptionUsage{1, 2, 3, Expiry::epoch_seconds(99)}, 7, "\"e\""}});
    ASSERT_TRUE(save_source_book(store, book));
    EXPECT_EQ(stored_text(store),
              R"({"home":{"url":"https://home.test/sub","name":"账户"},"items":[{"id":"0f8fad5b-d9cb-469f-a165-)"
              R"(70867728950e","name":"mine","url":"https://b.test/x","custom_name":true,"stats":{"usage":)"
              R"({"uploadBytes":1,"downloadBytes":2,"totalBytes":3,"expiresAt":99},"updatedAtMs":7,"etag":"\"e\""}}],)"
              R"("home_stats":null})");
    EXPECT_EQ(load_source_book(store), book);
}

TEST(SourceBookStore, NothingStoredIsAnEmptyBookAndEveryOtherFailureIsStorage) {
    runtime::testing::InMemorySecretStore store;
    EXPECT_EQ(load_source_book(store), SourceBook{});

    // The store is still empty at this point, so the injected error has to be told apart from a
    // missing entry. If it read as an empty book, a later save could overwrite the sources that
    // are really stored.
    store.fail_next_get(StoreError::of(StoreError::Kind::Corrupt));
    EXPECT_EQ(load_source_book(store).error(), kStorage);

    // Among these are a book without items, text following the closing brace and a member that
    // appears twice; strict parsing refuses the last two although a lenient parser might accept
    // them.
    for (const std::string_view stored : {"", "{\"home\":null}", "{\"items\":[]} x", "{\"items\":[],\"items\":[]}"}) {
        store.set_text("quendara.source_book.v1", stored);
        EXPECT_EQ(load_source_book(store).error(), kStorage) << stored;
    }

    // The last text of the loop is still stored, and a failed save has to leave exactly that
    // behind.
    store.fail_next_put(StoreError::of(StoreError::Kind::Io, "disk full"));
    EXPECT_EQ(save_source_book(store, SourceBook{}).error(), kStorage);
    EXPECT_EQ(stored_text(store), "{\"items\":[],\"items\":[]}") << "the failed save changed nothing";

    SourceBook not_utf8;
    // The byte FF never occurs in UTF-8, so the book cannot be written as JSON text, and the save
    // has to report that instead of storing something that will not load.
    not_utf8.home = HomeSource{"https://h.test/\xFF", "h"};
    EXPECT_EQ(save_source_book(store, not_utf8).error(), kStorage);
}

// The key is the prefix home: and the hex SHA-256 of the link after trimming and lowering ASCII
// letters. The text "  ABC\t\n" becomes abc and so gets the digest of abc; when only blanks were
// given, nothing is left to hash and the fixed key home:default is used.
TEST(SourceKeys, HomeKeyIgnoresSurroundingBlanksAndAsciiCase) {
    // SHA-256 of "abc" and of "\xC3\x89" ("É"), the latter kept in its case.
    const std::string abc = "home:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Case {
        std::string_view link;
        std::string key;
    };
    // Trimming covers Unicode blanks too: U+3000, U+00A0 and U+2003 appear here as UTF-8 bytes.
    // The literals around aBc are split because a hex escape takes in every hex digit after it, so
    // \x80aBc would swallow all three letters.
    const Case cases[] = {
        {"abc", abc},
        {"  ABC\t\n", abc},
        {"\xE3\x80\x80" "aBc" "\xC2\xA0", abc},
        {"", "home:default"},
        {"   ", "home:default"},
        {"\xE2\x80\x83\r\n", "home:default"},
    };
    for (const Case& c : cases) EXPECT_EQ(home_source_key(c.link), c.key) << c.link;
    EXPECT_NE(home_source_key("\xC3\x89"), home_source_key("\xC3\xA9")) << "only ASCII letters fold";
    // Only blanks at the ends are dropped; one inside the text makes another key.
    EXPECT_NE(home_source_key("a bc"), abc);
    // An item key is trimmed the same way, but keeps the id readable instead of hashing it.
    EXPECT_EQ(item_source_key(" \t0f8fad5b-d9cb-469f-a165-70867728950e\xE3\x80\x80"),
              "source:0f8fad5b-d9cb-469f-a165-70867728950e");
}

// The host is lowered, user name and password are dropped, and the port is compared with the
// default of the link's own scheme: 443 disappears from an https link but stays in an http one.
TEST(SourceHost, HostWithAPortOnlyWhenItIsNotTheSchemeDefault) {
    struct Case {
        std::string_view link;
        std::optional<std::string> host;
    };
    // The failing links cover the ways to have no host: text that is no URL, a scheme without an
    // authority such as mailto, and a port above 65535, which makes the whole link invalid. An
    // IPv6 address keeps its brackets so that the port after it stays readable.
    const Case cases[] = {
        {"https://sub.example.com/api?token=1", "sub.example.com"},
        {"https://sub.example.com:443/x", "sub.example.com"},
        {"http://sub.example.com:80/x", "sub.example.com"},
        {"https://sub.example.com:8443/x", "sub.example.com:8443"},
        {"http://sub.example.com:443/x", "sub.example.com:443"},
        {"HTTPS://User:pw@SUB.Example.COM/", "sub.example.com"},
        {"  https://a.test/  ", "a.test"},
        {"https://[2001:db8::1]:9000/", "[2001:db8::1]:9000"},
        {"http://10.0.0.1/", "10.0.0.1"},
        {"not a url", std::nullopt},
        {"", std::nullopt},
        {"https://", std::nullopt},
        {"mailto:a@b.test", std::nullopt},
        {"https://a.test:99999/", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(source_host(c.link), c.host) << c.link;
}

TEST(SourceBookEdit, FindOrAddReturnsTheExactItemOrAddsAnUnnamedOne) {
    SourceBook book;
    const SourceItem added = book.find_or_add("https://a.test/Sub");
    // The id is a random version 4 UUID in lowercase: the third group starts with 4 and the fourth
    // with 8, 9, a or b. Since it differs on each run, the expected item below borrows it from the
    // result.
    EXPECT_TRUE(std::regex_match(added.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << added.id;
    // An added item gets the fixed fallback name with custom_name false, unlike an item read from
    // JSON without that member.
    EXPECT_EQ(added, (SourceItem{added.id, "导入的订阅", "https://a.test/Sub", false, std::nullopt}));
    ASSERT_EQ(book.items.size(), 1u);

    EXPECT_EQ(book.find_or_add("https://a.test/Sub"), added);
    EXPECT_EQ(book.items.size(), 1u);

    const SourceItem other = book.find_or_add("https://a.test/sub");  // differs in case only
    EXPECT_NE(other.id, added.id);
    ASSERT_EQ(book.items.size(), 2u);
    // The leading blank is neither trimmed nor ignored in the match, so this makes a third item; a
    // caller who wants the existing one has to trim first.
    EXPECT_EQ(book.find_or_add(" https://a.test/Sub").url, " https://a.test/Sub") << "the link as given";
    EXPECT_EQ(book.items.size(), 3u);

    SourceItem copy = book.find_or_add("https://a.test/Sub");
    copy.name = "changed";
    EXPECT_EQ(book.items[0].name, "导入的订阅") << "a copy is returned";
}

// The target is chosen in a fixed order: the home flag wins whatever the link is, then the home
// link, then the first item with exactly that link. An unknown link changes nothing and adds no
// item.
TEST(SourceBookEdit, RecordFetchReplacesTheStatisticsOfTheMatchingSourceOnly) {
    const SubscriptionUsage usage{10, 20, 30, Expiry::iso_text("2030-01-01T00:00:00Z")};
    const auto book_with_stats = [] {
        SourceBook book;
        book.home = HomeSource{"https://home.test/", "home"};
        book.home_stats = stats(1, 1, "old-home");
        // The items i1 and i2 share a link on purpose, to show that only the first of them is
        // updated.
        book.items = {SourceItem{"i1", "one", "https://one.test/", true, stats(2, 2, "old-one")},
                      SourceItem{"i2", "dup", "https://one.test/", true, std::nullopt},
                      SourceItem{"i3", "two", "https://two.test/", true, std::nullopt}};
        return book;
    };
    struct Case {
        const char* name;
        std::string_view link;
        bool home;
        std::optional<std::string> etag;
        int target;  // -1: home statistics; -2: nothing; else the item index
    };
    const Case cases[] = {
        {"home flag with another link", "https://other.test/", true, "e", -1},
        {"the home link", "https://home.test/", false, std::nullopt, -1},
        {"first item with the link", "https://one.test/", false, "e", 0},
        {"an item without statistics", "https://two.test/", false, "e", 2},
        {"unknown link", "https://other.test/", false, "e", -2},
        {"home link in another case", "https://HOME.test/", false, "e", -2},
    };
    for (const Case& c : cases) {
        // Both books come from the same helper, so after the expected target is set, any other
        // difference is an unwanted side effect.
        SourceBook book = book_with_stats();
        SourceBook expected = book_with_stats();
        // The old statistics are replaced as a whole, not merged: in the home link case the
        // missing ETag clears old-home.
        const SourceStats fresh{usage, 1700000000123, c.etag};
        if (c.target == -1) expected.home_stats = fresh;
        if (c.target >= 0) expected.items[static_cast<std::size_t>(c.target)].stats = fresh;
        book.record_fetch(c.link, c.home, usage, c.etag, [] { return std::uint64_t{1700000000123}; });
        EXPECT_EQ(book, expected) << c.name;
    }
}

TEST(SourceBookEdit, TheDefaultClockIsTheSystemClockInUnixMilliseconds) {
    SourceBook book;
    book.home = HomeSource{"h", "home"};
    // Taken before the call, so the recorded time cannot be smaller as long as the system clock is
    // not set back.
    const std::uint64_t before = system_unix_ms();
    book.record_fetch("h", false, SubscriptionUsage{}, std::nullopt);
    ASSERT_TRUE(book.home_stats);
    EXPECT_GE(book.home_stats->updated_at_ms, before);
    EXPECT_GT(before, 1577836800000u) << "after 2020 in milliseconds";
}

TEST(IsHomeSource, TheHomeLinkOrForAPanelAccountAnyLinkThatIsNoItem) {
    runtime::testing::InMemorySecretStore store;
    SourceBook book;
    book.home = HomeSource{"https://home.test/", "home"};
    book.items = {SourceItem{"i1", "one", "https://one.test/", true, std::nullopt}};
    ASSERT_TRUE(save_source_book(store, book));
    // The third member, the authorization, is what makes these the secrets of a panel account.
    // Both sets hold the link x, which matches nothing in the book, so the answers depend on the
    // link passed in.
    const SessionSecrets panel{secret::SecretText("x"), std::nullopt, secret::SecretText("auth"), std::nullopt,
                               std::nullopt};
    const SessionSecrets plain{secret::SecretText("x")};
    struct Case {
        std::string_view link;
        // A reference, so the secrets have to outlive the table; both are locals declared before
        // it.
        const SessionSecrets& secrets;
        bool home;
    };
    const Case cases[] = {
        {"https://home.test/", plain, true},   {"https://home.test/", panel, true},
        {"https://one.test/", panel, false},   {"https://other.test/", panel, true},
        {"https://other.test/", plain, false}, {"https://HOME.test/", plain, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_home_source(store, c.secrets, c.link), c.home) << c.link;

    // The text has no items and so fails to load. The same link and secrets gave true above, so
    // false here comes from the failed load alone.
    store.set_text("quendara.source_book.v1", "{}");
    EXPECT_FALSE(is_home_source(store, panel, "https://home.test/")) << "an unreadable book";
}

// Absent host, statistics, expiry and ETag are written as null instead of being left out, so a
// reader finds the same members in every view.
TEST(SourceViewWrite, EveryMemberInOrderWithNulls) {
    const SourceView home{"home", "账户", true, true, "sub.example.com", std::nullopt};
    EXPECT_EQ(*json::dump_compact(home.to_json()),
              R"({"id":"home","name":"账户","active":true,"home":true,"host":"sub.example.com","stats":null})");
    const SourceView item{"i", "n", false, false, std::nullopt, stats(1, 2, std::nullopt)};
    EXPECT_EQ(*json::dump_compact(item.to_json()),
              R"({"id":"i","name":"n","active":false,"home":false,"host":null,"stats":{"usage":{"uploadBytes":1,)"
              R"("downloadBytes":0,"totalBytes":0,"expiresAt":null},"updatedAtMs":2,"etag":null}})");
}

}  // namespace
}  // namespace source_book_test_cases
}  // namespace corvent::login
