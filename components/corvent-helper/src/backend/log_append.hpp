#pragma once
// Appends text to a file in one write, creating it when missing, and leaving
// it open to other readers, writers and deleters meanwhile.
#include <filesystem>
#include <string_view>

namespace corvent::helper {

// false when the file could not be opened or written.
bool append_shared(const std::filesystem::path& path, std::string_view text);

}  // namespace corvent::helper
