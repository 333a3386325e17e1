#pragma once
// Removing a folder with everything in it, without following links.
#include <filesystem>

namespace corvent::files {

// Removes `root` and everything below it. A link (symlink, junction) is
// removed itself, never followed. An entry that is listed but gone when it is
// removed (deleted by another program, or vanishing while its deletion is
// pending) counts as removed; each folder is listed a bounded number of times,
// so the walk always ends (std::filesystem::remove_all of MinGW's libstdc++
// spins forever on such an entry). Returns false when something is left; a
// missing root counts as removed.
bool remove_tree(const std::filesystem::path& root);

}  // namespace corvent::files
