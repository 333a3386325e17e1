// Content types and the policy of served documents.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "corvent/client/assets/app_context.hpp"
#include "corvent/client/assets/asset_provider.hpp"

namespace corvent::client::assets {
namespace {

// A provider with given files and script hashes.
class ListedAssets final : public AssetProvider {
public:
    // Takes both containers by value and moves them in, so a test can pass literals and the
    // provider owns its data.
    ListedAssets(std::map<std::string, std::string, std::less<>> files, std::vector<std::string> hashes)
        : files_(std::move(files)), hashes_(std::move(hashes)) {}

    std::optional<std::string> get(std::string_view path) const override {
        // The std::less<> comparator lets the map be searched by string_view without building a
        // string for the key.
        const auto found = files_.find(path);
        return found == files_.end() ? std::nullopt : std::optional(found->second);
    }
    // serve never asks for a listing, so an empty one is enough here.
    std::vector<std::string> list() const override { return {}; }
    // The same hashes are given for every path, so what differs between served files comes from
    // serve alone.
    std::vector<std::string> csp_hashes(std::string_view) const override { return hashes_; }

private:
    std::map<std::string, std::string, std::less<>> files_;
    std::vector<std::string> hashes_;
};

// The later cases cover the fallback type: an unknown last extension, no dot at all, a dot only in
// a folder name, nothing after the dot, and an empty path.
TEST(ContentType, FollowsTheExtensionInAnyCase) {
    const struct {
        std::string_view path;
        std::string_view type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/INDEX.HTM", "text/html; charset=utf-8"},
        {"/assets/index-CY2erfCw.js", "text/javascript; charset=utf-8"},
        {"/assets/index-thcGgpNW.CSS", "text/css; charset=utf-8"},
        {"/assets/TwemojiCountryFlags-Bymva2JV.woff2", "font/woff2"},
        {"/assets/br-gL4IzTQe.svg", "image/svg+xml"},
        {"/icon.png", "image/png"},
        {"/data.json", "application/json"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        {"/trailing.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
    }
}

// Both HTML extensions are served, to show that the policy follows the content type and is not
// tied to the entry document.
TEST(Serve, DocumentsCarryThePolicyWithScriptSourcesOfSelfAndTheHashes) {
    const ListedAssets assets({{"/index.html", "<p>"}, {"/other.htm", "<i>"}}, {"'sha256-a'", "'sha256-b'"});
    for (const std::string_view path : {"/index.html", "/other.htm"}) {
        const auto served = serve(assets, path);
        ASSERT_TRUE(served.has_value()) << path;
        EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
        // The whole text is compared, so the order is fixed too: the shared directives, then
        // script-src with 'self', then the hashes in the order the provider gives them.
        EXPECT_EQ(served->content_security_policy,
                  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                  "connect-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
    }
}

TEST(Serve, ADocumentWithoutHashesMayRunOnlyItsOwnOriginsScripts) {
    const ListedAssets assets({{"/index.html", "<p>"}}, {});
    const auto served = serve(assets, "/index.html");
    ASSERT_TRUE(served.has_value());
    // With no hashes the policy must end right after 'self', without a trailing space.
    EXPECT_TRUE(served->content_security_policy.ends_with("; script-src 'self'"));
}

TEST(Serve, OtherFilesCarryNoPolicy) {
    // The provider does offer a hash here, so an empty policy shows that serve leaves it out for
    // other types rather than having none to add.
    const ListedAssets assets({{"/app.js", "x()"}, {"/a.css", "p{}"}}, {"'sha256-a'"});
    const auto script = serve(assets, "/app.js");
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->body, "x()");
    EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(script->content_security_policy, "");
    EXPECT_EQ(serve(assets, "/a.css")->content_security_policy, "");
}

TEST(Serve, NothingForAFileTheProviderLacks) {
    const ListedAssets assets({{"/index.html", "<p>"}}, {});
    EXPECT_FALSE(serve(assets, "/missing.html").has_value());
    // The built-in provider refuses this path for its ".." segment before it searches the table,
    // and serve passes the empty result on.
    EXPECT_FALSE(serve(embedded_assets(), "/../index.html").has_value());
}

// Runs serve over the real table, so the entry page, its hash and the shared policy are checked
// together as the window would receive them.
TEST(Serve, TheBuiltInEntryDocumentRunsOnlyTheBuiltInBundle) {
    const auto served = serve(embedded_assets(), "/index.html");
    ASSERT_TRUE(served.has_value());
    // Compares a string with an optional, which is unequal when the optional is empty, so a
    // missing file fails here as well.
    EXPECT_EQ(served->body, embedded_assets().get("/index.html"));
    const auto hashes = embedded_assets().csp_hashes("/index.html");
    // Must be an ASSERT, because front() on an empty vector below would be undefined.
    ASSERT_EQ(hashes.size(), 1U);
    EXPECT_EQ(served->content_security_policy,
              std::string(content_security_policy) + "; script-src 'self' " + hashes.front());
}

}  // namespace
}  // namespace corvent::client::assets
