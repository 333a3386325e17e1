/*
 * Stands in for the tray icon: the factory makes API objects that pass each call on to one shared
 * TrayDouble, which keeps the state of the icon under a mutex. A test sets the next click with
 * choose(), the following menu uses it up, and record() returns a copy of what was shown.
 */
#include "corvent/client/app/testing/tray_double.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace corvent::client::app::testing {
namespace {

class DoubleTrayApi final : public TrayApi {
public:
    DoubleTrayApi(std::shared_ptr<TrayDouble> owner, TrayOptions options)
        : owner_(std::move(owner)), options_(std::move(options)) {}

    std::expected<void, std::string> add(const std::string& tooltip) override {
        owner_->added(options_, tooltip);
        return {};
    }
    void remove() override { owner_->removed(); }
    std::optional<std::size_t> show_menu(const std::vector<TrayMenuItem>& items) override {
        return owner_->menu_shown(items);
    }

private:
    std::shared_ptr<TrayDouble> owner_;
    TrayOptions options_;  // id and menu as the icon was made with; handlers dropped
};

}  // namespace

// The factory and each icon share ownership of the double, so it outlives them. It must already be
// owned by a shared_ptr, or shared_from_this() throws.
TrayApiFactory TrayDouble::factory() {
    return [self = shared_from_this()](const TrayOptions& options) -> std::unique_ptr<TrayApi> {
        TrayOptions recorded{.id = options.id, .tooltip = options.tooltip, .menu = options.menu};
        return std::make_unique<DoubleTrayApi>(self, std::move(recorded));
    };
}

bool TrayDouble::choose(std::optional<std::string> item_id) {
    std::lock_guard lock(mutex_);
    // An id has to be in the menu recorded by the last add; a refused one leaves the earlier
    // choice in place. No id is accepted and means that the menu is closed without a pick.
    if (item_id) {
        const bool known = std::any_of(record_.menu.begin(), record_.menu.end(),
                                       [&](const TrayMenuItem& item) { return item.id == *item_id; });
        if (!known) return false;
    }
    next_choice_ = std::move(item_id);
    return true;
}

TrayRecord TrayDouble::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

void TrayDouble::added(const TrayOptions& options, const std::string& tooltip) {
    std::lock_guard lock(mutex_);
    record_.present = true;
    record_.id = options.id;
    record_.tooltip = tooltip;
    record_.menu = options.menu;
}

void TrayDouble::removed() {
    std::lock_guard lock(mutex_);
    // Only the flag changes, so id, tooltip and menu can still be read after the removal.
    record_.present = false;
}

std::optional<std::size_t> TrayDouble::menu_shown(const std::vector<TrayMenuItem>& items) {
    std::lock_guard lock(mutex_);
    ++record_.menus_shown;
    // Taken out even when no item matches, so one choice serves one menu at most.
    const auto chosen = std::exchange(next_choice_, std::nullopt);
    if (!chosen) return std::nullopt;
    // The index counts in the items shown now, which need not be the menu that choose() checked.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].id == *chosen) return i;
    }
    return std::nullopt;
}

std::shared_ptr<TrayDouble> tray_double_from_environment() {
    const char* value = std::getenv(std::string(kTrayDoubleVariable).c_str());
    // Only the exact text "1" turns the double on; "true" or "01" does not.
    if (value == nullptr || std::string_view(value) != "1") return nullptr;
    return std::make_shared<TrayDouble>();
}

}  // namespace corvent::client::app::testing
