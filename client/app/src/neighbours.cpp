/*
 * Supplies an asset provider with no content and converts the app's probe request into the form
 * the isolated probe library takes, adding that library's seams and the built-in probe table.
 */
#include "corvent/client/app/neighbours.hpp"

#include "corvent/isolated_probe/isolated_probe.hpp"

namespace corvent::client::app {
namespace {

class EmptyAssets final : public assets::AssetProvider {
public:
    std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
    std::vector<std::string> list() const override { return {}; }
    std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

}  // namespace

std::unique_ptr<assets::AssetProvider> empty_asset_provider() { return std::make_unique<EmptyAssets>(); }

std::expected<json::Json, std::string> run_isolated_probe(const ProbeRequest& request) {
    // An absent pair stays absent, so the library can tell "not given" from a path whose names are
    // empty.
    const auto path = [](const std::optional<ProbePath>& given) -> std::optional<isolated_probe::NodePath> {
        if (!given) return std::nullopt;
        return isolated_probe::NodePath{given->group, given->node};
    };
    // The values are matched by position, and the two paths have the same type, so swapping them
    // would still compile. The report path is not passed on, since the caller writes the report
    // itself.
    return isolated_probe::run_isolated_probe({request.core_dir, request.work_dir, request.profile_file,
                                               path(request.selected), path(request.saved)},
                                              isolated_probe::isolated_probe_seams(),
                                              client_runtime::builtin_probe_table());
}

}  // namespace corvent::client::app
