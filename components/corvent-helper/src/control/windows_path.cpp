/*
 * Checks and compares Windows paths as text, so the absolute-path test does not depend on the
 * platform it runs on. path_text refuses ill-formed Unicode, while normalize_path replaces it and
 * yields a key for comparison.
 */
#include "corvent/helper/windows_path.hpp"

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"

namespace corvent::helper {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::optional<std::string> path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring& native = path.native();
    if (!utf::is_valid_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()))) {
        return std::nullopt;
    }
    return utf::from_wide(native);
#else
    const std::string& native = path.native();
    if (!utf::is_valid_utf8(native)) return std::nullopt;
    return native;
#endif
}

std::string normalize_path(const std::filesystem::path& path) {
    std::string text = utf::replace_invalid_utf8(utf::path_to_utf8(path));
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    // Comes after the slashes are turned, so //?/C:/App and C:\App both end as c:\app.
    if (text.starts_with("\\\\?\\")) text.erase(0, 4);
    return ascii::lower(text);
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return normalize_path(a) == normalize_path(b);
}

bool is_absolute_windows_path(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    // C:\x and C:/x pass; C:x does not, being relative to the drive's current folder.
    if (text.size() >= 3 && ascii::is_alpha(text[0]) && text[1] == ':' && is_separator(text[2])) return true;
    // \\server passes, three separators in a row do not.
    return text.size() >= 3 && is_separator(text[0]) && is_separator(text[1]) && !is_separator(text[2]);
}

}  // namespace corvent::helper
