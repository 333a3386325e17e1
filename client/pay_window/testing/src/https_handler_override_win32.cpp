/*
 * Points the registered https open command at another program while an object lives, and builds
 * command lines for that purpose. The constructor opens the key, remembers the old default value
 * and writes the new one. The destructor writes the remembered text back under its old type or,
 * when none was remembered, deletes the value.
 */
#include "corvent/pay_window/testing/https_handler_override.hpp"

#include "corvent/base/utf.hpp"

namespace corvent::pay_window::testing {
namespace {

constexpr const wchar_t* kHandlerKey = L"https\\shell\\open\\command";

}  // namespace

HttpsHandlerOverride::HttpsHandlerOverride(const std::wstring& command) {
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kHandlerKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
        key_ = nullptr;
        return;
    }
    wchar_t old[4096];
    DWORD size = sizeof(old);
    DWORD type = 0;
    if (RegQueryValueExW(key_, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The size comes back in bytes and may include the terminator, so trailing nulls are
        // stripped; write adds one again.
        old_ = std::wstring(old, size / sizeof(wchar_t));
        while (!old_->empty() && old_->back() == L'\0') old_->pop_back();
        old_type_ = type;
    }
    set_ = write(command, REG_SZ);
}

HttpsHandlerOverride::~HttpsHandlerOverride() {
    if (key_ == nullptr) return;
    if (old_) {
        write(*old_, old_type_);
    } else {
        RegDeleteValueW(key_, nullptr);
    }
    RegCloseKey(key_);
}

bool HttpsHandlerOverride::write(const std::wstring& value, DWORD type) {
    // Counted in bytes with the terminator: three characters of two bytes each give (3 + 1) * 2 =
    // 8.
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key_, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()), bytes) ==
           ERROR_SUCCESS;
}

std::wstring windows_path(std::string path) {
    // Wine shows the Unix root as drive Z:, so /tmp/rec becomes Z:\tmp\rec.
    if (path.starts_with("/")) path = "Z:" + path;
    for (char& c : path) c = c == '/' ? '\\' : c;
    return utf::to_wide(path).value_or(L"");
}

std::wstring recorder_command(const std::string& recorder, const std::filesystem::path& record) {
    // The quotes keep paths with blanks in one argument each; the shell puts the URL in place of
    // %1.
    return L"\"" + windows_path(recorder) + L"\" \"" + record.wstring() + L"\" \"%1\"";
}

}  // namespace corvent::pay_window::testing
