#pragma once
// The live proxy graph: route mode, group selections, node health and the
// routing of one destination down to a leaf.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config.hpp"
#include "corvent/base/json.hpp"
#include "names.hpp"

namespace standin {

struct Route {
    std::string rule;          // "DomainSuffix", "Match", ...
    std::string rule_payload;
    std::string policy;        // what the rule or mode picked
    std::vector<std::string> chains;  // from the leaf outwards
    std::vector<const Proxy*> hops;   // upstream proxies to pass through, in order
    bool reject = false;
    std::string leaf;
};

// Ignored: the selection was valid, but the group is set to keep its member.
enum class SelectOutcome { Selected, Ignored, UnknownGroup, NotSelectable, NotMember };

class ProxyState {
public:
    ProxyState(Config config, const AddressPolicy& policy);

    Mode mode() const { return mode_; }
    void set_mode(Mode mode) { mode_ = mode; }
    const Config& config() const { return config_; }

    bool exists(const std::string& name) const;
    Proxy* find_proxy(const std::string& name);
    const Group* find_group(const std::string& name) const;

    // The member a group uses now; nullopt for groups that have none
    // (load-balance, relay).
    std::optional<std::string> now(const Group& group) const;
    SelectOutcome select(const std::string& group, const std::string& member);
    // While set, valid selections of `group` change nothing (test hook);
    // false for a name that is not a group.
    bool set_ignore_select(const std::string& group, bool ignore);

    Route route(const std::string& host, std::uint16_t port) const;
    // Follows `name` down to its leaf; chains are filled leaf first.
    Route resolve(const std::string& name) const;
    // The simulated delay of what `name` leads to; nullopt when it fails.
    std::optional<std::uint32_t> simulated_delay(const std::string& name) const;
    // Whether this delay test of `name` is one of the planned failures of the
    // node it leads to now (`failNext`); counts it off if so.
    bool take_planned_failure(const std::string& name);

    // The first proxy of `chains` that is down, if any.
    std::optional<std::string> down_in(const std::vector<std::string>& chains) const;

    corvent::json::Json record(const std::string& name) const;
    corvent::json::Json all_records() const;
    // Group name -> member in use, for the test state route.
    corvent::json::Json selections() const;

private:
    bool alive(const std::string& name, int depth = 0) const;
    std::optional<std::uint32_t> delay_of(const std::string& name, int depth = 0) const;
    void resolve_into(const std::string& name, Route& route, std::vector<std::string>& outer_first, int depth) const;

    Config config_;
    const AddressPolicy& policy_;
    Mode mode_;
    std::vector<Group> groups_;  // the profile's groups, then GLOBAL
    std::map<std::string, std::string> selected_;
    std::set<std::string> ignoring_select_;  // groups whose selections change nothing
};

}  // namespace standin
