#pragma once
// A dialog double for tests: records every question and answers from a script
// (then with a fixed answer). It stands for the user in front of a message box.
#include <deque>
#include <mutex>
#include <vector>

#include "corvent/client/app/dialogs.hpp"

namespace corvent::client::app::testing {

class ScriptedDialogs final : public Dialogs {
public:
    explicit ScriptedDialogs(bool otherwise = false) : otherwise_(otherwise) {}

    bool ask(const DialogRequest& request) override;

    // The next answers, in order; once they are used up every answer is `otherwise`.
    void answer(std::initializer_list<bool> answers);
    std::vector<DialogRequest> asked() const;

private:
    mutable std::mutex mutex_;
    std::deque<bool> script_;
    bool otherwise_;
    std::vector<DialogRequest> asked_;
};

}  // namespace corvent::client::app::testing
