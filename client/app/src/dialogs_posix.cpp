// Outside Windows there is no message box: every question is answered No.
#include "corvent/client/app/dialogs.hpp"

namespace corvent::client::app {
namespace {

class NoDialogs final : public Dialogs {
public:
    bool ask(const DialogRequest&) override { return false; }
};

}  // namespace

std::unique_ptr<Dialogs> make_message_box_dialogs() { return std::make_unique<NoDialogs>(); }

}  // namespace corvent::client::app
