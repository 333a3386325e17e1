#pragma once
// Start and stop a core that this process owns, reducing its error to the
// text the platform operations return.
#include <concepts>
#include <expected>
#include <string>
#include <string_view>

#include "corvent/mihomo/core_error.hpp"

namespace corvent::runtime {

template <class Core>
concept LocalCore = requires(Core& core, std::string_view profile) {
    { core.launch(profile).has_value() } -> std::convertible_to<bool>;
    { core.launch(profile).error() } -> std::convertible_to<const mihomo::CoreError&>;
    { core.stop().has_value() } -> std::convertible_to<bool>;
    { core.stop().error() } -> std::convertible_to<const mihomo::CoreError&>;
};

template <LocalCore Core>
std::expected<void, std::string> start_mihomo(Core& core, std::string_view profile) {
    auto launched = core.launch(profile);
    if (!launched) return std::unexpected(launched.error().display());
    return {};
}

// A core that is not running is already where a stop wants it.
template <LocalCore Core>
std::expected<void, std::string> stop_mihomo(Core& core) {
    auto stopped = core.stop();
    if (!stopped && stopped.error().kind != mihomo::CoreError::Kind::NotRunning) {
        return std::unexpected(stopped.error().display());
    }
    return {};
}

}  // namespace corvent::runtime
