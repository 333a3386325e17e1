#pragma once
// Reads and validates a profile. The first problem found is the error, in the
// words the core uses ("proxy 3: missing field server").
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "config.hpp"

namespace standin {

struct LoadContext {
    std::filesystem::path work_dir;
    std::vector<std::filesystem::path> safe_paths;  // SAFE_PATHS entries
};

std::expected<Config, std::string> load_config(const std::string& text, const LoadContext& context);

// True when `path` (made absolute against the work directory) lies inside the
// work directory or one of the safe paths.
bool is_allowed_path(const std::filesystem::path& path, const LoadContext& context);

// The SAFE_PATHS entries (";"-separated on Windows, ":" elsewhere).
std::vector<std::filesystem::path> safe_paths_from_environment();

// Environment hooks override those of the profile.
void apply_environment_hooks(Hooks& hooks);

}  // namespace standin
