/*
 * Keeps the chosen route mode in memory and in a JSON file holding a single word. The store loads
 * the file once when built, answers reads from memory, and writes each change through to disk
 * under the same lock, so file and memory change in the same order.
 */
#include "corvent/client_runtime/route_mode.hpp"

#include "corvent/base/atomic_json_file.hpp"
#include "store_file.hpp"

namespace corvent::client_runtime {

std::string_view route_mode_word(RouteMode mode) { return mode == RouteMode::Global ? "global" : "rule"; }

std::optional<RouteMode> parse_route_mode(std::string_view word) {
    if (word == "rule") return RouteMode::Rule;
    if (word == "global") return RouteMode::Global;
    return std::nullopt;
}

namespace {

RouteMode load_route_mode(const std::filesystem::path& path) {
    const auto value = detail::read_store_file(path);
    // A missing, unreadable or non-string file falls back to Rule, as does an unknown word.
    if (!value || !value->is_string()) return RouteMode::Rule;
    return parse_route_mode(value->get_ref<const std::string&>()).value_or(RouteMode::Rule);
}

}  // namespace

// The loader reads the member, since the parameter has been moved from; path_ must therefore stay
// declared before mode_.
RouteModeStore::RouteModeStore(std::filesystem::path path) : path_(std::move(path)), mode_(load_route_mode(path_)) {}

RouteMode RouteModeStore::get() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

void RouteModeStore::set(RouteMode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
    // A fresh temporary per write: no other writer ever shares it.
    const auto temporary = path_.parent_path() / files::new_temporary_name();
    detail::replace_store_file(path_, temporary, json::Json(route_mode_word(mode)));
}

}  // namespace corvent::client_runtime
