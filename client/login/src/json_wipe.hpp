#pragma once
// Wiping the texts a parsed or built JSON value holds, for values made of secrets.
#include "corvent/base/json.hpp"
#include "corvent/base/secret_buffer.hpp"

namespace corvent::login::detail {

// Overwrites every string inside the value (member names excepted) before the value releases it.
inline void wipe_json_strings(json::Json& value) noexcept {
    if (value.is_string()) {
        secret::wipe(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (json::Json& element : value) wipe_json_strings(element);
    }
}

}  // namespace corvent::login::detail
