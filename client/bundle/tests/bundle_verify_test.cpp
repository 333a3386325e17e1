/*
 * Checks which relative paths a bundle may name, and when a signed bundle folder is accepted or
 * refused. A signer writes a manifest and its files into an in-memory file system, a case breaks
 * something, and verify_bundle_dir reads the folder back against fixed keys, brand and client
 * version. Some cases edit the manifest through the recipe, others change what is stored after
 * signing. The cases of a table share one folder, so it is emptied and signed anew for each.
 */
#include <gtest/gtest.h>

#include "bundle_fixture.hpp"
#include "corvent/bundle/bundle_path.hpp"

namespace corvent::bundle {
namespace {

namespace fs = std::filesystem;
using json::Json;

TEST(BundlePaths, FollowTheSafeRule) {
    // 196 letters and ".js" make 199 characters, so adding "x" gives 200, the longest path
    // accepted, and "xy" gives 201, which is refused.
    const std::string longest = std::string(196, 'a') + ".js";
    struct Case {
        std::string path;
        bool safe;
    };
    const Case cases[] = {
        {"index.html", true},     {"assets/app-1.2.js", true}, {"a_b-c.D", true},    {longest + "x", true},
        {longest + "xy", false},  {"", false},                 {"/index.html", false}, {"index.html/", false},
        {"a//b", false},          {"./a", false},              {"a/../b", false},    {"a\\b", false},
        {"a b", false},           {"c:x", false},              {"caf\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(safe_relative_path(c.path), c.safe) << c.path << " (" << c.path.size() << ")";
    }
}

// Members are built in the order they are declared: the signer has to exist before its keys are
// taken, and the keys before the trust that is made from them.
class BundleVerification : public ::testing::Test {
protected:
    testing::InMemoryFiles files_;
    BundleSigner signer_;
    const fs::path dir_ = "C:/b";
    std::vector<update::TrustedKey> keys_ = signer_.keys();
    // The client counts as 1.0.25, so the bounds 1.0.24 and 1.0.26 used below miss it by a single
    // step.
    BundleTrust trust_{keys_, "quendara", update::Version{1, 0, 25}};

    // Clears the folder first, because a file left by an earlier case could stand in for a missing
    // one. The result of the removal is dropped: before the first case there may be no folder.
    std::expected<std::shared_ptr<const VerifiedBundle>, VerifyError> verify(const BundleRecipe& recipe) {
        (void)files_.remove_tree(dir_);
        signer_.write(files_, dir_, recipe);
        return verify_bundle_dir(files_, dir_, trust_);
    }
};

TEST_F(BundleVerification, ServesEveryNamedFileFromMemory) {
    BundleRecipe recipe;
    signer_.write(files_, dir_, recipe);
    // Added after signing, so the manifest does not list it. Such a file does not fail the bundle;
    // it is left out of the served map.
    BundleSigner::put(files_, dir_ / "extra.js", "not named");
    const auto bundle = verify_bundle_dir(files_, dir_, trust_);
    ASSERT_TRUE(bundle.has_value()) << to_string(bundle.error());
    EXPECT_EQ((*bundle)->version, 7u);
    EXPECT_EQ((*bundle)->files.at("/index.html"), "<html>bundle</html>");
    EXPECT_EQ((*bundle)->files.at("/assets/app.js"), "app()");
    EXPECT_FALSE((*bundle)->files.contains("/extra.js"));
}

// Edits with two faults show which check comes first: a wrong brand is reported before a bad
// shellMin, and too much data before a missing index.
TEST_F(BundleVerification, ChecksTheManifestInOrder) {
    auto files_entry = [](std::string path, std::uint64_t size, std::string sha = std::string(64, 'a')) {
        Json file = Json::object();
        file["path"] = path;
        file["sha256"] = sha;
        file["size"] = size;
        return file;
    };
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        VerifyError error;
    };
    // 50331648 bytes are 48 MiB, so the one-byte b.js takes the total to 50331649 and over the
    // limit. The text of index.html has 19 bytes, so a declared size of 18 is one short.
    const Case cases[] = {
        {"schema 2", [](Json& d) { d["schema"] = 2; }, VerifyError::Malformed},
        {"another kind", [](Json& d) { d["kind"] = "update"; }, VerifyError::Malformed},
        {"no files key", [](Json& d) { d.erase("files"); }, VerifyError::Malformed},
        {"another brand", [](Json& d) { d["brand"] = "other"; }, VerifyError::WrongBrand},
        {"another brand and bad shellMin", [](Json& d) { d["brand"] = "x"; d["shellMin"] = "1.x.0"; },
         VerifyError::WrongBrand},
        {"shellMin not a version", [](Json& d) { d["shellMin"] = "1.0.x"; }, VerifyError::Malformed},
        {"shellMax not a version", [](Json& d) { d["shellMax"] = "2"; }, VerifyError::Malformed},
        {"shellMax below the client", [](Json& d) { d["shellMax"] = "1.0.24"; }, VerifyError::ShellIncompatible},
        {"shellMin above the client", [](Json& d) { d["shellMin"] = "1.0.26"; }, VerifyError::ShellIncompatible},
        {"index twice", [&](Json& d) { d["files"].push_back(files_entry("index.html", 1)); }, VerifyError::UnsafePath},
        {"unsafe path", [&](Json& d) { d["files"].push_back(files_entry("../x", 1)); }, VerifyError::UnsafePath},
        {"upper-case digest",
         [&](Json& d) { d["files"][0]["sha256"] = json::Json(std::string(64, 'A')); }, VerifyError::Malformed},
        {"no index", [&](Json& d) { d["files"] = Json::array({files_entry("a.js", 1)}); }, VerifyError::NoEntry},
        {"no files", [](Json& d) { d["files"] = Json::array(); }, VerifyError::NoEntry},
        {"too large before no index",
         [&](Json& d) { d["files"] = Json::array({files_entry("a.js", 50331648), files_entry("b.js", 1)}); },
         VerifyError::TooLarge},
        {"4001 files",
         [&](Json& d) {
             // The added entries declare size 0, so the refusal comes from their number and not
             // from the total size.
             for (int n = 0; n < 4000; ++n) d["files"].push_back(files_entry("f" + std::to_string(n), 0));
         },
         VerifyError::TooLarge},
        {"size one short", [](Json& d) { d["files"][1]["size"] = 18; }, VerifyError::FileMismatch},
        {"named file absent", [&](Json& d) { d["files"].push_back(files_entry("gone.js", 0)); },
         VerifyError::FileMismatch},
    };
    for (const Case& c : cases) {
        BundleRecipe recipe;
        recipe.edit = c.edit;
        const auto result = verify(recipe);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(to_string(result.error()), to_string(c.error)) << c.name;
    }
}

TEST_F(BundleVerification, AcceptsTheClientVersionAtBothBounds) {
    BundleRecipe recipe;
    // Both bounds are inclusive, and 01.0.25 reads as the same version as 1.0.25, so the leading
    // zero does not make the manifest malformed.
    recipe.edit = [](Json& d) { d["shellMin"] = "1.0.25"; d["shellMax"] = "01.0.25"; };
    EXPECT_TRUE(verify(recipe).has_value());
}

TEST_F(BundleVerification, RefusesBrokenOrForeignManifests) {
    struct Case {
        const char* name;
        std::function<void()> scene;
        VerifyError error;
    };
    const BundleSigner stranger;
    // A scene runs on a freshly signed bundle, so the error comes from that change alone. 1048577
    // is 1 MiB plus one byte. The longer index.html has 20 bytes instead of 19, while the changed
    // one keeps 19 and differs in one letter, so its size cannot give it away and its digest must.
    const Case cases[] = {
        {"no bundle.json", [&] { (void)files_.remove_tree(dir_ / "bundle.json"); }, VerifyError::Missing},
        {"bundle.json a folder",
         [&] { (void)files_.remove_tree(dir_ / "bundle.json"); (void)files_.create_directories(dir_ / "bundle.json"); },
         VerifyError::Missing},
        {"bundle.json a link", [&] { files_.put_link(dir_ / "bundle.json"); }, VerifyError::Missing},
        {"manifest of 1048577 bytes",
         [&] { BundleSigner::put(files_, dir_ / "bundle.json", std::string(1048577, ' ')); }, VerifyError::TooLarge},
        {"not an envelope", [&] { BundleSigner::put(files_, dir_ / "bundle.json", "{\"payload\":\"{}\"}"); },
         VerifyError::Malformed},
        {"another signer", [&] { BundleSigner::put(files_, dir_ / "bundle.json", stranger.manifest({})); },
         VerifyError::BadSignature},
        {"file held open", [&] { files_.hold_file(dir_ / "index.html"); }, VerifyError::Unavailable},
        {"manifest held open", [&] { files_.hold_file(dir_ / "bundle.json"); }, VerifyError::Unavailable},
        {"file one byte longer", [&] { BundleSigner::put(files_, dir_ / "index.html", "<html>bundle</html>!"); },
         VerifyError::FileMismatch},
        {"file changed", [&] { BundleSigner::put(files_, dir_ / "index.html", "<html>bundlE</html>"); },
         VerifyError::FileMismatch},
        {"file a link", [&] { files_.put_link(dir_ / "index.html"); }, VerifyError::FileMismatch},
    };
    for (const Case& c : cases) {
        (void)files_.remove_tree(dir_);
        signer_.write(files_, dir_, BundleRecipe{});
        c.scene();
        const auto result = verify_bundle_dir(files_, dir_, trust_);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(to_string(result.error()), to_string(c.error)) << c.name;
    }
}

}  // namespace
}  // namespace corvent::bundle
