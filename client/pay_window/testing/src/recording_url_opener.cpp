#include "corvent/pay_window/testing/recording_url_opener.hpp"

#include <fstream>

namespace corvent::pay_window::testing {

std::expected<void, UrlOpenError> RecordingUrlOpener::open(std::string_view url) {
    std::lock_guard lock(mutex_);
    // Recorded before the failure is looked at, so a refused attempt still shows up in opened().
    opened_.emplace_back(url);
    if (failure_) return std::unexpected(*failure_);
    return {};
}

void RecordingUrlOpener::fail_with(UrlOpenError error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

std::vector<std::string> RecordingUrlOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::expected<void, UrlOpenError> FileUrlOpener::open(std::string_view url) {
    // Truncating leaves just the latest URL in the file; binary mode keeps its bytes unchanged.
    std::ofstream out(record_, std::ios::binary | std::ios::trunc);
    out << url;
    if (!out) return std::unexpected(UrlOpenError{"write the URL record", 0});
    return {};
}

void RecordingWindows::close_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    closed_.emplace_back(label);
}

std::vector<std::string> RecordingWindows::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace corvent::pay_window::testing
