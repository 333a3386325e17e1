#pragma once
// UTF-8 <-> UTF-16 conversion. Windows APIs take UTF-16 (wchar_t); the rest of
// the program works in UTF-8.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvent::utf {

bool is_valid_utf8(std::string_view text);

// Decodes the code point at text[i] (i < text.size()) and moves i past it. std::nullopt, with i
// unchanged, for a sequence the standard does not allow (overlong forms,
// surrogates, truncation).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t c);

// The text with every ill-formed part replaced by U+FFFD (each maximal part
// that could begin a character, or a single byte, as the standard
// recommends): for text that another program writes.
std::string replace_invalid_utf8(std::string_view text);

// Unicode's White_Space property: people and other programs type more than
// ASCII spaces.
bool is_white_space(char32_t c);
// The text without leading and trailing White_Space code points. A byte that
// does not start a valid UTF-8 sequence counts as text, never as space.
std::string_view trim_white_space(std::string_view text);
// False when a surrogate is unpaired.
bool is_valid_utf16(std::u16string_view text);

// std::nullopt for invalid UTF-8 (overlong forms, surrogates, truncation).
std::optional<std::u16string> utf8_to_utf16(std::string_view text);
// Unpaired surrogates become U+FFFD, the way Windows itself reports names.
std::string utf16_to_utf8(std::u16string_view text);

// A path as UTF-8 text, the form process arguments and messages take.
std::string path_to_utf8(const std::filesystem::path& path);

#ifdef _WIN32
std::optional<std::wstring> to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);
#endif

}  // namespace corvent::utf
