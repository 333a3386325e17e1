#pragma once
// The service's configuration, "helper.json": the one user and client executable it serves.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvent/helper/config_error.hpp"

namespace corvent::helper {

// Built only through `create` or `load`, so every value holds both rules.
class HelperConfig {
public:
    // InvalidSid unless the SID is plain and names a person's account
    // (`is_plain_sid`, `is_user_account_sid`); then InvalidClientPath unless
    // the path is well-formed Unicode and absolute by Windows rules.
    static std::expected<HelperConfig, ConfigError> create(std::string_view user_sid,
                                                           const std::filesystem::path& client_exe);

    // The content of "helper.json": one JSON object in UTF-8 with exactly the
    // string members "userSid" and "clientExe" (InvalidFile otherwise), then
    // the checks of `create`.
    static std::expected<HelperConfig, ConfigError> load(std::string_view content);

    // The file content: "userSid", then "clientExe", two blanks per level, no
    // final line break. `load` reads it back to the same values.
    std::string to_pretty_json() const;

    const std::string& user_sid() const { return user_sid_; }
    const std::filesystem::path& client_exe() const { return client_exe_; }

    friend bool operator==(const HelperConfig&, const HelperConfig&) = default;

private:
    HelperConfig(std::string user_sid, std::filesystem::path client_exe, std::string client_exe_text)
        : user_sid_(std::move(user_sid)),
          client_exe_(std::move(client_exe)),
          client_exe_text_(std::move(client_exe_text)) {}

    std::string user_sid_;
    std::filesystem::path client_exe_;
    std::string client_exe_text_;  // UTF-8 form of client_exe_
};

}  // namespace corvent::helper
