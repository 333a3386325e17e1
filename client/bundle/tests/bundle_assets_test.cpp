/*
 * Checks that one BundleAssets provider answers from an active bundle and, after restore_ui(),
 * from the embedded UI. The bundle and the state.json that names it good are written before the
 * manager is created, so that the manager finds them when it starts.
 */
#include <gtest/gtest.h>

#include "bundle_fixture.hpp"
#include "corvent/bundle/bundle_assets.hpp"
#include "corvent/bundle/bundle_commands.hpp"
#include "corvent/bundle/testing/recording_shell.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"

namespace corvent::bundle {
namespace {

// Stands in for the embedded UI: one page, one hash.
class EmbeddedPage final : public client::assets::AssetProvider {
public:
    std::optional<std::string> get(std::string_view path) const override {
        if (path == "/index.html") return "embedded page";
        if (path == "/embedded-only.js") return "embedded script";
        return std::nullopt;
    }
    std::vector<std::string> list() const override { return {"/embedded-only.js", "/index.html"}; }
    std::vector<std::string> csp_hashes(std::string_view) const override { return {"'sha256-embedded'"}; }
};

TEST(BundleAssetsProvider, ServesTheActiveBundleAndNeverFallsBackForItsMissingFiles) {
    testing::InMemoryFiles files;
    BundleSigner signer;
    const std::filesystem::path root = "C:/data/bundles";
    signer.write(files, root / "slot-a", BundleRecipe{});
    BundleSigner::put(files, root / "state.json", BundleState{SlotRef{Slot::A, 7}, {}, {}, {}, {}, 0}.to_json());
    const auto manager = BundleManager::create(BundleOptions{root, {}, false}, signer.keys(), files,
                                               std::make_shared<runtime::testing::FakeClock>());
    const EmbeddedPage embedded;
    const BundleAssets assets(embedded, manager);

    EXPECT_EQ(assets.get("/index.html"), "<html>bundle</html>");
    // The embedded UI has this file and the bundle does not; a fallback would mix two UI versions.
    EXPECT_EQ(assets.get("/embedded-only.js"), std::nullopt);
    // The list and the hashes come from the embedded UI even while the bundle is active.
    EXPECT_EQ(assets.list(), embedded.list());
    EXPECT_EQ(assets.csp_hashes("/index.html"), std::vector<std::string>{"'sha256-embedded'"});

    testing::RecordingShell shell;
    restore_ui(*manager, shell);
    // The same provider object now gives the embedded answers, after exactly one reload of the
    // shell.
    EXPECT_EQ(shell.reloads(), 1);
    EXPECT_EQ(assets.get("/index.html"), "embedded page");
    EXPECT_EQ(assets.get("/embedded-only.js"), "embedded script");
    EXPECT_EQ(bundle_ready(*manager).source, "factory");
    EXPECT_TRUE(manager->ready());
}

}  // namespace
}  // namespace corvent::bundle
