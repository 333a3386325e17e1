#pragma once
// What the start-up calls of the client's other parts: the isolated
// acceptance probe, and the empty provider the bundle-aware one replaces.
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

// A provider with no entries: finds nothing, lists nothing, no script hashes.
std::unique_ptr<assets::AssetProvider> empty_asset_provider();

}  // namespace corvent::client::app
