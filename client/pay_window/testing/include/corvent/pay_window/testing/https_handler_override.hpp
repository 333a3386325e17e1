#pragma once
// Windows test support: the https URL handler of the machine (HKCR\https\shell\open\command, which the shell's
// "open" verb runs for an https URL) pointed at another command while the object lives, then put back as it
// was, whatever happens in between. Holders take the "https-handler" resource lock.
#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace corvent::pay_window::testing {

class HttpsHandlerOverride {
public:
    explicit HttpsHandlerOverride(const std::wstring& command);
    ~HttpsHandlerOverride();
    HttpsHandlerOverride(const HttpsHandlerOverride&) = delete;
    HttpsHandlerOverride& operator=(const HttpsHandlerOverride&) = delete;

    bool active() const { return key_ != nullptr && set_; }

private:
    bool write(const std::wstring& value, DWORD type);

    HKEY key_ = nullptr;
    std::optional<std::wstring> old_;
    DWORD old_type_ = REG_SZ;
    bool set_ = false;
};

// A build path as a Windows program sees it: under Wine the unix root is drive Z:.
std::wstring windows_path(std::string path);

// The handler command that runs the URL recorder, which writes the URL it gets to `record`.
std::wstring recorder_command(const std::string& recorder, const std::filesystem::path& record);

}  // namespace corvent::pay_window::testing
#endif
