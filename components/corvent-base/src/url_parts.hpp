#pragma once
// Pieces of the URL parser shared by its source files: percent-encode sets and host parsing.
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/url.hpp"

namespace corvent::url_parts {

// The percent-encode sets, each containing the one before it in this list (Fragment and Query are siblings).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

bool in_encode_set(unsigned char byte, EncodeSet set);
void append_percent_encoded(std::string& out, unsigned char byte);
// Appends the byte, %XX-encoded when it is in the set.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);

struct ParsedHost {
    std::string text;  // serialised
    HostKind kind = HostKind::None;
};

// The host parser for http and https (the text between "//" or "@" and the port or path).
std::optional<ParsedHost> parse_special_host(std::string_view input);

}  // namespace corvent::url_parts
