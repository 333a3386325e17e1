#pragma once
// Guarded access to the five WinINet values: the key is opened anew for each
// step, and every write or delete is read back so that an edit made by
// another program in between is noticed instead of overwritten.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "corvent/winproxy/proxy_settings.hpp"
#include "corvent/winproxy/registry.hpp"
#include "corvent/winproxy/system_proxy_types.hpp"

namespace corvent::winproxy {

// A failed step with what was being done and why.
inline std::unexpected<BackendError> backend_error(std::string context, std::string message) {
    return std::unexpected(BackendError{std::move(context), std::move(message)});
}

class InternetSettings {
public:
    InternetSettings(Registry& registry, std::string key_path) : registry_(registry), key_path_(std::move(key_path)) {}

    BackendResult<ProxyEntry> read(ProxyValueName name);
    BackendResult<ProxySettings> read_all();
    BackendResult<void> guarded_write(ProxyValueName name, const RegistryValue& value);
    BackendResult<void> guarded_delete(ProxyValueName name);
    BackendResult<void> flush();

    // Whether Windows holds exactly this endpoint.
    BackendResult<bool> endpoint_in_force(const ProxyEndpoint& endpoint);
    // Whether the settings still send traffic to the listener `server`.
    BackendResult<bool> refers_to_listener(std::string_view server);
    // "ProxyEnable=..., ProxyServer=..., ..." for diagnostics.
    BackendResult<std::string> describe();
    // Fails, naming what Windows holds, unless `endpoint` is in force.
    BackendResult<void> verify_applied(const ProxyEndpoint& endpoint);

    // The owned values in their fixed order, each written only while nothing
    // changed since the previous write.
    BackendResult<void> write_owned_values(const ProxyEndpoint& endpoint);
    // Fails unless the settings have stopped referring to `server`.
    BackendResult<void> verify_restoration(std::string_view server);

private:
    BackendResult<std::unique_ptr<RegistryKey>> open(KeyAccess access);

    Registry& registry_;
    std::string key_path_;
};

}  // namespace corvent::winproxy
