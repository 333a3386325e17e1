#pragma once
// What the start-up calls of the client's other parts: the isolated
// acceptance probe, and placeholders, named so, until their parts land: the
// update guard and the UI-bundle manager.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "corvent/base/json.hpp"
#include "corvent/client/app/command_line.hpp"
#include "corvent/client/app/probe_mode.hpp"
#include "corvent/client/assets/asset_provider.hpp"

namespace corvent::client::app {

// The isolated acceptance probe over the program's own machine and the
// built-in probe table.
std::expected<json::Json, std::string> run_isolated_probe(const ProbeRequest& request);

// Placeholder for the update guard: always the guard's usage failure, 2.
int run_update_guard(const std::optional<std::filesystem::path>& config);

// Placeholder for the UI-bundle manager: it holds its launch options and
// never has an active bundle, so the factory interface is always served.
class BundleManager {
public:
    static std::shared_ptr<BundleManager> create(LaunchOptions options);

    const LaunchOptions& options() const { return options_; }
    // The file at `path` of the active UI bundle; none while no bundle is active.
    std::optional<std::string> active_bundle_file(std::string_view path) const;

private:
    explicit BundleManager(LaunchOptions options) : options_(std::move(options)) {}
    LaunchOptions options_;
};

// A provider with no entries: finds nothing, lists nothing, no script hashes.
std::unique_ptr<assets::AssetProvider> empty_asset_provider();

// The web view's provider: a path from the active UI bundle when it holds
// the file, else from the embedded table; listing and script hashes always
// from the embedded table.
class BundleAssets final : public assets::AssetProvider {
public:
    BundleAssets(const assets::AssetProvider& embedded, std::shared_ptr<const BundleManager> manager)
        : embedded_(embedded), manager_(std::move(manager)) {}

    std::optional<std::string> get(std::string_view path) const override;
    std::vector<std::string> list() const override { return embedded_.list(); }
    std::vector<std::string> csp_hashes(std::string_view html_path) const override {
        return embedded_.csp_hashes(html_path);
    }

private:
    const assets::AssetProvider& embedded_;
    std::shared_ptr<const BundleManager> manager_;
};

}  // namespace corvent::client::app
