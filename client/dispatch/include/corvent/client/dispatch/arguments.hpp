#pragma once
// Reading the page's arguments before a command runs: the readers of plain
// values (bool, text, integers, ports, string lists) and of request objects,
// and the two texts a refused argument is answered with. A reason names the
// field and the type it expects; it never repeats what the page sent, so a
// password cannot come back in an error.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/command_texts.hpp"
#include "corvent/base/json.hpp"

namespace corvent::client::dispatch {

// The refusal texts: "command <name> missing required key <key>" and
// "invalid args `<key>` for command `<name>`: <reason>".
using commands::invalid_args_text;
using commands::missing_key_text;

// Checks one argument value; the reason when it cannot be read.
using ArgumentCheck = std::function<std::expected<void, std::string>(const json::Json& value)>;

// A reader by the name of the type it reads.
struct ArgumentReader {
    std::string_view type;
    ArgumentCheck check;
};

// The plain readers.
extern const ArgumentReader kBoolReader;         // "bool"
extern const ArgumentReader kStringReader;       // "string"
extern const ArgumentReader kI64Reader;          // "i64"
extern const ArgumentReader kPortReader;         // "port": 0 to 65535
extern const ArgumentReader kSmallReader;        // "small": 0 to 255
extern const ArgumentReader kU32Reader;          // "u32"
extern const ArgumentReader kStringArrayReader;  // "string array"

// A field of a request object: its name, a second name that is accepted
// for it (empty when none), what it holds and whether it may be left out.
enum class FieldType { String, Bool, I64, U32, Small, ConnectionMode, RouteMode, CandidateList };
enum class FieldPresence {
    Required,
    Optional,     // missing or null
    MayBeMissing  // missing, but not null
};
struct FieldShape {
    std::string_view name;
    std::string_view alias;
    FieldType type = FieldType::String;
    FieldPresence presence = FieldPresence::Required;
};

// The fields of a request object and what other keys do to it.
struct RecordShape {
    std::string_view name;
    std::vector<FieldShape> fields;
    bool rejects_unknown = false;
};

// Checks a request object against its shape; the reason when it does not fit.
std::expected<void, std::string> check_record(const RecordShape& shape, const json::Json& value);

}  // namespace corvent::client::dispatch
