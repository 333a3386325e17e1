/*
 * Turns notification events of a tray icon into calls of the owner's callbacks, with the system
 * side behind TrayApi. An icon object exists only after its add succeeded, and its destructor
 * removes the icon again.
 */
#include "corvent/client/app/tray.hpp"

namespace corvent::client::app {
namespace {

constexpr std::uint32_t kLeftButtonUp = 0x0202;  // WM_LBUTTONUP
constexpr std::uint32_t kContextMenu = 0x007B;   // WM_CONTEXTMENU: right click or the menu key

}  // namespace

// Takes the bare event code, which version 4 notifications carry in the low word of lParam.
TrayAction tray_action_for(std::uint32_t notify_event) {
    switch (notify_event) {
        case kContextMenu:
            return TrayAction::ShowMenu;
        case kLeftButtonUp:
            return TrayAction::LeftButtonUp;
        default:
            return TrayAction::Ignore;
    }
}

std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(std::unique_ptr<TrayApi> api,
                                                                        TrayOptions options) {
    if (auto added = api->add(options.tooltip); !added) return std::unexpected(added.error());
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(api), std::move(options)));
}

TrayIcon::~TrayIcon() { api_->remove(); }

void TrayIcon::notify(std::uint32_t notify_event) {
    switch (tray_action_for(notify_event)) {
        case TrayAction::ShowMenu:
            // The api answers with an index into options_.menu; no choice, an index past the end
            // or an unset callback does nothing.
            if (const auto chosen = api_->show_menu(options_.menu);
                chosen && *chosen < options_.menu.size() && options_.on_menu) {
                options_.on_menu(options_.menu[*chosen].id);
            }
            return;
        case TrayAction::LeftButtonUp:
            if (options_.on_icon_event) options_.on_icon_event(TrayEvent::LeftButtonUp);
            return;
        case TrayAction::Ignore:
            return;
    }
}

// A restarted taskbar has lost its icons, so the icon is added anew; a failure leaves this object
// in place without one.
void TrayIcon::taskbar_created() { (void)api_->add(options_.tooltip); }

}  // namespace corvent::client::app
