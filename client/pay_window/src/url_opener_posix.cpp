#include "corvent/pay_window/url_opener.hpp"

namespace corvent::pay_window {
namespace {

// The client runs on Windows only; other builds exist for tests, which use a recording opener.
class NoBrowser final : public UrlOpener {
public:
    std::expected<void, UrlOpenError> open(std::string_view) override {
        return std::unexpected(UrlOpenError{"open in browser (not on Windows)", 0});
    }
};

}  // namespace

UrlOpener& system_url_opener() {
    static NoBrowser opener;
    return opener;
}

}  // namespace corvent::pay_window
