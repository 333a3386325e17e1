/*
 * Exercises the dialog double that answers questions from a fixed list instead of asking a person,
 * along with the parsing and text conversion it relies on. Answer words are parsed into a list,
 * the list is handed to EnvironmentDialogs, and each ask takes the next answer and appends one
 * JSON line to the log. The last answer keeps applying once the list is used up, and a Hold blocks
 * the asking thread until set_answers supplies something else.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "corvent/base/json.hpp"
#include "corvent/client/app/testing/environment_dialogs.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::client::app::testing {
namespace dialogs_test {

using namespace std::chrono_literals;
using corvent::testing::read_text;
using corvent::testing::TempDir;

// One bad item rejects the whole list: the blank item after the comma in "yes," gives nullopt, not
// a list with only Yes. Matching is case-sensitive.
TEST(DialogAnswers, ParseOnlyKnownWords) {
    using A = DialogAnswer;
    struct Case {
        const char* text;
        std::optional<std::vector<A>> answers;
    };
    const std::vector<Case> cases = {
        {"yes", std::vector<A>{A::Yes}},
        {"no,hold,yes", std::vector<A>{A::No, A::Hold, A::Yes}},
        {"", std::nullopt},
        {"yes,", std::nullopt},
        {"Yes", std::nullopt},
        {"maybe", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_dialog_answers(c.text), c.answers) << c.text;
}

TEST(DialogText, SurvivesTheRoundTripThroughWideText) {
    for (const std::string text : {"", "Halvera", "点「是」：自动下载\n\n否", "emoji \xF0\x9F\x98\x80"}) {
        EXPECT_EQ(dialog_text_utf8(dialog_text(text)), text);
    }
    // The byte 0xFF cannot occur in UTF-8, so it comes back as U+FFFD, whose UTF-8 form is EF BF
    // BD, and the text around it survives.
    EXPECT_EQ(dialog_text_utf8(dialog_text("bad \xFF byte")), "bad \xEF\xBF\xBD byte");
}

TEST(EnvironmentDialogs, AnswersInOrderThenRepeatsTheLastAndLogsEveryQuestion) {
    TempDir dir;
    const auto log = dir / "questions.jsonl";
    EnvironmentDialogs dialogs({DialogAnswer::Yes, DialogAnswer::No}, log);
    int owner = 0;
    const DialogRequest first{nullptr, L"Halvera", dialog_text("第一\n问"), 0x4 | 0x40};
    // The owner is logged only as present or not, so any non-null address will do. The style is
    // logged in decimal: 4 + 48 + 65536 = 65588, and 4 + 64 = 68 for the first request.
    const DialogRequest second{&owner, L"Halvera", L"two", 0x4 | 0x30 | 0x10000};
    EXPECT_TRUE(dialogs.ask(first));
    EXPECT_FALSE(dialogs.ask(second));
    EXPECT_FALSE(dialogs.ask(first));
    const std::string text = read_text(log);
    const std::string expected_first =
        R"({"owner":false,"caption":"Halvera","text":"第一\n问","style":68})";
    const std::string expected_second = R"({"owner":true,"caption":"Halvera","text":"two","style":65588})";
    EXPECT_EQ(text, expected_first + "\n" + expected_second + "\n" + expected_first + "\n");
}

TEST(EnvironmentDialogs, AHeldQuestionWaitsForTheNextAnswer) {
    EnvironmentDialogs dialogs({DialogAnswer::Hold}, {});
    // The ask needs its own thread because Hold blocks the caller. The future's destructor also
    // waits for that thread, so the new answer must be set before the test leaves.
    auto answer = std::async(std::launch::async, [&] { return dialogs.ask(DialogRequest{nullptr, L"c", L"t", 4}); });
    EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);
    dialogs.set_answers({DialogAnswer::Yes});
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(answer.get());
}

}  // namespace dialogs_test
}  // namespace corvent::client::app::testing
