#pragma once
// The bundle command host: one manager over a bundles root, the page's bundle commands, the tray's return to the
// embedded UI, asset look-ups, package unpacking and a sync cycle on demand, as JSON lines.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "corvent/testing/line_writer.hpp"
#include "corvent/base/json.hpp"
#include "corvent/bundle/bundle_remote.hpp"

namespace corvent::bundle_host {

struct HostOptions {
    std::filesystem::path root;
    std::optional<std::filesystem::path> install;
    bool remote = false;
    bool background = false;
};

// "--root DIR [--install DIR] [--remote] [--background]"; the error names the problem.
std::expected<HostOptions, std::string> parse_host_options(int argc, char** argv);

using LineWriter = corvent::testing::LineWriter;

// The shell as lines: {"event": name, "payload": ...}; a reload is the event "reload", the end "exit".
class PrintingShell final : public bundle::BundleShell {
public:
    explicit PrintingShell(LineWriter& out) : out_(out) {}
    void emit(std::string_view event, std::string_view payload_json) override;
    void reload_main_webview() override;
    void exit_application() override;

private:
    LineWriter& out_;
};

using HostCommand = std::function<std::expected<json::Json, std::string>(const json::Json& args)>;
using HostCommands = std::map<std::string, HostCommand, std::less<>>;

// The commands over one sync context (its manager, gateway, package client and shell).
HostCommands bundle_commands(bundle::RemoteContext& context);

// One input line {"cmd", "args"} answered with {"ok": true, "value"} or {"ok": false, "error"}.
json::Json run_line(const HostCommands& commands, std::string_view line);

}  // namespace corvent::bundle_host
