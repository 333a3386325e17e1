// The asset table built into the client against the web interface's build
// output it was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "corvent/base/base64.hpp"
#include "corvent/base/crypto.hpp"
#include "corvent/base/file_io.hpp"
#include "corvent/client/assets/asset_provider.hpp"

namespace corvent::client::assets {
namespace {

// The folder comes from the build as a macro. The tests read it at run time, so it must still hold
// the output the table was made from.
const std::filesystem::path dist_dir{CORVENT_UI_DIST_DIR};

// Gives the built files in the form the table uses for its paths, a leading slash and forward
// slashes on every platform, so the two lists compare directly.
std::vector<std::string> built_files() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist_dir)) {
        if (entry.is_regular_file()) {
            paths.push_back("/" + entry.path().lexically_relative(dist_dir).generic_string());
        }
    }
    // Directory iteration has no defined order, so the paths are sorted before they are compared.
    std::ranges::sort(paths);
    return paths;
}

// The src of the module script in an entry document.
std::string module_script_of(const std::string& html) {
    const auto tag = html.find("<script type=\"module\"");
    // When the tag is missing, this search starts at npos and finds nothing, so checking both
    // results afterwards is enough.
    const auto src = html.find("src=\"", tag);
    if (tag == std::string::npos || src == std::string::npos) {
        return {};
    }
    // Skips the five characters of src=" to reach the first character of the address.
    const auto start = src + 5;
    return html.substr(start, html.find('"', start) - start);
}

TEST(EmbeddedAssets, ListsEveryBuiltFileSortedByPath) {
    const auto listed = embedded_assets().list();
    EXPECT_EQ(listed, built_files());
    // get finds entries by binary search, so a table out of order could miss files it holds.
    EXPECT_TRUE(std::ranges::is_sorted(listed));
    EXPECT_TRUE(std::ranges::find(listed, "/index.html") != listed.end());
}

TEST(EmbeddedAssets, EveryEntryDecodesToItsBuiltFile) {
    for (const auto& path : embedded_assets().list()) {
        SCOPED_TRACE(path);
        // The leading slash is dropped because joining a rooted path with / would replace dist_dir
        // instead of extending it.
        const auto built = files::read_file(dist_dir / path.substr(1));
        ASSERT_TRUE(built.has_value());
        const auto decoded = embedded_assets().get(path);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == *built);
    }
}

// Follows the page to its script and hashes the decoded bytes, since the browser hashes the script
// it receives, not the compressed form in the table. A hash left over from another build would
// fail here.
TEST(EmbeddedAssets, ScriptHashIsTheDecodedModuleScripts) {
    const auto index = embedded_assets().get("/index.html");
    ASSERT_TRUE(index.has_value());
    const auto script_path = module_script_of(*index);
    ASSERT_TRUE(script_path.starts_with("/assets/")) << script_path;
    const auto script = embedded_assets().get(script_path);
    ASSERT_TRUE(script.has_value());

    const auto expected = "'sha256-" + base64::encode(crypto::sha256(*script)) + "'";
    EXPECT_EQ(embedded_assets().csp_hashes("/index.html"), std::vector<std::string>{expected});
    // The opening quote and "sha256-" take 8 characters, the Base64 of 32 bytes takes 44 and the
    // closing quote 1, which makes 53.
    EXPECT_EQ(expected.size(), 53U);
}

TEST(EmbeddedAssets, PathsThatNameNoEntryGiveNothing) {
    // The explicit length of 12 keeps the NUL after the 11 visible characters; without it the
    // string would end there and name a real file.
    const std::string with_nul("/index.html\0", 12);
    // Some of these fail the path rule, such as "/assets/" or "/%69ndex.html". Others are well
    // formed, such as "/INDEX.HTML" or "/index.htm", and fail because the search needs an exact
    // match, case included.
    for (const std::string_view path :
         {"", "/", "index.html", "/INDEX.HTML", "/index.htm", "/nope.js", "/assets", "/assets/",
          "//index.html", "/index.html/", "/./index.html", "/../index.html", "/assets/../index.html",
          "/../x", "/..", "/%69ndex.html", "/index.html?v=1", "/index.html#top", "\\index.html",
          "/assets\\..\\index.html", " /index.html", "/index.html "}) {
        EXPECT_FALSE(embedded_assets().get(path).has_value()) << '"' << path << '"';
    }
    EXPECT_FALSE(embedded_assets().get(with_nul).has_value());
}

// The application context owns one provider while other callers use the shared one, so both must
// give the same listing, hashes and bytes.
TEST(EmbeddedAssets, EachProviderOverTheTableAnswersAlike) {
    const auto own = make_embedded_assets();
    EXPECT_EQ(own->list(), embedded_assets().list());
    EXPECT_EQ(own->csp_hashes("/index.html"), embedded_assets().csp_hashes("/index.html"));
    EXPECT_EQ(own->get("/index.html"), embedded_assets().get("/index.html"));
}

// An empty provider answers each call with an empty result, so callers need no special case for
// it.
TEST(EmptyAssets, HoldNothing) {
    const auto none = make_empty_assets();
    EXPECT_FALSE(none->get("/index.html").has_value());
    EXPECT_TRUE(none->list().empty());
    EXPECT_TRUE(none->csp_hashes("/index.html").empty());
}

}  // namespace
}  // namespace corvent::client::assets
