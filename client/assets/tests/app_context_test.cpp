// The client's fixed configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "corvent/client/assets/app_context.hpp"

namespace corvent::client::assets {
namespace {

// The version is written out here although the program takes it from the build, so a new project
// version needs both version lines changed. Checking the text and the parsed numbers separately
// also covers the compile-time parser.
TEST(AppContext, IdentityAndPackage) {
    const auto& package = package_info();
    EXPECT_EQ(package.name, "Halvera");
    EXPECT_EQ(package.version_text, "1.0.25");
    EXPECT_EQ(package.version, (SemanticVersion{1, 0, 25}));
    EXPECT_EQ(package.package_name, "tolvane-windows");
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "");
    EXPECT_EQ(identifier, "com.vexlo.quendara.windows");
    EXPECT_EQ(main_executable_name, "quendara-windows");
}

TEST(AppContext, MainWindowOpensTheEntryDocumentCentredAndNoSmallerThanItsMinimum) {
    const auto& window = main_window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, product_name);
    EXPECT_EQ(window.entry_path, "/index.html");
    EXPECT_EQ(window.inner_width, 1360);
    EXPECT_EQ(window.inner_height, 840);
    EXPECT_EQ(window.min_inner_width, 640);
    EXPECT_EQ(window.min_inner_height, 560);
    // The flags are checked together, so a failure here tells that one of them is off but not
    // which.
    EXPECT_TRUE(window.centred && window.resizable && window.visible && window.focused);
    EXPECT_FALSE(window.fullscreen || window.maximized || window.skip_taskbar || window.always_on_top);
    // Ties the window to the assets: the path it opens must be an entry of the built-in table, and
    // reading it also decodes the page.
    EXPECT_TRUE(embedded_assets().get(window.entry_path).has_value());
}

TEST(AppContext, PolicyLeavesScriptSourcesToTheServedDocument) {
    EXPECT_TRUE(content_security_policy.starts_with(
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "));
    EXPECT_TRUE(content_security_policy.ends_with("connect-src 'self'"));
    // serve appends script-src with the document's hashes to this text. A script-src already
    // present would come first and win in the browser, which would then refuse scripts allowed
    // only by hash.
    EXPECT_EQ(content_security_policy.find("script-src"), std::string_view::npos);
}

TEST(AppContext, MainClientListsEachApplicationCommandOnceInGuardOrder) {
    // The set drops duplicates, so equal sizes prove that no command is listed twice.
    const std::set<std::string_view> distinct(main_client_commands.begin(), main_client_commands.end());
    EXPECT_EQ(distinct.size(), main_client_commands.size());
    for (const auto name : main_client_commands) {
        // Names may hold only lower-case ASCII letters and underscores; a digit, hyphen or capital
        // fails.
        EXPECT_TRUE(!name.empty() && std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }))
            << name;
    }
    // The two ends of the list are pinned, so putting a command before the first or after the last
    // needs a change here.
    EXPECT_EQ(main_client_commands.front(), "bundle_heartbeat");
    EXPECT_EQ(main_client_commands.back(), "kx_giftcard_redeem");
    for (const std::string_view guarded : {"helper_install", "helper_uninstall", "runtime_relaunch_as_admin",
                                           "update_install", "desktop_exit", "connect", "shutdown"}) {
        EXPECT_EQ(distinct.count(guarded), 1U) << guarded;
    }
}

TEST(AppContext, BuildsWithItsOwnEmbeddedProvider) {
    const auto context = build_app_context();
    ASSERT_NE(context.provider, nullptr);
    // The context's provider is a new object, while embedded_assets returns one static instance.
    // They differ in address but read the same table, so their listings match.
    EXPECT_NE(context.provider.get(), &embedded_assets());
    EXPECT_EQ(context.provider->list(), embedded_assets().list());
    EXPECT_EQ(context.package.version, package_info().version);
    EXPECT_EQ(context.window.label, "main");
    // A fixed count, so that adding or dropping a command is a deliberate change made here too.
    EXPECT_EQ(context.main_client.size(), 94U);
    EXPECT_EQ(context.policy, content_security_policy);
}

}  // namespace
}  // namespace corvent::client::assets
