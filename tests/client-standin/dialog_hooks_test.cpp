// The test build's dialog hooks over its dialogs double: what a browser test
// posts to /__standin/hook/dialog and dialog-log reaches the questions the
// client asks.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "corvent/base/json.hpp"
#include "standin_hooks.hpp"

namespace corvent::client::standin {
namespace dialog_hooks_test {

using app::testing::DialogAnswer;
using app::testing::EnvironmentDialogs;

// Calls run_hook directly, with no server, shell or window behind it. That is enough here because
// run_hook answers the dialog hooks before it asks for a shell or uses the window.
HttpResponse post_hook(std::string_view name, std::map<std::string, std::string> query = {}) {
    const std::atomic<bool> stopping{false};
    HttpRequest request{.method = "POST", .path = "/__standin/hook/" + std::string(name), .query = std::move(query)};
    return run_hook(name, request, nullptr, stopping);
}

// The owner is a made-up non-null value, there only to be logged as "owner":true; no real window
// stands behind it.
app::DialogRequest question(std::wstring caption, unsigned style) {
    return app::DialogRequest{.owner = reinterpret_cast<void*>(0x10), .caption = std::move(caption),
                              .text = L"q", .style = style};
}

TEST(StandinDialogHooks, AnswersReplaceTheScriptAndReleaseAHeldQuestion) {
    auto dialogs = std::make_shared<EnvironmentDialogs>(std::vector{DialogAnswer::Hold}, std::filesystem::path());
    set_hook_dialogs(dialogs);
    // A held question blocks the thread that asks it, so it is asked on a second thread while this
    // one posts the hook.
    auto held = std::async(std::launch::async, [&] { return dialogs->ask(question(L"held", 0x134)); });
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    // The new answers are used in order, starting with the question already held: "yes" releases
    // that one with true, and "no" goes to the second.
    EXPECT_EQ(post_hook("dialog", {{"answers", "yes,no"}}).status, 200);
    EXPECT_TRUE(held.get());
    EXPECT_FALSE(dialogs->ask(question(L"second", 0x4)));
    EXPECT_FALSE(dialogs->ask(question(L"third", 0x4)));  // the last answer stands

    // A word outside the known answers and a missing parameter are both refused with 400.
    EXPECT_EQ(post_hook("dialog", {{"answers", "maybe"}}).status, 400);
    EXPECT_EQ(post_hook("dialog").status, 400);
    // The hooks keep the dialogs in a global, so it is cleared before another test runs.
    set_hook_dialogs(nullptr);
}

TEST(StandinDialogHooks, TheLogListsEveryQuestionAsked) {
    auto dialogs = std::make_shared<EnvironmentDialogs>(std::vector{DialogAnswer::No}, std::filesystem::path());
    set_hook_dialogs(dialogs);
    EXPECT_EQ(post_hook("dialog-log").body, "[]");
    (void)dialogs->ask(question(L"Halvera \u00b7 \u64cd\u4f5c\u786e\u8ba4", 0x134));
    (void)dialogs->ask(app::DialogRequest{.caption = L"none", .text = L"t", .style = 0x30});

    const HttpResponse log = post_hook("dialog-log");
    EXPECT_EQ(log.status, 200);
    const auto asked = json::parse_strict(log.body);
    ASSERT_TRUE(asked.has_value()) << log.body;
    // Styles are logged in decimal: 0x134 is 308 and 0x30 is 48. Comparing parsed JSON keeps
    // spacing out of the check.
    const auto expected = json::parse_strict(R"([{"owner":true,"caption":"Halvera · 操作确认","text":"q","style":308},
                                                 {"owner":false,"caption":"none","text":"t","style":48}])");
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(*asked, *expected);
    set_hook_dialogs(nullptr);
    EXPECT_EQ(post_hook("dialog-log").status, 503);
}

}  // namespace dialog_hooks_test
}  // namespace corvent::client::standin
