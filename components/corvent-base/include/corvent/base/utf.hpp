#pragma once
// UTF-8 <-> UTF-16 conversion. Windows APIs take UTF-16 (wchar_t); the rest of
// the program works in UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace corvent::utf {

bool is_valid_utf8(std::string_view text);
// False when a surrogate is unpaired.
bool is_valid_utf16(std::u16string_view text);

// std::nullopt for invalid UTF-8 (overlong forms, surrogates, truncation).
std::optional<std::u16string> utf8_to_utf16(std::string_view text);
// Unpaired surrogates become U+FFFD, the way Windows itself reports names.
std::string utf16_to_utf8(std::u16string_view text);

#ifdef _WIN32
std::optional<std::wstring> to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);
#endif

}  // namespace corvent::utf
