#pragma once
// A URL opener for tests: records every URL it is given and answers as scripted (success by default). It
// stands for the system's default browser.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvent/pay_window/pay_window.hpp"
#include "corvent/pay_window/url_opener.hpp"

namespace corvent::pay_window::testing {

class RecordingUrlOpener final : public UrlOpener {
public:
    std::expected<void, UrlOpenError> open(std::string_view url) override;

    void fail_with(UrlOpenError error);
    std::vector<std::string> opened() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::optional<UrlOpenError> failure_;
};

// Stands for the browser in a test program: writes each URL it is given to a file (replacing it).
class FileUrlOpener final : public UrlOpener {
public:
    explicit FileUrlOpener(std::filesystem::path record) : record_(std::move(record)) {}
    std::expected<void, UrlOpenError> open(std::string_view url) override;

private:
    std::filesystem::path record_;
};

// A shell that records which labels it was asked to close.
class RecordingWindows final : public WindowCloser {
public:
    void close_window(std::string_view label) override;
    std::vector<std::string> closed() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> closed_;
};

}  // namespace corvent::pay_window::testing
