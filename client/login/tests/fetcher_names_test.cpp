// What a subscription reply's headers say: usage figures, and the profile's name from the disposition or link.
#include <gtest/gtest.h>

#include <string>

#include "corvent/login/fetcher.hpp"

namespace corvent::login {
namespace {

using Change = auth::UsageUpdate::ExpiryChange;

// The expiry has a separate change value because "not given", "cleared" and "set" must stay
// distinct; the epoch is filled in just for Change::Set and is otherwise 0.
auth::UsageUpdate usage(std::optional<std::uint64_t> upload, std::optional<std::uint64_t> download,
                        std::optional<std::uint64_t> total, Change change = Change::NotGiven, std::int64_t epoch = 0) {
    return auth::UsageUpdate{upload, download, total, change, epoch};
}

// Keys are matched without regard to case and surrounding spaces, and unknown keys are passed
// over. Of repeated figures the last readable one counts, so "upload=1; upload=2" gives 2 while
// "upload=1; upload=x" keeps 1. An expire of 0 is a statement of its own and clears the expiry.
TEST(SubscriptionUserinfo, ReadsTheFiguresAndSkipsWhatIsNotANumber) {
    struct Case {
        std::optional<std::string> header;
        auth::UsageUpdate expected;
    };
    const auto none = std::nullopt;
    // The number cases sit at the edges. One leading plus is allowed, two are not. Usage is
    // unsigned 64-bit, so 18446744073709551615 reads and one more is skipped; expire is signed and
    // ends at 9223372036854775807.
    const Case cases[] = {
        {std::nullopt, usage(none, none, none)},
        {"", usage(none, none, none)},
        {"upload=10; download=+20; total=abc; expire=0", usage(10, 20, none, Change::Cleared)},
        {"  UPLOAD = 5 ;Total=0", usage(5, none, 0)},
        {"u=1; d=2; transfer_enable=3", usage(none, none, none)},
        {"upload=1; upload=2", usage(2, none, none)},
        {"upload=1; upload=x", usage(1, none, none)},
        {"expire=1700000000", usage(none, none, none, Change::Set, 1700000000)},
        {"expire=9223372036854775807", usage(none, none, none, Change::Set, 9223372036854775807)},
        {"expire=5; expire=9223372036854775808", usage(none, none, none, Change::Set, 5)},
        {"expire=5; expire=0", usage(none, none, none, Change::Cleared)},
        {"download=18446744073709551615", usage(none, 18446744073709551615u, none)},
        {"download=18446744073709551616", usage(none, none, none)},
        {"upload=-1; download=+; total=", usage(none, none, none)},
        {"upload=++1; download=1 2; total=0x10", usage(none, none, none)},
        {"upload; =5; download==3", usage(none, none, none)},
        {"upload=007", usage(7, none, none)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_subscription_userinfo(c.header), c.expected) << c.header.value_or("(none)");
    }
}

// The filename* form wins wherever it stands in the header. If it yields no usable name, as with
// ".yaml" or a decoded control character, the plain filename is used instead.
TEST(ProfileNameFromDisposition, PrefersTheUtf8FileNameOverThePlainOne) {
    struct Case {
        std::string header;
        std::optional<std::string> name;
    };
    // "100%25%zz.yaml" decodes %25 to a percent sign, leaves the malformed %zz as it is and loses
    // its ending, giving "100%%zz". A byte that is not UTF-8 becomes U+FFFD. Of two plain names
    // the last counts even when empty, so "a.yaml" followed by "" gives none.
    const Case cases[] = {
        {"attachment; filename*=UTF-8''My%20Sub.yaml; filename=\"other.yaml\"", "My Sub"},
        {"attachment; filename=\"other.yaml\"; filename*=utf-8''My%20Sub.yaml", "My Sub"},
        {"attachment; filename=\"a/b/c.yml\"", "c"},
        {"attachment; FILENAME=Upper.yaml", "Upper"},
        {"attachment; filename*=UTF-8''%E6%9C%BA%E5%9C%BA.yaml", "\xE6\x9C\xBA\xE5\x9C\xBA"},
        {"attachment; filename*=UTF-8''%FFx.yaml", "\xEF\xBF\xBDx"},
        {"attachment; filename*=UTF-8''100%25%zz.yaml", "100%%zz"},
        {"attachment; filename*=\"UTF-8''Quoted.yaml\"", "Quoted"},
        {"attachment; filename*=iso-8859-1''x.yaml", "iso-8859-1''x"},
        {"attachment; filename*=UTF-8''.yaml; filename=b.yml", "b"},
        {"attachment; filename*=UTF-8''a%01b; filename=b.yml", "b"},
        {"attachment; filename=\"a.yaml\"; filename=\"\"", std::nullopt},
        {"attachment; filename=\"a.yaml\"; filename=\"b.yaml\"", "b"},
        {"attachment", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(profile_name_from_disposition(c.header), c.name) << c.header;
}

// Percent escapes stay undecoded here, unlike in the disposition. The query is not part of the
// segment, and a path ending in a slash has no last name to offer.
TEST(ProfileNameFromUrl, TakesTheLastPathSegmentAsWritten) {
    struct Case {
        std::string url;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"https://subs.example/sub/clash.yaml?token=x", "clash"},
        {"https://subs.example/api/v1/client/subscribe?token=x", "subscribe"},
        {"https://subs.example/My%20Sub.yml", "My%20Sub"},
        {"https://subs.example/sub/", std::nullopt},
        {"https://subs.example", std::nullopt},
    };
    // The parse result is dereferenced unchecked, so a URL added to the table must be one that
    // parses.
    for (const Case& c : cases) EXPECT_EQ(profile_name_from_url(*Url::parse(c.url)), c.name) << c.url;
}

// Outer spaces and quotes go, then the folders, then a single lower-case ending: "sub.yaml.yml"
// becomes "sub.yaml" and "SUB.YAML" stays. Spaces bared by removing the ending go as well, which
// turns " c .yml" into "c". If nothing is left there is no name.
TEST(CleanProfileName, KeepsAShortFileNameWithoutFoldersOrYamlEnding) {
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    // The limit is 120 before the ending is removed: 117 letters plus ".yml" make 121 and are
    // refused, although 117 would fit. Control characters and bytes that are not UTF-8 refuse the
    // whole name instead of being cut out.
    const Case cases[] = {
        {"  \"My Sub.yaml\"  ", "My Sub"},
        {"a/b/ c .yml", "c"},
        {"sub.yaml.yml", "sub.yaml"},
        {"SUB.YAML", "SUB.YAML"},
        {"\xE6\x9C\xBA\xE5\x9C\xBA", "\xE6\x9C\xBA\xE5\x9C\xBA"},
        {std::string(120, 'n'), std::string(120, 'n')},
        {std::string(121, 'n'), std::nullopt},
        {std::string(117, 'n') + ".yml", std::nullopt},  // the length counts before the ending goes
        {"x\x01y", std::nullopt},
        {"x\ty", std::nullopt},
        {"x\x7f", std::nullopt},
        {"x\xC2\x85y", std::nullopt},  // U+0085, a C1 control
        {"x\xC2\xA0y", "x\xC2\xA0y"},  // U+00A0 is no control
        {"x\xFFy", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\"\"", std::nullopt},
        {".yaml", std::nullopt},
        {"folder/", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_profile_name(c.text), c.name) << c.text;
}

}  // namespace
}  // namespace corvent::login
