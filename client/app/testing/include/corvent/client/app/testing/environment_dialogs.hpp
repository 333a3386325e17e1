#pragma once
// The test build's dialogs: instead of a message box (which never returns
// under Wine's display-less driver) the answers come from the test.
//
// Variables read when the dialogs are made:
//   CORVENT_TEST_DIALOG_ANSWERS  answers in order, comma-separated, each "yes",
//                                "no" or "hold"; the last one stands for every
//                                later question; unset: every answer is "no".
//   CORVENT_TEST_DIALOG_LOG      a file; each question is appended to it as one
//                                JSON line {"owner":bool,"caption":text,
//                                "text":text,"style":number} before it is
//                                answered; unset: nothing is written.
// "hold" keeps the question open until set_answers() gives another answer
// (a stand-in hook of the test build calls it once the window exists).
// Every question is also kept in memory, for asked().
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "corvent/client/app/dialogs.hpp"

namespace corvent::client::app::testing {

inline constexpr std::string_view kDialogAnswersVariable = "CORVENT_TEST_DIALOG_ANSWERS";
inline constexpr std::string_view kDialogLogVariable = "CORVENT_TEST_DIALOG_LOG";

enum class DialogAnswer { Yes, No, Hold };

// "yes,no,hold" → the answers; none when a word is unknown or the text is empty.
std::optional<std::vector<DialogAnswer>> parse_dialog_answers(std::string_view text);

// {"owner":bool,"caption":…,"text":…,"style":n} in UTF-8, without a line break.
std::string dialog_request_json(const DialogRequest& request);
// The same objects as one JSON array.
std::string dialog_requests_json(const std::vector<DialogRequest>& requests);

class EnvironmentDialogs final : public Dialogs {
public:
    EnvironmentDialogs(std::vector<DialogAnswer> answers, std::filesystem::path log);
    // From the two variables above; unknown answer words count as "no".
    static std::unique_ptr<EnvironmentDialogs> from_environment();

    bool ask(const DialogRequest& request) override;
    // Replaces the answers still to come; a held question takes the first.
    void set_answers(std::vector<DialogAnswer> answers);
    // The questions asked so far, in order (a held one included).
    std::vector<DialogRequest> asked() const;

private:
    DialogAnswer next_locked();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DialogAnswer> answers_;
    std::size_t next_ = 0;
    std::filesystem::path log_;
    std::vector<DialogRequest> asked_;
};

}  // namespace corvent::client::app::testing
