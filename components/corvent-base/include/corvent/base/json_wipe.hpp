#pragma once
// Wiping the texts a parsed or built JSON value holds, for values made of secrets (passwords, tokens, the panel's
// authorisation, subscription links).
#include "corvent/base/json.hpp"
#include "corvent/base/secret_buffer.hpp"

namespace corvent::json {

// Overwrites every string inside the value (member names excepted) before the value releases it.
inline void wipe_strings(Json& value) noexcept {
    if (value.is_string()) {
        secret::wipe(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (Json& element : value) wipe_strings(element);
    }
}

}  // namespace corvent::json
