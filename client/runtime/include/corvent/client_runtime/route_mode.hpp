#pragma once
// The saved route mode ("rule" or "global") and its file "route-mode.json".
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace corvent::client_runtime {

enum class RouteMode { Rule, Global };

// "rule" or "global".
std::string_view route_mode_word(RouteMode mode);
// Exactly "rule" or "global"; any other text (also "Rule") is none.
std::optional<RouteMode> parse_route_mode(std::string_view word);

// The route mode in memory and in its file, one JSON string. Shared by the
// connection state; every member is safe to call from any thread.
class RouteModeStore {
public:
    // Loads the file; a missing, unreadable or invalid file gives "rule". The
    // file is not created.
    explicit RouteModeStore(std::filesystem::path path);
    RouteModeStore(const RouteModeStore&) = delete;
    RouteModeStore& operator=(const RouteModeStore&) = delete;

    RouteMode get() const;
    // Sets the mode and writes the file while still holding the lock, through
    // a temporary file of a name of its own, so concurrent sets leave the
    // file holding the mode set last. Write failures are not reported; the
    // next successful set repairs the file.
    void set(RouteMode mode);

    const std::filesystem::path& path() const { return path_; }

private:
    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    RouteMode mode_ = RouteMode::Rule;
};

}  // namespace corvent::client_runtime
