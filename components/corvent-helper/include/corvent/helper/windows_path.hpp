#pragma once
// Windows path texts compared the way the pipe server admits its client:
// textually, on every build, without touching the file system.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvent::helper {

// The path as UTF-8 text (ill-formed parts replaced by U+FFFD), every '/'
// turned into '\', a leading "\\?\" removed and ASCII letters lower-cased;
// other characters are kept.
std::string normalize_path(const std::filesystem::path& path);

// The normalised texts are equal byte for byte. No links, short names or case
// folding beyond ASCII: another path to the same file is another path.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// A drive letter with its root ("C:\", "C:/"), or a path beginning with two
// separators and a name (UNC "\\server\share", "\\?\", "\\.\"). A NUL
// character makes any text invalid.
bool is_absolute_windows_path(std::string_view text);

// The path's text in UTF-8, or nullopt when it is not well-formed Unicode
// (unpaired UTF-16 surrogates on Windows, invalid UTF-8 elsewhere).
std::optional<std::string> path_text(const std::filesystem::path& path);

}  // namespace corvent::helper
