#pragma once
// The two texts a page command is refused with when one of its arguments
// cannot be read: one home for the dispatcher and every command that reads
// its own arguments.
#include <string>
#include <string_view>

namespace corvent::commands {

// "command <name> missing required key <key>".
inline std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

// "invalid args `<key>` for command `<name>`: <reason>".
inline std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(reason);
}

}  // namespace corvent::commands
