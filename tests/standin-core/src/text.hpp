#pragma once
// ASCII case folding for names, keywords and header names.
#include <cctype>
#include <string>
#include <string_view>

namespace standin {

inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace standin
