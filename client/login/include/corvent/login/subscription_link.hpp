#pragma once
// Which subscription links the client downloads: https links to hosts that are not the user's own machine or
// private network, judged as the URL parser and the resolver will read the host.
#include <cstddef>
#include <string_view>

namespace corvent::login {

// A link longer than this is refused by the import and the switch.
inline constexpr std::size_t kMaxSubscriptionLinkBytes = 8 * 1024 * 1024;

bool subscription_url_is_safe(std::string_view text);

}  // namespace corvent::login
