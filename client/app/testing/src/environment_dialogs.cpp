/*
 * Answers yes-or-no questions without showing a window, from a list of words taken from the
 * process environment, and appends each question as one JSON line to a log file when a path was
 * given. One mutex covers the answers, the position in them and the questions asked. A Hold answer
 * parks the asking thread on the condition variable, and only set_answers, called from another
 * thread, can let it go on.
 */
#include "corvent/client/app/testing/environment_dialogs.hpp"

#include <cstdlib>
#include <fstream>

#include "corvent/base/json.hpp"
#include "corvent/base/utf.hpp"

namespace corvent::client::app::testing {
namespace {

// Gives nothing for an unset variable and for an empty one alike, so both leave the caller on its
// default.
std::optional<std::filesystem::path> environment_path(std::string_view name) {
#ifdef _WIN32
    const auto wide = utf::to_wide(name);
    const wchar_t* value = wide ? _wgetenv(wide->c_str()) : nullptr;
#else
    const char* value = std::getenv(std::string(name).c_str());
#endif
    if (value == nullptr || *value == 0) return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

// One unknown word voids the whole list. Empty text fails, and so does a trailing comma: "yes,"
// leaves an empty last word.
std::optional<std::vector<DialogAnswer>> parse_dialog_answers(std::string_view text) {
    std::vector<DialogAnswer> answers;
    for (;;) {
        const auto comma = text.find(',');
        const auto word = text.substr(0, comma);
        if (word == "yes") {
            answers.push_back(DialogAnswer::Yes);
        } else if (word == "no") {
            answers.push_back(DialogAnswer::No);
        } else if (word == "hold") {
            answers.push_back(DialogAnswer::Hold);
        } else {
            return std::nullopt;
        }
        if (comma == std::string_view::npos) return answers;
        text.remove_prefix(comma + 1);
    }
}

std::string dialog_request_json(const DialogRequest& request) {
    json::Json line;
    line["owner"] = request.owner != nullptr;
    line["caption"] = dialog_text_utf8(request.caption);
    line["text"] = dialog_text_utf8(request.text);
    line["style"] = request.style;
    // A request that cannot be encoded still yields an object, so the log and the array below stay
    // readable as JSON.
    return json::dump_compact(line).value_or("{}");
}

std::string dialog_requests_json(const std::vector<DialogRequest>& requests) {
    std::string text = "[";
    for (const auto& request : requests) {
        // Size 1 means that only the bracket is there, so the first item gets no comma.
        if (text.size() > 1) text += ',';
        text += dialog_request_json(request);
    }
    return text + "]";
}

EnvironmentDialogs::EnvironmentDialogs(std::vector<DialogAnswer> answers, std::filesystem::path log)
    : answers_(std::move(answers)), log_(std::move(log)) {}

std::unique_ptr<EnvironmentDialogs> EnvironmentDialogs::from_environment() {
    // The last answer repeats, so this single No refuses every question. It also stands in when
    // the variable's text does not parse.
    std::vector<DialogAnswer> answers{DialogAnswer::No};
    if (const auto text = environment_path(kDialogAnswersVariable)) {
        answers = parse_dialog_answers(utf::path_to_utf8(*text)).value_or(answers);
    }
    return std::make_unique<EnvironmentDialogs>(std::move(answers),
                                                environment_path(kDialogLogVariable).value_or(std::filesystem::path{}));
}

bool EnvironmentDialogs::ask(const DialogRequest& request) {
    std::unique_lock lock(mutex_);
    asked_.push_back(request);
    if (!log_.empty()) {
        // Opened and closed for each question, so the line is written out before a Hold can block
        // below.
        std::ofstream out(log_, std::ios::binary | std::ios::app);
        out << dialog_request_json(request) << '\n';
    }
    for (;;) {
        // Read again after each wake-up: a spurious one, or a new list that starts with Hold, goes
        // back to waiting. Hold does not advance next_, so in "yes,hold,no" the second question
        // never reaches the "no" by itself.
        const DialogAnswer answer = next_locked();
        if (answer != DialogAnswer::Hold) {
            ++next_;
            return answer == DialogAnswer::Yes;
        }
        changed_.wait(lock);
    }
}

void EnvironmentDialogs::set_answers(std::vector<DialogAnswer> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
    // The new list starts at its first answer, which also goes to a question still being held.
    next_ = 0;
    changed_.notify_all();
}

std::vector<DialogRequest> EnvironmentDialogs::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

DialogAnswer EnvironmentDialogs::next_locked() {
    if (answers_.empty()) return DialogAnswer::No;
    // Past the end the last answer repeats: with two answers and next_ at 5 the index is 1. The
    // check above keeps size() - 1 from wrapping on an empty list.
    return answers_[std::min(next_, answers_.size() - 1)];
}

}  // namespace corvent::client::app::testing
