#pragma once
// Reading a project configuration document: its sections, and members under the text and unsigned rules.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"

namespace corvent::auth::project {

// The sections of a document; each is the root itself when the root has no object under that name.
struct Sections {
    const json::Json* root;
    const json::Json* config;
    const json::Json* project;
    const json::Json* panel;
    const json::Json* subscription;
    const json::Json* app;
    const json::Json* speedtest;
};

// The root must be an object.
Sections find_sections(const json::Json& root);

// A string member, trimmed of white space, when not empty then; the view points into the document.
std::optional<std::string_view> text_view(const json::Json& section, std::string_view key);
std::optional<std::string> text(const json::Json& section, std::string_view key);

// A non-negative JSON integer, or decimal digits with at most one leading "+" that fit 64 bits.
std::optional<std::uint64_t> unsigned_value(const json::Json& section, std::string_view key);

// The first text found, section by section and within a section key by key.
std::optional<std::string_view> first_text_view(std::initializer_list<const json::Json*> sections,
                                                std::initializer_list<std::string_view> keys);

// True only for a member that is JSON true.
bool is_true(const json::Json& section, std::string_view key);

// "+" at most once in front of decimal digits that fit 64 bits.
std::optional<std::uint64_t> plus_digits(std::string_view text);

}  // namespace corvent::auth::project
