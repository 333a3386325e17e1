/*
 * Takes each answer from the front of a queue and falls back to otherwise_ once it is empty. One
 * mutex covers the queue and the recorded questions, so threads may ask while another adds
 * answers.
 */
#include "corvent/client/app/testing/scripted_dialogs.hpp"

namespace corvent::client::app::testing {

bool ScriptedDialogs::ask(const DialogRequest& request) {
    std::lock_guard lock(mutex_);
    asked_.push_back(request);
    if (script_.empty()) return otherwise_;
    const bool answer = script_.front();
    script_.pop_front();
    return answer;
}

void ScriptedDialogs::answer(std::initializer_list<bool> answers) {
    std::lock_guard lock(mutex_);
    script_.insert(script_.end(), answers.begin(), answers.end());
}

std::vector<DialogRequest> ScriptedDialogs::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

}  // namespace corvent::client::app::testing
