#pragma once
// The service's profile sanitiser: refuses client profiles that would make the
// LocalSystem core run scripts or read files, and takes out what may not reach it.
#include <expected>
#include <string>
#include <string_view>

namespace corvent::helper {

// Why a profile was refused. The kind stays inside the service: the back end
// answers every one of them with "invalid_profile".
struct SanitizeError {
    enum class Kind {
        Malformed,     // not one YAML mapping, a provider that is not a mapping, a provider name
                       // that is not text, a key the sanitiser needs given twice, or no YAML out
        FileProvider,  // a rule or proxy provider of type "file"
        Script,        // a root key "script", or a top-level "SCRIPT," rule
    };

    Kind kind;

    static SanitizeError malformed() { return {Kind::Malformed}; }
    static SanitizeError file_provider() { return {Kind::FileProvider}; }
    static SanitizeError script() { return {Kind::Script}; }

    // e.g. "profile uses a script" (for debugging; never shown to the client).
    std::string display() const;

    friend bool operator==(const SanitizeError&, const SanitizeError&) = default;
};

// The profile text the core is started with: scripts and file providers
// refused; listener ports, listeners, TLS settings, extra controller
// endpoints, user-interface settings, routing mark and interface binding
// removed; the geodata auto-update off; no DNS listener; the file of every
// provider that downloads or names a path pinned under "./providers/". Depends
// on nothing but its argument.
std::expected<std::string, SanitizeError> sanitize_profile(std::string_view profile_text);

}  // namespace corvent::helper
