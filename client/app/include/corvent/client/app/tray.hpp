#pragma once
// The tray icon: an icon with a tooltip in the taskbar's notification area,
// a menu that opens on the right button only, the left button's release as
// an event, and the icon added again when the taskbar restarts. The system
// side is a seam, since some systems (Wine's null display) refuse icons: the
// client then goes on without a tray.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvent::client::app {

struct TrayMenuItem {
    std::string id;
    std::string text;
};

enum class TrayEvent { LeftButtonUp };

struct TrayOptions {
    std::string id;  // names the icon to whoever records it; the system side numbers its own
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void(TrayEvent event)> on_icon_event;
};

// What a notification of the icon (version 4: the event in the low word of
// the message's second parameter) asks for.
enum class TrayAction { ShowMenu, LeftButtonUp, Ignore };
TrayAction tray_action_for(std::uint32_t notify_event);

// The system's notification area, for one icon.
class TrayApi {
public:
    virtual ~TrayApi() = default;
    // Adds the icon and switches it to version 4 notifications; the
    // system's error text on failure.
    virtual std::expected<void, std::string> add(const std::string& tooltip) = 0;
    virtual void remove() = 0;
    // Shows the menu at the pointer and returns the index of the chosen item.
    virtual std::optional<std::size_t> show_menu(const std::vector<TrayMenuItem>& items) = 0;
};

// Makes the system side for an icon with these options (the test build's
// double records them; the system's own ignores them).
using TrayApiFactory = std::function<std::unique_ptr<TrayApi>(const TrayOptions& options)>;

// The window message the icon's notifications arrive with (WM_APP + 2), the
// event in the low word of its second parameter.
inline constexpr std::uint32_t kTrayCallbackMessage = 0x8000 + 2;

class TrayIcon {
public:
    // Adds the icon; fails when the system refuses it.
    static std::expected<std::unique_ptr<TrayIcon>, std::string> create(std::unique_ptr<TrayApi> api,
                                                                        TrayOptions options);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // A notification of the icon.
    void notify(std::uint32_t notify_event);
    // The taskbar was created again (Explorer restarted): the icon is added anew.
    void taskbar_created();

private:
    TrayIcon(std::unique_ptr<TrayApi> api, TrayOptions options) : api_(std::move(api)), options_(std::move(options)) {}

    std::unique_ptr<TrayApi> api_;
    TrayOptions options_;
};

}  // namespace corvent::client::app
