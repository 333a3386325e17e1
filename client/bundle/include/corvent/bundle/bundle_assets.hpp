#pragma once
// The web view's asset provider while bundles may be active: files of the
// active bundle, the embedded UI's files when no bundle is active, and always
// the embedded UI's listing and script hashes.
#include <memory>

#include "corvent/bundle/bundle_manager.hpp"
#include "corvent/client/assets/asset_provider.hpp"

namespace corvent::bundle {

class BundleAssets final : public client::assets::AssetProvider {
public:
    BundleAssets(const client::assets::AssetProvider& embedded, std::shared_ptr<const BundleManager> manager)
        : embedded_(embedded), manager_(std::move(manager)) {}

    std::optional<std::string> get(std::string_view path) const override {
        auto answer = manager_->asset(path);
        switch (answer.kind) {
            case AssetAnswer::Kind::Found: return std::move(answer.bytes);
            case AssetAnswer::Kind::NotFound: return std::nullopt;
            case AssetAnswer::Kind::UseEmbedded: return embedded_.get(path);
        }
        return std::nullopt;
    }
    std::vector<std::string> list() const override { return embedded_.list(); }
    std::vector<std::string> csp_hashes(std::string_view html_path) const override {
        return embedded_.csp_hashes(html_path);
    }

private:
    const client::assets::AssetProvider& embedded_;
    std::shared_ptr<const BundleManager> manager_;
};

}  // namespace corvent::bundle
