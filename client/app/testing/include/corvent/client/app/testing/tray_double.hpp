#pragma once
// The test build's tray: Wine's display-less driver refuses every icon, so a
// test that needs one turns this double on. It takes the icon, records its
// id, tooltip and menu, and lets the test choose the item the next opened
// menu returns; the menu itself opens through the window's own notification
// message, as a right click on a real icon does.
//
// Variable read by tray_double_from_environment:
//   CORVENT_STANDIN_TRAY  "1": the double stands in for the notification
//                         area; anything else: the system's (no tray under Wine).
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/client/app/tray.hpp"

namespace corvent::client::app::testing {

inline constexpr std::string_view kTrayDoubleVariable = "CORVENT_STANDIN_TRAY";

struct TrayRecord {
    bool present = false;  // added and not removed since
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    int menus_shown = 0;
};

class TrayDouble : public std::enable_shared_from_this<TrayDouble> {
public:
    // The icons it makes record here; the double outlives none of them by force.
    TrayApiFactory factory();
    // The item the next opened menu returns; false (and nothing chosen) when
    // the current menu has no such item. None: the next menu closes unchosen.
    bool choose(std::optional<std::string> item_id);
    TrayRecord record() const;

    // The api's side.
    void added(const TrayOptions& options, const std::string& tooltip);
    void removed();
    std::optional<std::size_t> menu_shown(const std::vector<TrayMenuItem>& items);

private:
    mutable std::mutex mutex_;
    TrayRecord record_;
    std::optional<std::string> next_choice_;
};

// The double when the variable asks for it, else none.
std::shared_ptr<TrayDouble> tray_double_from_environment();

}  // namespace corvent::client::app::testing
