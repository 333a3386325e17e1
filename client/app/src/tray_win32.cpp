// The tray icon through Shell_NotifyIconW (version 4 notifications) on the
// main window, and its menu through TrackPopupMenu.
#include "shell_core.hpp"

#include <shellapi.h>

#include <cwchar>

#include "corvent/base/unique_resource.hpp"
#include "corvent/base/utf.hpp"

namespace corvent::client::app {
namespace {

// Together with the window handle this identifies the icon, so add and remove must use the same
// value.
constexpr UINT kIconId = 1;

// Lets UniqueResource destroy the popup menu on every way out of show_menu; a menu attached to no
// window is not freed along with one.
struct MenuTraits {
    using Value = HMENU;
    static Value empty() noexcept { return nullptr; }
    static bool valid(Value menu) noexcept { return menu != nullptr; }
    static void close(Value menu) noexcept { DestroyMenu(menu); }
};

class Win32TrayApi final : public TrayApi {
public:
    Win32TrayApi(HWND window, UINT callback_message) : window_(window), callback_message_(callback_message) {}

    std::expected<void, std::string> add(const std::string& tooltip) override {
        NOTIFYICONDATAW data = base_data();
        // Version 4 suppresses the standard tooltip unless NIF_SHOWTIP is set.
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        data.uCallbackMessage = callback_message_;
        data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource));
        // Without an icon resource of its own the program shows the stock application icon.
        if (data.hIcon == nullptr) data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        const std::wstring tip = utf::to_wide(tooltip).value_or(L"");
        // Longer tips are cut. The copy stops one short of the array, and base_data zeroed the
        // structure, so the last element remains the terminator.
        std::wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
        if (!Shell_NotifyIconW(NIM_ADD, &data)) return std::unexpected(std::string("Shell_NotifyIconW(NIM_ADD) failed"));
        data.uVersion = NOTIFYICON_VERSION_4;
        // The version has to be set after each NIM_ADD. If that fails the icon is taken back,
        // since it would otherwise stay visible while add reports an error.
        if (!Shell_NotifyIconW(NIM_SETVERSION, &data)) {
            remove();
            return std::unexpected(std::string("Shell_NotifyIconW(NIM_SETVERSION) failed"));
        }
        return {};
    }

    void remove() override {
        NOTIFYICONDATAW data = base_data();
        Shell_NotifyIconW(NIM_DELETE, &data);
    }

    std::optional<std::size_t> show_menu(const std::vector<TrayMenuItem>& items) override {
        UniqueResource<MenuTraits> menu(CreatePopupMenu());
        if (!menu) return std::nullopt;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::wstring text = utf::to_wide(items[i].text).value_or(L"");
            // Ids start at 1 because TrackPopupMenu returns 0 when nothing is chosen: the item at
            // index 2 gets id 3, and a returned 3 becomes index 2 again.
            AppendMenuW(menu.get(), MF_STRING, i + 1, text.c_str());
        }
        POINT at{};
        GetCursorPos(&at);
        // The menu closes when the user clicks elsewhere only while the window is in front.
        SetForegroundWindow(window_);
        const UINT_PTR chosen =
            TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, window_, nullptr);
        // An empty message after the menu makes the window's thread switch tasks, without which
        // the next opening of the menu could close at once.
        PostMessageW(window_, WM_NULL, 0, 0);
        if (chosen == 0) return std::nullopt;
        return static_cast<std::size_t>(chosen - 1);
    }

private:
    NOTIFYICONDATAW base_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = window_;
        data.uID = kIconId;
        return data;
    }

    HWND window_;
    UINT callback_message_;
};

}  // namespace

std::unique_ptr<TrayApi> make_win32_tray_api(HWND window, UINT callback_message) {
    return std::make_unique<Win32TrayApi>(window, callback_message);
}

}  // namespace corvent::client::app
