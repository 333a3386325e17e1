/*
 * Checks how usage records are read from JSON, written back and merged with an update, using
 * tables of cases run through the functions of SubscriptionUsage. Reading gives either a record or
 * an error text, so accepted and refused inputs have a table each. The write test feeds its own
 * output back into the readers, which ties the two directions together, while the merge test works
 * on records alone. The tests share no state and touch no files: the JSON file header is needed
 * only for its concept.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "corvent/auth/subscription_usage.hpp"
#include "corvent/base/atomic_json_file.hpp"

namespace corvent::auth {
namespace {

// Fails the build, not a test run, if to_json stops giving something convertible to Json or
// from_json stops returning std::expected with a std::string error; read_json_file and
// write_json_file_atomic accept only such types.
static_assert(files::JsonRecord<SubscriptionUsage>, "usage records are stored through the JSON file helpers");

// The three counts have the same type, so swapping two of them compiles silently; the order is
// upload, download, total. Leaving the expiry out means the record has none, which the writer
// shows as null.
SubscriptionUsage usage(std::uint64_t up, std::uint64_t down, std::uint64_t total,
                        std::optional<Expiry> expiry = std::nullopt) {
    return SubscriptionUsage{up, down, total, std::move(expiry)};
}

// Counts may use the whole unsigned 64-bit range, while a numeric expiry goes up to the signed
// 64-bit maximum. Absent and null members both leave a count at 0 or the expiry unset, as does a
// blank expiry string. In the first case "expired_at" is not an accepted alias, so its 5 is
// dropped and no expiry results. An array is read by position as upload, download, total, expiry.
TEST(SubscriptionUsageRead, AcceptsEveryAliasNumbersAsDigitStringsAndIgnoresOtherMembers) {
    struct Case {
        std::string_view json;
        SubscriptionUsage expected;
    };
    const Case cases[] = {
        {R"({"u": 1, "d": "2", "transfer_enable": "+3", "expired_at": 5})", usage(1, 2, 3)},
        {R"({"uploadBytes": 4, "downloadBytes": 5, "totalBytes": 6, "expiresAt": 7})",
         usage(4, 5, 6, Expiry::epoch_seconds(7))},
        {R"({"upload": 1, "download": 2, "total": 3, "expire": "8"})", usage(1, 2, 3, Expiry::epoch_seconds(8))},
        {R"({"upload_bytes": 1, "download_bytes": 2, "total_bytes": 3, "expireAt": " +9 "})",
         usage(1, 2, 3, Expiry::epoch_seconds(9))},
        {R"({"expires_at": 9223372036854775807})",
         usage(0, 0, 0, Expiry::epoch_seconds(std::numeric_limits<std::int64_t>::max()))},
        {R"({"Upload": 5, "U": 6, "total": null, "expire": null})", usage(0, 0, 0)},  // names are case-sensitive
        {R"({"u": "18446744073709551615", "d": " 0 "})", usage(std::numeric_limits<std::uint64_t>::max(), 0, 0)},
        {R"({"u": "\u3000 12\t"})", usage(12, 0, 0)},  // Unicode blanks are trimmed
        {R"({})", usage(0, 0, 0)},
        {R"({"expire": ""})", usage(0, 0, 0)},
        {R"({"expire": " \n "})", usage(0, 0, 0)},
        {R"({"expire": "2025-01-31T23:59:59Z"})", usage(0, 0, 0, Expiry::iso_text("2025-01-31T23:59:59Z"))},
        {R"({"expire": " 2025-01-31 23:59:59+08:00 "})",
         usage(0, 0, 0, Expiry::iso_text("2025-01-31 23:59:59+08:00"))},
        {R"({"expire": "2025-01-31T23:59:59-0500"})", usage(0, 0, 0, Expiry::iso_text("2025-01-31T23:59:59-0500"))},
        {R"([1, "2", 3, "2025-01-31T23:59:59Z"])", usage(1, 2, 3, Expiry::iso_text("2025-01-31T23:59:59Z"))},
        {R"([null, null, null, null])", usage(0, 0, 0)},
    };
    for (const Case& c : cases) {
        auto read = SubscriptionUsage::from_json_text(c.json);
        // Must be the fatal form: the next line dereferences the result, which is undefined when
        // it holds an error. A failure therefore also skips the remaining cases.
        ASSERT_TRUE(read) << c.json << ": " << read.error();
        EXPECT_EQ(*read, c.expected) << c.json;
    }
}

// The error texts are compared exactly, so rewording one breaks this test. Two aliases of one
// field count as a duplicate, reported under the name the writer uses: "upload" with "u" names
// `uploadBytes`. JSON numbers and numeric strings have separate messages. The string
// "18446744073709551616" is one above the unsigned 64-bit maximum and is refused instead of
// wrapping. An expiry string of "-9223372036854775808" still parses and is called not positive,
// whereas "9223372036854775808" does not fit and gets the epoch-or-ISO message.
TEST(SubscriptionUsageRead, RefusesBadValuesWithTheReason) {
    struct Case {
        std::string_view json;
        std::string_view error;
    };
    const Case cases[] = {
        {R"({"upload": 1, "u": 2})", "duplicate field `uploadBytes`"},
        {R"({"expire": 1, "expiresAt": 1})", "duplicate field `expiresAt`"},
        {R"({"upload": -1})", "usage must be a non-negative integer"},
        {R"({"total": 1.0})", "usage must be a non-negative integer"},
        {R"({"upload": " "})", "usage string must contain a non-negative integer"},
        {R"({"upload": ""})", "usage string must contain a non-negative integer"},
        {R"({"upload": "+"})", "usage string must contain a non-negative integer"},
        {R"({"upload": "-"})", "usage string must contain a non-negative integer"},
        {R"({"upload": "-1"})", "usage string must contain a non-negative integer"},
        {R"({"upload": "++1"})", "usage string must contain a non-negative integer"},
        {R"({"upload": "1e3"})", "usage string must contain a non-negative integer"},
        {R"({"upload": "1 2"})", "usage string must contain a non-negative integer"},
        {R"({"upload": "18446744073709551616"})", "usage string must contain a non-negative integer"},
        {R"({"upload": true})", "usage must be a number or numeric string"},
        {R"({"upload": [1]})", "usage must be a number or numeric string"},
        {R"({"expire": 0})", "expiry epoch must be a positive integer"},
        {R"({"expire": -5})", "expiry epoch must be a positive integer"},
        {R"({"expire": 1.5})", "expiry epoch must be a positive integer"},
        {R"({"expire": 9223372036854775808})", "expiry epoch must be a positive integer"},
        {R"({"expire": "0"})", "expiry epoch must be positive"},
        {R"({"expire": "-3"})", "expiry epoch must be positive"},
        {R"({"expire": "-9223372036854775808"})", "expiry epoch must be positive"},
        {R"({"expire": "9223372036854775808"})", "expiry must be epoch seconds or ISO-8601"},
        {R"({"expire": "2025-01-31"})", "expiry must be epoch seconds or ISO-8601"},
        {R"({"expire": "2025-01-31T23:59:59"})", "expiry must be epoch seconds or ISO-8601"},  // no zone, 19 long
        {R"({"expire": "2025-01-31T23:59:59.000"})", "expiry must be epoch seconds or ISO-8601"},  // no zone
        {R"({"expire": "2025/01/31T23:59:59Z"})", "expiry must be epoch seconds or ISO-8601"},
        {R"({"expire": "2025-01-31X23:59:59Z"})", "expiry must be epoch seconds or ISO-8601"},
        {R"({"expire": "2025-01-31T23.59.59.00Z"})", "expiry must be epoch seconds or ISO-8601"},  // no ":"
        {R"({"expire": true})", "expiry must be a number or string"},
        {R"({"expire": {}})", "expiry must be a number or string"},
        {R"({"u": 1, "expire": true, "d": 2})", "expiry must be a number or string"},
        {R"("1")", "usage must be a JSON object"},
        {R"([1, 2, 3])", "invalid length 3, expected 4 usage fields"},
    };
    for (const Case& c : cases) {
        auto read = SubscriptionUsage::from_json_text(c.json);
        // Fatal because error() may only be read when the result holds no record.
        ASSERT_FALSE(read) << c.json;
        EXPECT_EQ(read.error(), c.error) << c.json;
    }
    // The closing brace is missing, so this is not JSON at all; only the failure is checked here,
    // not its text.
    EXPECT_FALSE(SubscriptionUsage::from_json_text(R"({"u": 1)"));
}

// The compact text is compared byte for byte, so member order, the explicit null and the lack of
// spaces are all fixed. A numeric expiry is written as a number and an ISO one as its unchanged
// text.
TEST(SubscriptionUsageWrite, AlwaysAllFourMembersInOrderAndReadsBackTheSame) {
    struct Case {
        SubscriptionUsage usage;
        std::string_view compact;
    };
    const Case cases[] = {
        {usage(0, 0, 0), R"({"uploadBytes":0,"downloadBytes":0,"totalBytes":0,"expiresAt":null})"},
        {usage(1, 2, 18446744073709551615ull, Expiry::epoch_seconds(1767225600)),
         R"({"uploadBytes":1,"downloadBytes":2,"totalBytes":18446744073709551615,"expiresAt":1767225600})"},
        {usage(5, 0, 9, Expiry::iso_text("2025-01-31 23:59:59+08:00")),
         R"({"uploadBytes":5,"downloadBytes":0,"totalBytes":9,"expiresAt":"2025-01-31 23:59:59+08:00"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.usage.to_json_compact(), c.compact);
        // Comparing a std::expected with a plain record is true only if it holds an equal record,
        // so a failed read fails the check without a separate test for success.
        EXPECT_EQ(SubscriptionUsage::from_json_text(c.usage.to_json_compact()), c.usage);
        EXPECT_EQ(SubscriptionUsage::from_json(c.usage.to_json()), c.usage);
    }
    // The indented form uses two spaces per level and ends without a newline.
    EXPECT_EQ(usage(1, 2, 3).to_json_pretty(),
              "{\n  \"uploadBytes\": 1,\n  \"downloadBytes\": 2,\n  \"totalBytes\": 3,\n  \"expiresAt\": null\n}");
}

// An empty optional in the update keeps the previous count, but a given 0 replaces it: download 7
// becomes 0 while 5 and 100 stay. The expiry needs its own change marker, because keeping it and
// clearing it are different requests; an update that leaves the marker at its default keeps the
// old expiry.
TEST(SubscriptionUsageMerge, TakesWhatTheUpdateGivesAndKeepsTheRest) {
    using Change = UsageUpdate::ExpiryChange;
    // The three counts differ from one another, so a merge that mixed up two fields would show.
    const SubscriptionUsage previous = usage(5, 7, 100, Expiry::iso_text("2025-01-31T23:59:59Z"));
    struct Case {
        const char* name;
        UsageUpdate update;
        SubscriptionUsage expected;
    };
    const Case cases[] = {
        {"nothing", {}, previous},
        {"download 0 only", {std::nullopt, 0, std::nullopt}, usage(5, 0, 100, Expiry::iso_text("2025-01-31T23:59:59Z"))},
        {"all numbers", {1, 2, 3}, usage(1, 2, 3, Expiry::iso_text("2025-01-31T23:59:59Z"))},
        {"expiry cleared", {std::nullopt, std::nullopt, std::nullopt, Change::Cleared}, usage(5, 7, 100)},
        {"expiry set", {std::nullopt, std::nullopt, 0, Change::Set, 1767225600},
         usage(5, 7, 0, Expiry::epoch_seconds(1767225600))},
    };
    for (const Case& c : cases) EXPECT_EQ(SubscriptionUsage::merge(c.update, previous), c.expected) << c.name;
    // Setting an expiry also works when the previous record had none, and an epoch value of 9
    // replaces nothing else.
    EXPECT_EQ(SubscriptionUsage::merge({std::nullopt, std::nullopt, std::nullopt, Change::Set, 9}, usage(0, 0, 0)),
              usage(0, 0, 0, Expiry::epoch_seconds(9)));
}

}  // namespace
}  // namespace corvent::auth
