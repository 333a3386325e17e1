// The payment hand-off over a recording opener (which stands for the user's browser).
#include <gtest/gtest.h>

#include "corvent/pay_window/pay_window.hpp"
#include "corvent/pay_window/testing/recording_url_opener.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "url_opener_contract.hpp"

namespace corvent::pay_window {
namespace {

struct OpenCase {
    std::string name;
    std::string url;
    std::optional<std::string> handed;  // what the browser gets; none: the message below and nothing opened
    std::string_view message = {};
};

class PayWindowOpen : public ::testing::TestWithParam<OpenCase> {};

// Success and refusal are checked for side effects too: an accepted address is handed over once
// and closes the window labelled "pay", while a refused one must leave both records empty.
TEST_P(PayWindowOpen, HandsOnlyCheckedHttpsAddressesInTheirNormalisedForm) {
    const OpenCase& c = GetParam();
    // Fresh doubles for each case, so the records start empty and hold nothing from another row.
    testing::RecordingUrlOpener opener;
    testing::RecordingWindows windows;
    const auto result = pay_window_open(opener, windows, c.url);
    if (c.handed) {
        // ASSERT ends the test here on failure; the next line would otherwise dereference a result
        // that holds an error.
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(result->is_null());
        // Comparing the whole list catches a second hand-over as well as a wrong text.
        EXPECT_EQ(opener.opened(), std::vector<std::string>{*c.handed});
        EXPECT_EQ(windows.closed(), std::vector<std::string>{"pay"});
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.message);
        EXPECT_TRUE(opener.opened().empty());
        EXPECT_TRUE(windows.closed().empty());
    }
}

// The refusals fall into two groups: an address with another scheme or with credentials expects
// kHttpsOnly, while text that is no complete URL, such as "https:" without a host, expects
// kInvalidPaymentUrl. The row's name becomes part of the test name, so it must be unique and free
// of blanks.
INSTANTIATE_TEST_SUITE_P(
    Addresses, PayWindowOpen,
    ::testing::Values(
        OpenCase{"Plain", "https://pay.example.test/checkout?id=7", "https://pay.example.test/checkout?id=7"},
        OpenCase{"UpperCaseHostWithoutPath", "HTTPS://PAY.EXAMPLE.TEST", "https://pay.example.test/"},
        OpenCase{"QuoteAndBlank", "https://pay.example.test/a b\"c?x=\" y", "https://pay.example.test/a%20b%22c?x=%22%20y"},
        OpenCase{"DefaultPortDropped", "https://pay.example.test:443/p", "https://pay.example.test/p"},
        OpenCase{"Ftp", "ftp://pay.example.test/", std::nullopt, kHttpsOnly},
        OpenCase{"PlainHttp", "http://pay.example.test/", std::nullopt, kHttpsOnly},
        OpenCase{"UserName", "https://user@pay.example.test/", std::nullopt, kHttpsOnly},
        OpenCase{"PasswordOnly", "https://:secret@pay.example.test/", std::nullopt, kHttpsOnly},
        OpenCase{"NoUrl", "not a payment link", std::nullopt, kInvalidPaymentUrl},
        OpenCase{"Empty", "", std::nullopt, kInvalidPaymentUrl},
        OpenCase{"SchemeOnly", "https:", std::nullopt, kInvalidPaymentUrl},
        OpenCase{"Script", "javascript:alert(1)", std::nullopt, kHttpsOnly}),
    [](const auto& info) { return info.param.name; });

// The double records the URL even when it fails, so the last check shows that the opener was
// reached and that the error came from there.
TEST(PayWindowOpen, ABrowserTheShellCannotStartIsReported) {
    testing::RecordingUrlOpener opener;
    opener.fail_with(UrlOpenError{"ShellExecuteW", 2});
    testing::RecordingWindows windows;
    const auto result = pay_window_open(opener, windows, "https://pay.example.test/");
    ASSERT_FALSE(result.has_value());
    // The caller gets the fixed message, not the call name and code held in UrlOpenError.
    EXPECT_EQ(result.error(), kBrowserFailed);
    EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://pay.example.test/"});
}

TEST(PayWindowClose, AnswersNullAndAsksTheShellToCloseThePayWindow) {
    testing::RecordingWindows windows;
    EXPECT_TRUE(pay_window_close(windows).is_null());
    EXPECT_EQ(windows.closed(), std::vector<std::string>{"pay"});
    // The answer must be the same null with NoExtraWindows as the window implementation.
    NoExtraWindows none;
    EXPECT_TRUE(pay_window_close(none).is_null());
}

TEST(UrlOpenerContract, RecordingOpener) {
    testing::RecordingUrlOpener opener;
    // Nothing is reset between URLs, because the reader takes the last entry of a growing list. It
    // tests for an empty list first, since back() on one is undefined.
    contract::expect_hands_over_the_exact_text(opener, [] {}, [&opener]() -> std::optional<std::string> {
        const auto opened = opener.opened();
        return opened.empty() ? std::nullopt : std::optional(opened.back());
    });
}

TEST(UrlOpenerContract, FileOpener) {
    ::corvent::testing::TempDir dir;
    testing::FileUrlOpener opener(dir / "opened.txt");
    // Deleting the file before each URL keeps an earlier record from passing for the new one. On
    // the first round there is no file yet, which remove does not treat as an error.
    contract::expect_hands_over_the_exact_text(
        opener, [&dir] { std::filesystem::remove(dir / "opened.txt"); },
        [&dir]() -> std::optional<std::string> {
            if (!std::filesystem::exists(dir / "opened.txt")) return std::nullopt;
            return ::corvent::testing::read_text(dir / "opened.txt");
        });
}

TEST(UrlOpenError, NamesTheCallAndItsResult) {
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((UrlOpenError{"ShellExecuteW", 2}).display(), "ShellExecuteW failed with 2");
}

}  // namespace
}  // namespace corvent::pay_window
