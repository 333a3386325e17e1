// The page's origin and how requests to it are answered.
#include <gtest/gtest.h>

#include <string>

#include "corvent/client/assets/app_context.hpp"
#include "corvent/client/assets/asset_provider.hpp"
#include "corvent/client/webview/page_requests.hpp"
#include "corvent/client/webview/webview_error.hpp"

namespace corvent::client::webview {
namespace {

TEST(PageOrigin, BelongsOnlyToTheSchemeAndHostItself) {
    const struct {
        std::string_view url;
        bool own;
    } cases[] = {
        {"https://quendara.invalid/index.html", true},
        {"https://quendara.invalid", true},
        {"https://quendara.invalid/", true},
        {"HTTPS://Quendara.Invalid/assets/x.js", true},
        {"https://quendara.invalid?x=1", true},
        {"https://quendara.invalid#top", true},
        {"http://quendara.invalid/index.html", false},
        {"https://quendara.invalid.example.com/index.html", false},
        {"https://quendara.invalid:8443/index.html", false},
        {"https://quendara.invalid@evil.example/index.html", false},
        {"https://quendara.invalidx/index.html", false},
        {"https://evil.example/https://quendara.invalid/", false},
        {"about:blank", false},
        {"data:text/html,<p>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_page_origin_url(c.url), c.own) << c.url;
    }
}

// Percent escapes pass through undecoded, so /%2e%2e/secret stays as it is and doesn't become a
// step up. A bare origin, with or without a query, maps to "/", while foreign addresses give no
// path at all.
TEST(PageOrigin, MapsItsUrlsToAssetPathsWithoutQueryOrFragment) {
    const struct {
        std::string_view url;
        std::optional<std::string> path;
    } cases[] = {
        {"https://quendara.invalid/index.html", "/index.html"},
        {"https://quendara.invalid/assets/index-a1.js?v=2", "/assets/index-a1.js"},
        {"https://quendara.invalid/assets/x.css#part", "/assets/x.css"},
        {"https://quendara.invalid", "/"},
        {"https://quendara.invalid?x", "/"},
        {"https://quendara.invalid/%2e%2e/secret", "/%2e%2e/secret"},
        {"https://other.invalid/index.html", std::nullopt},
        {"file:///C:/index.html", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asset_path_for_url(c.url), c.path) << c.url;
    }
    // Ties the address that the host navigates to at start-up to the file the provider has to
    // hold.
    EXPECT_EQ(asset_path_for_url(entry_url()), "/index.html");
}

// Adding a line break at both ends lets the first and last header match like the others, and makes
// the match cover a whole line: "Cache-Control: no-store" isn't found inside "X-Cache-Control:
// no-store".
bool has_header(const PageResponse& response, std::string_view line) {
    return ("\r\n" + response.headers + "\r\n").find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
}

TEST(PageRequests, TheEntryDocumentComesWithThePolicyAndTheBundleHash) {
    const auto& assets = assets::embedded_assets();
    const auto response = respond(assets, "GET", "/index.html");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.body, assets.get("/index.html"));
    EXPECT_TRUE(has_header(response, "Content-Type: text/html; charset=utf-8")) << response.headers;
    // As has_header() compares whole lines, the policy must end right after the first hash; a
    // second hash in the header would fail this.
    EXPECT_TRUE(has_header(response, "Content-Security-Policy: " + std::string(assets::content_security_policy) +
                                         "; script-src 'self' " + assets.csp_hashes("/index.html").front()))
        << response.headers;
    EXPECT_TRUE(has_header(response, "Cache-Control: no-store"));
}

TEST(PageRequests, OtherFilesComeWithTheirTypeAndNoPolicy) {
    const auto& assets = assets::embedded_assets();
    for (const auto& path : assets.list()) {
        // HTML files are left out because they carry a policy, which the check below forbids for
        // the rest.
        if (path.ends_with(".html")) {
            continue;
        }
        const auto response = respond(assets, "GET", path);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_TRUE(has_header(response, "Content-Type: " + std::string(assets::content_type_for(path)))) << path;
        EXPECT_EQ(response.headers.find("Content-Security-Policy"), std::string::npos) << path;
        // Compared inside EXPECT_TRUE so that a mismatch prints the path and not the contents of
        // two whole files.
        EXPECT_TRUE(response.body == assets.get(path)) << path;
    }
}

// Pins down what has no fallback: "/" isn't replaced by the entry document, dots aren't resolved
// whether plain or escaped, and the method is case-sensitive, so "get" is refused with 405. A
// refusal has an empty body.
TEST(PageRequests, MissingFilesAndOtherMethodsAreRefused) {
    const auto& assets = assets::embedded_assets();
    const struct {
        std::string_view method;
        std::string_view path;
        int status;
    } cases[] = {
        {"GET", "/missing.js", 404},
        {"GET", "/", 404},
        {"GET", "/../index.html", 404},
        {"GET", "/%2e%2e/index.html", 404},
        {"POST", "/index.html", 405},
        {"PUT", "/index.html", 405},
        {"get", "/index.html", 405},
        {"OPTIONS", "/index.html", 405},
    };
    for (const auto& c : cases) {
        const auto response = respond(assets, c.method, c.path);
        EXPECT_EQ(response.status, c.status) << c.method << ' ' << c.path;
        EXPECT_EQ(response.body, "") << c.method << ' ' << c.path;
    }
    // A 405 also has to name the methods that would have worked.
    EXPECT_TRUE(has_header(respond(assets, "POST", "/index.html"), "Allow: GET, HEAD"));
}

// Comparing with a real GET, not with a fixed list, keeps the two answers in step when headers are
// added later.
TEST(PageRequests, HeadGivesTheHeadersWithoutTheBody) {
    const auto head = respond(assets::embedded_assets(), "HEAD", "/index.html");
    const auto get = respond(assets::embedded_assets(), "GET", "/index.html");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers, get.headers);
    EXPECT_EQ(head.body, "");
}

// The system's own wording in the middle isn't compared, since it depends on the machine's
// language; only the parts built by display() are. The COM code is negative as a signed number,
// and the test checks that it is still shown as 0x80004005.
TEST(WebViewError, NamesTheFailingCall) {
    const auto os = WebViewError::os("LoadLibraryExW", 2, "C:\\p\\WebView2Loader.dll");
    EXPECT_TRUE(os.display().starts_with("LoadLibraryExW failed (C:\\p\\WebView2Loader.dll): ")) << os.display();
    EXPECT_TRUE(os.display().ends_with(" (os error 2)")) << os.display();
    const auto com = WebViewError::com("CreateCoreWebView2Controller", static_cast<std::int32_t>(0x80004005));
    EXPECT_TRUE(com.display().starts_with("CreateCoreWebView2Controller failed: ")) << com.display();
    EXPECT_TRUE(com.display().ends_with(" (0x80004005)")) << com.display();
    EXPECT_EQ(WebViewError::usage("no window to hold the browser view").display(), "no window to hold the browser view");
}

}  // namespace
}  // namespace corvent::client::webview
