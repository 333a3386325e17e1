// The system's message box: the client's only call of MessageBoxW.
#include <windows.h>

#include "corvent/client/app/dialogs.hpp"

namespace corvent::client::app {
namespace {

class MessageBoxDialogs final : public Dialogs {
public:
    bool ask(const DialogRequest& request) override {
        const int answer = ::MessageBoxW(static_cast<HWND>(request.owner), request.text.c_str(),
                                         request.caption.c_str(), request.style);
        return answer == IDYES || answer == IDOK;
    }
};

}  // namespace

std::unique_ptr<Dialogs> make_message_box_dialogs() { return std::make_unique<MessageBoxDialogs>(); }

}  // namespace corvent::client::app
