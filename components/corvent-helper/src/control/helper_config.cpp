/*
 * Builds the helper's configuration from a user SID and a client path, or from JSON text, and
 * writes it back as JSON. load checks the shape of the JSON and then goes through create, so both
 * ways in meet the same rules.
 */
#include "corvent/helper/helper_config.hpp"

#include "corvent/base/json.hpp"
#include "corvent/helper/sid.hpp"
#include "corvent/helper/windows_path.hpp"

namespace corvent::helper {
namespace {

using json::Json;

std::expected<void, ConfigError> only_config_members(const Json& value) {
    for (const auto& [key, _] : value.items()) {
        // An unknown member is an error and not ignored, so a misspelt key is named in the
        // message.
        if (key != "userSid" && key != "clientExe") {
            return std::unexpected(ConfigError::invalid_file("unexpected member \"" + key + "\""));
        }
    }
    return {};
}

}  // namespace

std::expected<HelperConfig, ConfigError> HelperConfig::create(std::string_view user_sid,
                                                              const std::filesystem::path& client_exe) {
    // The second test is narrower: S-1-5-18 is plain but no user account, as authority 5 needs
    // five numbers after it.
    if (!is_plain_sid(user_sid) || !is_user_account_sid(user_sid)) {
        return std::unexpected(ConfigError::invalid_sid());
    }
    auto text = path_text(client_exe);
    if (!text || !is_absolute_windows_path(*text)) return std::unexpected(ConfigError::invalid_client_path());
    return HelperConfig(std::string(user_sid), client_exe, std::move(*text));
}

std::expected<HelperConfig, ConfigError> HelperConfig::load(std::string_view content) {
    auto value = json::parse_strict(content);
    if (!value) return std::unexpected(ConfigError::invalid_file(value.error().message));
    if (!value->is_object()) return std::unexpected(ConfigError::invalid_file("not a JSON object"));
    if (auto ok = only_config_members(*value); !ok) return std::unexpected(ok.error());
    auto user_sid = json::get_string(*value, "userSid");
    if (!user_sid) return std::unexpected(ConfigError::invalid_file(user_sid.error().message));
    auto client_exe = json::get_string(*value, "clientExe");
    if (!client_exe) return std::unexpected(ConfigError::invalid_file(client_exe.error().message));
    // The char8_t string makes path read the bytes as UTF-8; from plain char, Windows would use
    // the active code page.
    return create(*user_sid, std::filesystem::path(std::u8string(client_exe->begin(), client_exe->end())));
}

std::string HelperConfig::to_pretty_json() const {
    Json out = Json::object();
    out["userSid"] = user_sid_;
    out["clientExe"] = client_exe_text_;
    // Both texts are well-formed UTF-8 (checked by `create`), so this cannot fail.
    return json::dump_pretty(out).value_or(std::string());
}

}  // namespace corvent::helper
