#pragma once
// What the stand-in takes from a profile, after validation.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "log.hpp"

namespace standin {

enum class Mode { Rule, Global, Direct };
const char* mode_word(Mode mode);
bool parse_mode(std::string_view word, Mode& mode);

struct Proxy {
    std::string name;
    std::string type;          // lower case, as the profile gives it
    std::string server;
    std::uint16_t port = 0;
    std::string username;
    std::string password;
    std::uint32_t delay_ms = 10;  // simulated delay-test result
    bool fail = false;            // simulated dead node
    std::uint32_t fail_next = 0;  // delay tests still to fail before delay/fail apply again
    bool down = false;            // simulated outage: no delay test, no dial, open connections closed

    bool is_upstream() const { return type == "http" || type == "socks5"; }
    bool is_reject() const { return type == "reject"; }
};

enum class GroupType { Select, Fallback, UrlTest, LoadBalance, Relay };

struct Group {
    std::string name;
    GroupType type = GroupType::Select;
    std::vector<std::string> members;
    std::optional<std::string> empty_fallback;  // policy used when no member is alive
    bool fail_closed = false;                   // refuse instead of using a dead member
};

struct Rule {
    std::string text;     // as written
    std::string type;     // upper case
    std::string payload;
    std::string target;
    bool no_resolve = false;
};

enum class ProviderVehicle { Http, File, Inline };

struct RuleProvider {
    std::string name;
    ProviderVehicle vehicle = ProviderVehicle::Inline;
    std::string behavior = "classical";
    std::string format = "yaml";
    std::string url;
    std::optional<std::filesystem::path> path;
    std::vector<std::string> payload;  // inline rules
};

// Test-only behaviour, from the environment or the root key "x-standin".
struct Hooks {
    std::uint32_t start_delay_ms = 0;
    std::optional<std::uint32_t> exit_after_ms;
    int exit_code = 0;
    bool no_controller = false;
    int version_status = 200;
    bool check_hang = false;
    bool tun_adapter = true;  // "tun-adapter: false": TUN enabled, but no adapter announced
};

struct Config {
    std::optional<std::uint16_t> mixed_port;
    std::optional<std::uint16_t> controller_port;
    std::string secret;
    Mode mode = Mode::Rule;
    LogLevel log_level = LogLevel::Info;
    std::vector<Proxy> proxies;
    std::vector<Group> groups;
    std::vector<Rule> rules;
    std::vector<RuleProvider> rule_providers;
    std::map<std::string, std::string> hosts;
    bool tun_enabled = false;
    Hooks hooks;
};

}  // namespace standin
