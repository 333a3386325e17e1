/*
 * Turns a BundleRecipe into a stored bundle: payload() lists each file with its hash and size,
 * envelope_text() signs that text, and write() stores the files and the signed result. keys()
 * gives the code under test the keys to trust, so a test takes its keys and its bundles from the
 * same BundleSigner.
 */
#pragma once
// Signed UI bundles for tests: a bundle's files, its "bundle.json" signed
// with a key of this run, written through the file seam.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "corvent/base/crypto.hpp"
#include "corvent/base/json.hpp"
#include "corvent/bundle/bundle_files.hpp"
#include "corvent/bundle/bundle_verify.hpp"
#include "corvent/update/testing/test_signer.hpp"
#include "file_subjects.hpp"

namespace corvent::bundle {

struct BundleRecipe {
    std::uint64_t version = 7;
    std::map<std::string, std::string> files{{"index.html", "<html>bundle</html>"}, {"assets/app.js", "app()"}};
    // Changes the payload document before it is signed.
    std::function<void(json::Json&)> edit;
};

class BundleSigner {
public:
    std::vector<update::TrustedKey> keys() const { return signer_.only_trusted_as(update::kUiBundleKeyId); }

    std::string payload(const BundleRecipe& recipe) const {
        json::Json document = json::Json::object();
        document["schema"] = 1;
        document["kind"] = "ui-bundle";
        document["brand"] = "quendara";
        document["version"] = recipe.version;
        document["shellMin"] = "1.0.0";
        document["files"] = json::Json::array();
        // The map is ordered, so the files are listed by path: "assets/app.js" before
        // "index.html".
        for (const auto& [path, content] : recipe.files) {
            json::Json file = json::Json::object();
            file["path"] = path;
            file["sha256"] = crypto::to_hex(crypto::sha256(content));
            file["size"] = content.size();
            document["files"].push_back(std::move(file));
        }
        // Runs last, so it can change the fields computed above, and before signing, so the
        // signature still fits the changed document.
        if (recipe.edit) recipe.edit(document);
        return *json::dump_compact(document);
    }

    std::string manifest(const BundleRecipe& recipe) const { return envelope_text(payload(recipe)); }

    // Any document signed with the bundle key (releases, revocations).
    std::string envelope_text(std::string_view payload) const {
        return signer_.envelope(payload, update::kUiBundleKeyId);
    }
    std::string envelope(const json::Json& document) const { return envelope_text(*json::dump_compact(document)); }

    // The hashes come from the recipe, not from the stored files; overwriting a file afterwards
    // therefore gives a mismatch under a valid signature.
    void write(BundleFiles& files, const std::filesystem::path& directory, const BundleRecipe& recipe) const {
        for (const auto& [path, content] : recipe.files) put(files, directory / path, content);
        put(files, directory / "bundle.json", manifest(recipe));
    }

    // On the in-memory double these calls count as steps and can be made to fail, so seed files
    // before arming a failure.
    static void put(BundleFiles& files, const std::filesystem::path& path, std::string_view content) {
        (void)files.create_directories(path.parent_path());
        (void)write_whole_file(files, path, bytes_of(content));
    }

private:
    update::testing::TestSigner signer_;
};

}  // namespace corvent::bundle
