#pragma once
// The second panel back end's frame: its request context (the account panel's, moved to the back end's own path),
// where its commands get the signed-in user's values and install a subscription source, and the lenient readers
// of its replies' values.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/login/app_state.hpp"
#include "corvent/login/sign_in.hpp"
#include "corvent/panel_service/panel_frame.hpp"
#include "corvent/runtime/monotonic_clock.hpp"

namespace corvent::kxboard {

// The back end's base path on the panel's origin.
inline constexpr std::string_view kKxPath = "/v1/projects/quendara/kx/";

// A subscription link made the client's source and switched to: (request id, link, display name, home flag,
// link replaced) → the switch's result, nothing when the replaced link was not in use, or its code word.
using SourceInstall = std::function<std::expected<std::optional<login::LoginResult>, std::string>(
    std::string_view request_id, std::string_view link, std::string_view name, bool home,
    std::optional<std::string_view> replaced)>;

struct KxAccess {
    panel::PanelAccess panel;
    SourceInstall install;

    // The state's panel values and install_subscription_source over it; the state must outlive the access.
    static KxAccess of(login::AppState& state, panel::PanelRoute route,
                       std::shared_ptr<runtime::MonotonicClock> clock);
};

// panel_context with its base path replaced by kKxPath; the credential text or the frame's code word.
std::expected<panel::PanelContext, std::string> kx_context(const panel::PanelAccess& access);

// Each looks `key` up in an object; anything else, or a missing key, is absent.
// An integer (above the signed range: its largest value); a number truncated toward zero and saturated; a string
// trimmed of white space that is a sign and digits within range. Nothing otherwise.
std::optional<std::int64_t> kx_read_int(const json::Json& value, std::string_view key);
// True for true, a non-zero signed 64-bit integer and a string that trims to exactly "true" or "1".
bool kx_read_flag(const json::Json& value, std::string_view key);
// A string without its control characters, cut after `largest` characters, not trimmed; "" otherwise.
std::string kx_read_text(const json::Json& value, std::string_view key, std::size_t largest);

}  // namespace corvent::kxboard
