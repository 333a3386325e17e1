// The asset provider over the table compiled into the program.
#include <brotli/decode.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "asset_path.hpp"
#include "corvent/client/assets/asset_provider.hpp"
#include "embedded_table.hpp"

namespace corvent::client::assets {
namespace {

using detail::EmbeddedFile;

// The table is made by the build from files it just compressed; an entry that
// does not decode to its recorded size is a broken build, not a state the
// program can go on from.
std::string decode(const EmbeddedFile& file) {
    std::string decoded(file.size, '\0');
    std::size_t decoded_size = decoded.size();
    const auto result = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &decoded_size,
                                                reinterpret_cast<std::uint8_t*>(decoded.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.size) {
        std::terminate();
    }
    return decoded;
}

class TableAssets final : public AssetProvider {
public:
    std::optional<std::string> get(std::string_view path) const override {
        if (!detail::is_plain_asset_path(path)) {
            return std::nullopt;
        }
        const auto table = detail::embedded_table();
        const auto found = std::ranges::lower_bound(table, path, {}, &EmbeddedFile::path);
        if (found == table.end() || found->path != path) {
            return std::nullopt;
        }
        return decode(*found);
    }

    std::vector<std::string> list() const override {
        std::vector<std::string> paths;
        for (const auto& file : detail::embedded_table()) {
            paths.emplace_back(file.path);
        }
        return paths;
    }

    // One hash for every document: the page's script bundle. The entry
    // document has no inline script, so it adds none of its own.
    std::vector<std::string> csp_hashes(std::string_view) const override {
        return {std::string(detail::embedded_script_hash())};
    }
};

class NoAssets final : public AssetProvider {
public:
    std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
    std::vector<std::string> list() const override { return {}; }
    std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

}  // namespace

std::unique_ptr<AssetProvider> make_embedded_assets() { return std::make_unique<TableAssets>(); }

std::unique_ptr<AssetProvider> make_empty_assets() { return std::make_unique<NoAssets>(); }

const AssetProvider& embedded_assets() {
    static const TableAssets assets;
    return assets;
}

}  // namespace corvent::client::assets
