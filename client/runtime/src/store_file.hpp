#pragma once
// Reading and replacing the small JSON files of the saved choices.
#include <filesystem>
#include <optional>
#include <string_view>

#include "corvent/base/json.hpp"

namespace corvent::client_runtime::detail {

// The file's one JSON value; none when it is missing, unreadable or not JSON.
std::optional<json::Json> read_store_file(const std::filesystem::path& path);

// Writes the value compactly to `temporary` (in the file's folder) and moves
// it over the file. False when any step failed; the file then keeps what it
// held and the temporary is taken away.
bool replace_store_file(const std::filesystem::path& path, const std::filesystem::path& temporary,
                        const json::Json& value);

}  // namespace corvent::client_runtime::detail
