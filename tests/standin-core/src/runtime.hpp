#pragma once
// Everything one running stand-in shares between its two listeners. All of
// it lives on one I/O thread, so nothing here needs a lock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "connections.hpp"
#include "names.hpp"
#include "proxy_state.hpp"
#include "request_log.hpp"
#include "rule_providers.hpp"

namespace standin {

struct Runtime {
    Runtime(Config config, const AddressPolicy& address_policy)
        : hooks(config.hooks),
          secret(config.secret),
          policy(address_policy),
          providers(config.rule_providers, address_policy),
          state(std::move(config), address_policy) {}

    Hooks hooks;
    std::string secret;
    const AddressPolicy& policy;
    RuleProviderSet providers;
    ProxyState state;
    ConnectionTable connections;
    // Controller requests that passed the secret check, test routes left out.
    RequestLog requests;

    std::vector<std::string> argv;
    std::optional<std::string> safe_paths;
    std::string work_dir;
    std::string config_path;
    std::uint16_t mixed_port = 0;
    std::uint16_t controller_port = 0;
    // Controller requests wait until then (test hook).
    std::chrono::steady_clock::time_point stalled_until{};
};

// Ends the process at once, with everything logged so far flushed.
[[noreturn]] void exit_now(int code);

}  // namespace standin
