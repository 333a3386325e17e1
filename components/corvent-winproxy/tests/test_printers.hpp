/*
 * GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the
 * namespace of the types they print.
 */
#pragma once
// Readable failure messages for the backend's values.
#include <cstdio>
#include <ostream>

#include "corvent/winproxy/registry.hpp"
#include "corvent/winproxy/system_proxy_types.hpp"

namespace corvent::winproxy {

inline void PrintTo(const RegistryValue& value, std::ostream* out) {
    *out << "type " << value.type << " [";
    for (std::size_t i = 0; i < value.bytes.size(); ++i) {
        // Two hex digits and the terminating null need three of the four chars; bytes '%' and 0
        // print as "25 00".
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", value.bytes[i]);
        *out << (i == 0 ? "" : " ") << hex;
    }
    *out << "]";
}

inline void PrintTo(const BackendError& error, std::ostream* out) { *out << '"' << error.display() << '"'; }

inline void PrintTo(const SystemProxyError& error, std::ostream* out) { *out << '"' << error.display() << '"'; }

}  // namespace corvent::winproxy
