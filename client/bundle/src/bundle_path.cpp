/*
 * Decides whether a relative bundle path is acceptable, first by its length and then by each
 * component between the slashes.
 */
#include "corvent/bundle/bundle_path.hpp"

namespace corvent::bundle {
namespace {

bool allowed(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '_';
}

bool safe_component(std::string_view part) {
    // Leading, trailing and doubled slashes fail here as well: in "a//b" the part between the
    // slashes is empty.
    if (part.empty() || part == "." || part == "..") return false;
    for (const char c : part) {
        if (!allowed(c)) return false;
    }
    return true;
}

}  // namespace

bool safe_relative_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxBundlePathBytes) return false;
    while (true) {
        const auto slash = path.find('/');
        if (!safe_component(path.substr(0, slash))) return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace corvent::bundle
