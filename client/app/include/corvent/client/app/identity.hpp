#pragma once
// The names the start-up needs before the application context exists: the
// data folder, the single-instance mutexes and the main window's class and
// titles.
#include <string_view>

#include "corvent/client/assets/app_context.hpp"

namespace corvent::client::app {

inline constexpr std::string_view kAppIdentifier = assets::identifier;
inline constexpr std::string_view kDisplayName = assets::product_name;
// The product identifier: names of the isolated work folders and the mutexes.
inline constexpr std::string_view kProductId = "quendara";

inline constexpr std::u16string_view kNormalMutexName = u"Local\\quendara.WindowsClient";
inline constexpr std::u16string_view kIsolatedMutexName = u"Local\\quendara.IsolatedValidation";
// The main window's class: how a second start finds the running window.
inline constexpr std::u16string_view kMainWindowClass = u"quendaraMainWindow";
inline constexpr std::u16string_view kMainWindowTitle = u"Halvera";
inline constexpr std::u16string_view kIsolatedWindowTitle = u"Halvera \u00b7 \u9694\u79bb\u9a8c\u8bc1";

namespace detail {
constexpr bool same_ascii(std::u16string_view wide, std::string_view narrow) {
    if (wide.size() < narrow.size()) return false;
    for (std::size_t i = 0; i < narrow.size(); ++i) {
        if (wide[i] != static_cast<char16_t>(narrow[i])) return false;
    }
    return true;
}
}  // namespace detail

static_assert(kMainWindowTitle.size() == kDisplayName.size() && detail::same_ascii(kMainWindowTitle, kDisplayName));
static_assert(detail::same_ascii(kIsolatedWindowTitle, kDisplayName));

}  // namespace corvent::client::app
