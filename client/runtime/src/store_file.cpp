/*
 * Reads and replaces whole JSON files, reducing every failure to nullopt or false, so callers
 * cannot tell a missing file from a malformed one.
 */
#include "store_file.hpp"

#include "corvent/base/durable_file.hpp"
#include "corvent/base/file_io.hpp"

namespace corvent::client_runtime::detail {

std::optional<json::Json> read_store_file(const std::filesystem::path& path) {
    auto text = files::read_file(path);
    if (!text) return std::nullopt;
    auto value = json::parse_strict(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

bool replace_store_file(const std::filesystem::path& path, const std::filesystem::path& temporary,
                        const json::Json& value) {
    // Serialising comes first, so a value that cannot be dumped leaves the disk untouched.
    auto bytes = json::dump_compact(value);
    if (!bytes) return false;
    return files::replace_file(path, temporary, *bytes, files::TemporaryMode::CreateOrEmpty).has_value();
}

}  // namespace corvent::client_runtime::detail
