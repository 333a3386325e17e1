#pragma once
// The web interface's files as the build compiled them in (a generated
// source): Brotli-compressed, sorted by path, and the CSP hash of the page's
// module script.
#include <cstddef>
#include <span>
#include <string_view>

namespace corvent::client::assets::detail {

struct EmbeddedFile {
    std::string_view path;
    std::span<const unsigned char> brotli;
    std::size_t size;  // decoded
};

std::span<const EmbeddedFile> embedded_table();

// "'sha256-<base64>'" of the module script the entry document loads.
std::string_view embedded_script_hash();

}  // namespace corvent::client::assets::detail
