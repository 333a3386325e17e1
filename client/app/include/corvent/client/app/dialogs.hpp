#pragma once
// Questions put to the user in a system message box: the one place the client
// asks Yes or No outside its page.
#include <memory>
#include <string>
#include <string_view>

namespace corvent::client::app {

// Style bits, the values of the system's MB_* flags.
inline constexpr unsigned kDialogOk = 0x0;
inline constexpr unsigned kDialogYesNo = 0x4;
inline constexpr unsigned kDialogIconWarning = 0x30;
inline constexpr unsigned kDialogIconInformation = 0x40;
inline constexpr unsigned kDialogDefaultButton2 = 0x100;
inline constexpr unsigned kDialogSetForeground = 0x10000;

struct DialogRequest {
    void* owner = nullptr;  // an HWND, or none
    std::wstring caption;
    std::wstring text;
    unsigned style = kDialogOk;
};

class Dialogs {
public:
    virtual ~Dialogs();
    // Shows the question and waits for the answer: true for Yes or OK.
    virtual bool ask(const DialogRequest& request) = 0;
};

// Dialog texts are UTF-16 on Windows (UTF-32 elsewhere); invalid input becomes U+FFFD.
std::wstring dialog_text(std::string_view utf8);
std::string dialog_text_utf8(std::wstring_view text);

// The system's message box. It blocks until the user answers, so no test may
// reach it (under Wine's display-less driver it never returns). Outside
// Windows every question is answered No.
std::unique_ptr<Dialogs> make_message_box_dialogs();

}  // namespace corvent::client::app
