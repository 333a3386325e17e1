#pragma once
// The web interface's files as the main window serves them.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvent::client::assets {

class AssetProvider {
public:
    virtual ~AssetProvider() = default;

    // The decoded bytes of an absolute asset path ("/index.html"); nothing for
    // a path the provider does not hold or one that is not a plain absolute
    // path ("/../x").
    virtual std::optional<std::string> get(std::string_view path) const = 0;

    // Every asset path the provider holds, sorted.
    virtual std::vector<std::string> list() const = 0;

    // The source expressions ("'sha256-...'") scripts of the document at
    // `html_path` may run by.
    virtual std::vector<std::string> csp_hashes(std::string_view html_path) const = 0;
};

// One response as the web view serves it. HTML documents carry the page's
// content security policy with a script-src of 'self' and the hashes; other
// files carry none (empty).
struct ServedAsset {
    std::string body;
    std::string content_type;
    std::string content_security_policy;
};

// The MIME type served for a path, by its extension.
std::string_view content_type_for(std::string_view path);

// The response for `path`, or nothing when the provider has no such file.
std::optional<ServedAsset> serve(const AssetProvider& provider, std::string_view path);

// The copy of the web interface built into the program.
const AssetProvider& embedded_assets();

// A provider of its own over the same built-in copy (what the application
// context owns).
std::unique_ptr<AssetProvider> make_embedded_assets();

// A provider with no files, no listing and no hashes.
std::unique_ptr<AssetProvider> make_empty_assets();

}  // namespace corvent::client::assets
