/*
 * Runs tables of hosts and URLs through the checks that decide which origins a configuration may
 * name: the suffix match for hosts, the rule for https origins and the rule for plain-http
 * fallbacks. Both URL rules take the same suffix list but differ on ports, paths and IP hosts.
 * Where a refusal is expected the exact error kind is compared, so a URL refused for the wrong
 * reason fails the test as well.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvent/auth/origin_rules.hpp"

namespace corvent::auth {
namespace {

using Kind = PanelAuthError::Kind;

const std::vector<std::string> kSuffixes = {"cdn.example", "backup.example"};
constexpr std::string_view kPath = "/v1/projects/quendara/";

struct SuffixCase {
    const char* host;
    bool matches;
};

TEST(HostSuffixRule, AdmitsTheSuffixAndNamesEndingWithADotAndIt) {
    // A host matches when it equals a suffix or ends with "." and a suffix. That is why
    // ".cdn.example" passes with nothing in front of the dot, while "evilcdn.example" does not.
    const SuffixCase cases[] = {
        {"cdn.example", true},
        {"edge.cdn.example", true},
        {"a.b.cdn.example", true},
        {"CDN.Example", true},  // capitals are lowered first
        {"Edge.BACKUP.example", true},
        {"evilcdn.example", false},  // ends with the letters, not with "." and the suffix
        {"cdn.example.evil", false},
        {"example", false},
        {".cdn.example", true},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_matches_suffixes(c.host, kSuffixes), c.matches) << c.host;
    }
    // An empty suffix list admits no host; it does not mean that there is no restriction.
    EXPECT_FALSE(host_matches_suffixes("cdn.example", {}));
}

struct OriginCase {
    const char* text;
    std::optional<Kind> error;  // none: accepted
};

TEST(HttpsOriginRule, AcceptsOnlyPlainHttpsOriginsUnderTheSuffixes) {
    // A scheme other than https gives InsecureOrigin, whatever else is wrong with the URL; every
    // other refusal is InvalidOrigin. The path is free here, and even a missing one passes.
    const OriginCase cases[] = {
        {"https://cdn.example/v1/projects/quendara/", std::nullopt},
        {"https://cdn.example:443/v1/projects/quendara/", std::nullopt},  // the default port written out
        {"https://EDGE.cdn.example/any/path", std::nullopt},
        {"https://cdn.example", std::nullopt},
        {"https://cdn.example:8443/v1/", Kind::InvalidOrigin},
        {"https://cdn.example/v1/?x=1", Kind::InvalidOrigin},
        {"https://cdn.example/v1/?", Kind::InvalidOrigin},  // an empty query is still a query
        {"https://cdn.example/v1/#top", Kind::InvalidOrigin},
        {"https://user@cdn.example/v1/", Kind::InvalidOrigin},
        {"https://user:pw@cdn.example/v1/", Kind::InvalidOrigin},
        {"https://evilcdn.example/v1/", Kind::InvalidOrigin},
        {"https://203.0.113.7/v1/", Kind::InvalidOrigin},  // no IP exemption for https
        {"not a url", Kind::InvalidOrigin},
        {"https://", Kind::InvalidOrigin},
        {"http://cdn.example/v1/", Kind::InsecureOrigin},
        {"ftp://cdn.example/v1/", Kind::InsecureOrigin},
        {"http://evil.test:81/?q#f", Kind::InsecureOrigin},  // the scheme is judged first
    };
    for (const auto& c : cases) {
        auto result = validate_https_origin(c.text, kSuffixes);
        if (c.error) {
            // The assertion has to come first, because error() may only be read when the result
            // holds no value.
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error().kind, *c.error) << c.text;
        } else {
            // The text after << is evaluated only when the expectation fails, so error() is not
            // touched for an accepted URL.
            EXPECT_TRUE(result.has_value()) << c.text << ": " << result.error().display();
        }
    }
}

TEST(HttpOriginRule, AcceptsFallbacksOnThePrimaryPathWithAnyPort) {
    const OriginCase cases[] = {
        {"http://backup.example/v1/projects/quendara/", std::nullopt},
        {"http://backup.example:8080/v1/projects/quendara/", std::nullopt},
        {"http://198.51.100.4:4004/v1/projects/quendara/", std::nullopt},  // an IP outside the suffixes
        {"http://[2001:db8::1]:4004/v1/projects/quendara/", std::nullopt},
        {"http://3325256708:4004/v1/projects/quendara/", std::nullopt},       // IPv4 in another form
        {"http://backup.example/v1/projects/quendara", Kind::InvalidOrigin},  // no trailing "/"
        {"http://backup.example/v1/projects/other/", Kind::InvalidOrigin},
        {"http://backup.example/v1/projects/quendara/?x", Kind::InvalidOrigin},
        {"http://backup.example/v1/projects/quendara/#x", Kind::InvalidOrigin},
        {"http://u:p@198.51.100.4/v1/projects/quendara/", Kind::InvalidOrigin},
        {"http://elsewhere.example/v1/projects/quendara/", Kind::InvalidOrigin},
        {"https://backup.example/v1/projects/quendara/", Kind::InvalidOrigin},  // must be plain http
        {"no url", Kind::InvalidOrigin},
    };
    for (const auto& c : cases) {
        // The path must equal kPath exactly, including the closing "/", whereas the port is free.
        auto result = validate_http_origin(c.text, kPath, kSuffixes);
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.text;
            EXPECT_EQ(result.error().kind, *c.error) << c.text;
        } else {
            EXPECT_TRUE(result.has_value()) << c.text << ": " << result.error().display();
        }
    }
}

}  // namespace
}  // namespace corvent::auth
