/*
 * Fixes the client's package identity at compile time and builds the application context around
 * it. The build's version text is split into three numbers by constexpr functions, so a malformed
 * version stops compilation and is never met at run time. The context copies the resulting
 * constant and then receives an asset provider of its own.
 */
#include "corvent/client/assets/app_context.hpp"

#include <optional>

namespace corvent::client::assets {
namespace {

// The version is the build's (CMake's project version).
constexpr std::string_view version_text = CORVENT_CLIENT_VERSION;

// At most nine digits are taken, so the largest value, 999999999, fits a 32-bit unsigned without
// overflow. "0" passes, "01" does not.
constexpr std::optional<unsigned> parse_number(std::string_view text) {
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

constexpr std::optional<SemanticVersion> parse_version(std::string_view text) {
    const auto first = text.find('.');
    // For "1.0.25" the dots are at 1 and 3, which gives "1", "0" and "25".
    const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const auto major = parse_number(text.substr(0, first));
    const auto minor = parse_number(text.substr(first + 1, second - first - 1));
    const auto patch = parse_number(text.substr(second + 1));
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    return SemanticVersion{*major, *minor, *patch};
}

static_assert(parse_version(version_text).has_value(), "the project version must be major.minor.patch");

constexpr PackageInfo package{product_name, version_text, *parse_version(version_text), package_name, "", ""};

}  // namespace

const PackageInfo& package_info() { return package; }

AppContext build_app_context() {
    AppContext context{.package = package};
    context.provider = make_embedded_assets();
    return context;
}

}  // namespace corvent::client::assets
