/*
 * Works out where a destination goes and how healthy the way there is, by walking from a rule
 * target or a mode through nested groups to a proxy or built-in. route() picks a name and
 * resolve() follows it down, while alive(), delay_of() and record() read the same graph. now() is
 * the step they share: it turns a group into its current member, from the stored selection and the
 * fail and down flags of the proxies. Selections sit in selected_, apart from groups_, which stays
 * unchanged after construction. Nothing is cached, so a changed flag or selection shows in the
 * next call.
 */
#include "proxy_state.hpp"

#include <algorithm>
#include <map>

#include "corvent/base/ascii.hpp"

namespace standin {
namespace {

using corvent::ascii::lower;
using corvent::json::Json;

// Limit on the nested steps of one walk. Selectors that point at each other in a ring stop here:
// alive() then gives false, delay_of() gives nothing and resolve_into() marks the route as
// rejected.
constexpr int kMaxDepth = 32;

// Reserved names that need no entry in the config. alive(), delay_of() and resolve_into() test
// them before proxies and groups, so an entry with the same name is not reached there.
bool is_builtin(const std::string& name) {
    return name == "DIRECT" || name == "REJECT" || name == "REJECT-DROP" || name == "PASS" || name == "COMPATIBLE";
}
bool is_builtin_reject(const std::string& name) { return name == "REJECT" || name == "REJECT-DROP"; }

const char* proxy_type_name(const std::string& type) {
    // Keys must match exactly, case included; a type without an entry shows as "Unknown". Being
    // static, the map is built once, on the first call.
    static const std::map<std::string, const char*> names = {
        {"ss", "Shadowsocks"}, {"vmess", "Vmess"},   {"vless", "Vless"},         {"trojan", "Trojan"},
        {"hysteria", "Hysteria"}, {"hysteria2", "Hysteria2"}, {"hy2", "Hysteria2"}, {"tuic", "Tuic"},
        {"anytls", "AnyTLS"},  {"hy3", "Hy3"},       {"fless", "Fless"},         {"fraw", "Fraw"},
        {"ssh", "Ssh"},        {"wireguard", "WireGuard"}, {"socks5", "Socks5"}, {"http", "Http"},
        {"direct", "Direct"},  {"reject", "Reject"},
    };
    const auto it = names.find(type);
    return it == names.end() ? "Unknown" : it->second;
}

const char* group_type_name(GroupType type) {
    switch (type) {
        case GroupType::Select: return "Selector";
        case GroupType::Fallback: return "Fallback";
        case GroupType::UrlTest: return "URLTest";
        case GroupType::LoadBalance: return "LoadBalance";
        case GroupType::Relay: return "Relay";
    }
    // Reached only by a value outside the enum. The switch has no default case, so compilers can
    // warn when a new group type is not handled.
    return "Selector";
}

const char* rule_type_name(const std::string& type) {
    if (type == "DOMAIN") return "Domain";
    if (type == "DOMAIN-SUFFIX") return "DomainSuffix";
    if (type == "DOMAIN-KEYWORD") return "DomainKeyword";
    if (type == "IP-CIDR" || type == "IP-CIDR6") return "IPCIDR";
    if (type == "MATCH") return "Match";
    return "Unknown";
}

}  // namespace

// mode_ and groups_ read config_ rather than the moved-from parameter, which works because config_
// is declared before them in the class. policy is kept by reference and must outlive this object.
ProxyState::ProxyState(Config config, const AddressPolicy& policy)
    : config_(std::move(config)), policy_(policy), mode_(config_.mode), groups_(config_.groups) {
    Group global;
    global.name = "GLOBAL";
    global.type = GroupType::Select;
    // The first member is what a selector uses until something is selected, so DIRECT has to stay
    // in front for global mode to start out direct.
    global.members = {"DIRECT", "REJECT"};
    for (const auto& proxy : config_.proxies) global.members.push_back(proxy.name);
    for (const auto& group : config_.groups) global.members.push_back(group.name);
    groups_.push_back(std::move(global));
}

bool ProxyState::exists(const std::string& name) const {
    return is_builtin(name) || find_group(name) != nullptr ||
           std::any_of(config_.proxies.begin(), config_.proxies.end(), [&](const Proxy& p) { return p.name == name; });
}

// Returns a mutable pointer into config_.proxies, through which take_planned_failure() counts down
// fail_next in place.
Proxy* ProxyState::find_proxy(const std::string& name) {
    for (auto& proxy : config_.proxies) {
        if (proxy.name == name) return &proxy;
    }
    return nullptr;
}

const Group* ProxyState::find_group(const std::string& name) const {
    for (const auto& group : groups_) {
        if (group.name == name) return &group;
    }
    return nullptr;
}

// Built-ins count as alive, REJECT among them, and an unknown name counts as dead. A proxy needs
// both its flags clear.
bool ProxyState::alive(const std::string& name, int depth) const {
    if (depth > kMaxDepth) return false;
    if (is_builtin(name)) return true;
    for (const auto& proxy : config_.proxies) {
        if (proxy.name == name) return !proxy.fail && !proxy.down;
    }
    const Group* group = find_group(name);
    if (group == nullptr) return false;
    // Traffic crosses every member of a relay, so a single dead one makes the whole relay dead.
    if (group->type == GroupType::Relay) {
        return std::all_of(group->members.begin(), group->members.end(),
                           [&](const std::string& m) { return alive(m, depth + 1); });
    }
    const auto member = now(*group);
    if (member) return alive(*member, depth + 1);
    // Just load-balance groups get this far, since now() has a value for the other types; one live
    // member is enough for them.
    return std::any_of(group->members.begin(), group->members.end(),
                       [&](const std::string& m) { return alive(m, depth + 1); });
}

std::optional<std::uint32_t> ProxyState::delay_of(const std::string& name, int depth) const {
    // The rejecting built-ins have no delay although alive() accepts them; the remaining built-ins
    // get a flat 10 ms.
    if (depth > kMaxDepth || is_builtin_reject(name)) return std::nullopt;
    if (is_builtin(name)) return 10u;
    for (const auto& proxy : config_.proxies) {
        if (proxy.name == name) {
            if (proxy.fail || proxy.down || proxy.is_reject()) return std::nullopt;
            return proxy.delay_ms;
        }
    }
    const Group* group = find_group(name);
    if (group == nullptr) return std::nullopt;
    if (group->type == GroupType::Relay) {
        // A relay costs the sum of its members: 40 and 60 give 100. If one member has no delay,
        // the relay has none either.
        std::uint32_t total = 0;
        for (const auto& member : group->members) {
            const auto delay = delay_of(member, depth + 1);
            if (!delay) return std::nullopt;
            total += *delay;
        }
        return total;
    }
    const auto member = now(*group);
    if (member) return delay_of(*member, depth + 1);
    // For load-balance the first member with a delay speaks for the group, not the fastest: a
    // failing member, then 80, then 30 gives 80.
    for (const auto& m : group->members) {
        if (const auto delay = delay_of(m, depth + 1)) return delay;
    }
    return std::nullopt;
}

std::optional<std::string> ProxyState::now(const Group& group) const {
    const auto fixed = selected_.find(group.name);
    switch (group.type) {
        case GroupType::Select:
            // A selector keeps to its selection even when that member is dead; the other types
            // below do not.
            if (fixed != selected_.end()) return fixed->second;
            return group.members.front();
        case GroupType::Fallback:
        case GroupType::UrlTest: {
            // Here a selection holds only while its member is alive. It stays in selected_
            // meanwhile, so it takes effect again once the member recovers.
            if (fixed != selected_.end() && alive(fixed->second, 1)) return fixed->second;
            std::optional<std::string> best;
            std::uint32_t best_delay = 0;
            for (const auto& member : group.members) {
                if (!alive(member, 1)) continue;
                // Fallback goes by list order alone, so the first live member wins whatever its
                // delay.
                if (group.type == GroupType::Fallback) return member;
                // A live member can lack a delay, REJECT for one, and the largest value ranks it
                // behind those that have one. The strict comparison leaves ties to the earlier
                // member: delays of 50, 30 and 30 pick the second.
                const auto delay = delay_of(member, 1).value_or(UINT32_MAX);
                if (!best || delay < best_delay) {
                    best = member;
                    best_delay = delay;
                }
            }
            // With no live member the order is empty_fallback, then REJECT if fail_closed is set,
            // then the first member although it is dead. front() needs a group that has members.
            if (best) return best;
            if (group.empty_fallback) return *group.empty_fallback;
            if (group.fail_closed) return std::string("REJECT");
            return group.members.front();
        }
        case GroupType::LoadBalance:
        case GroupType::Relay:
            return std::nullopt;
    }
    return std::nullopt;
}

SelectOutcome ProxyState::select(const std::string& group_name, const std::string& member) {
    const Group* group = find_group(group_name);
    // A proxy or built-in exists but has nothing to select, which callers can tell apart from a
    // name that is unknown.
    if (group == nullptr) return exists(group_name) ? SelectOutcome::NotSelectable : SelectOutcome::UnknownGroup;
    if (group->type != GroupType::Select && group->type != GroupType::Fallback && group->type != GroupType::UrlTest) {
        return SelectOutcome::NotSelectable;
    }
    if (std::find(group->members.begin(), group->members.end(), member) == group->members.end()) {
        return SelectOutcome::NotMember;
    }
    // Tested after the type and membership checks, so bad requests still get their own outcome. An
    // earlier selection stays in force.
    if (ignoring_select_.contains(group_name)) return SelectOutcome::Ignored;
    selected_[group_name] = member;
    return SelectOutcome::Selected;
}

bool ProxyState::set_ignore_select(const std::string& group, bool ignore) {
    if (find_group(group) == nullptr) return false;
    if (ignore) {
        ignoring_select_.insert(group);
    } else {
        ignoring_select_.erase(group);
    }
    return true;
}

// Descends one level per call and adds to route and outer_first on the way, so names are collected
// from the outside in and the leaf comes last.
void ProxyState::resolve_into(const std::string& name, Route& route, std::vector<std::string>& outer_first,
                              int depth) const {
    if (depth > kMaxDepth) {
        route.reject = true;
        return;
    }
    outer_first.push_back(name);
    if (is_builtin(name)) {
        // A reject once set is kept. PASS and COMPATIBLE end the walk as DIRECT does, without
        // rejecting.
        route.reject = route.reject || is_builtin_reject(name);
        route.leaf = name;
        return;
    }
    for (const auto& proxy : config_.proxies) {
        if (proxy.name != name) continue;
        route.leaf = name;
        if (proxy.is_reject()) route.reject = true;
        // Points into config_.proxies, so a Route must not be used after this ProxyState is gone.
        // Proxies that are not upstream become the leaf without adding a hop.
        if (proxy.is_upstream()) route.hops.push_back(&proxy);
        return;
    }
    const Group* group = find_group(name);
    if (group == nullptr) {
        route.reject = true;
        return;
    }
    if (group->type == GroupType::Relay) {
        // Each member in turn carries the next; the last one is the exit.
        for (const auto& member : group->members) {
            // Each member is resolved into its own Route, which keeps the names of nested groups
            // out of the chains. Hops pile up in order, and the leaf ends up as that of the last
            // member. Relay R over upstream proxies a and b gives hops a, b and chains b, R.
            Route inner;
            std::vector<std::string> ignored;
            resolve_into(member, inner, ignored, depth + 1);
            route.reject = route.reject || inner.reject;
            route.hops.insert(route.hops.end(), inner.hops.begin(), inner.hops.end());
            route.leaf = inner.leaf;
        }
        outer_first.push_back(route.leaf);
        return;
    }
    std::optional<std::string> member = now(*group);
    if (!member) {
        // Load-balance has no current member, so the first live one is taken. With none alive, the
        // front of the list is used and the walk goes on.
        const auto it = std::find_if(group->members.begin(), group->members.end(),
                                     [&](const std::string& m) { return alive(m, depth + 1); });
        member = it == group->members.end() ? group->members.front() : *it;
    }
    resolve_into(*member, route, outer_first, depth + 1);
}

Route ProxyState::resolve(const std::string& name) const {
    Route route;
    route.policy = name;
    std::vector<std::string> outer_first;
    resolve_into(name, route, outer_first, 0);
    // The walk collected group before node, as in Auto, node; reversing it gives node, Auto.
    route.chains.assign(outer_first.rbegin(), outer_first.rend());
    return route;
}

Route ProxyState::route(const std::string& host, std::uint16_t) const {
    if (mode_ == Mode::Direct) {
        Route route = resolve("DIRECT");
        route.rule = "Direct";
        return route;
    }
    if (mode_ == Mode::Global) {
        Route route = resolve("GLOBAL");
        route.rule = "Global";
        return route;
    }
    const std::string name = lower(host);
    std::optional<asio::ip::address> address = parse_ip(host);
    // Rules are tried in config order and the first match returns, so a MATCH rule hides those
    // after it.
    for (const auto& rule : config_.rules) {
        bool matched = false;
        const std::string payload = lower(rule.payload);
        if (rule.type == "MATCH") {
            matched = true;
        } else if (rule.type == "DOMAIN") {
            matched = !parse_ip(host) && name == payload;
        } else if (rule.type == "DOMAIN-SUFFIX") {
            // The added dot makes the suffix end at a label border: payload b.c matches b.c and
            // a.b.c, but not ab.c. An IP literal does not match a domain rule.
            matched = !parse_ip(host) && (name == payload || (name.size() > payload.size() &&
                                                              name.ends_with("." + payload)));
        } else if (rule.type == "DOMAIN-KEYWORD") {
            matched = !parse_ip(host) && name.find(payload) != std::string::npos;
        } else if (rule.type == "IP-CIDR" || rule.type == "IP-CIDR6") {
            std::optional<asio::ip::address> candidate = address;
            // An IP literal is tested directly. A name is looked up only if the rule lacks
            // no_resolve; without an address the rule is passed over and the next one is tried.
            if (!candidate && !rule.no_resolve) candidate = policy_.lookup(host);
            matched = candidate && cidr_contains(rule.payload, *candidate);
        }
        // GEOIP, GEOSITE and RULE-SET never match: there is no data to match against.
        if (matched) {
            Route route = resolve(rule.target);
            route.rule = rule_type_name(rule.type);
            route.rule_payload = rule.payload;
            return route;
        }
    }
    // No rule matched. The route goes direct and is labelled like a MATCH rule, but with an empty
    // rule_payload.
    Route route = resolve("DIRECT");
    route.rule = "Match";
    return route;
}

std::optional<std::uint32_t> ProxyState::simulated_delay(const std::string& name) const { return delay_of(name); }

std::optional<std::string> ProxyState::down_in(const std::vector<std::string>& chains) const {
    for (const auto& name : chains) {
        for (const auto& proxy : config_.proxies) {
            // Looks at down alone, so a proxy with just fail set is not reported here.
            if (proxy.name == name && proxy.down) return name;
        }
    }
    return std::nullopt;
}

bool ProxyState::take_planned_failure(const std::string& name) {
    // Resolving first means that a test of a group uses up the failures of the node behind it.
    // With fail_next at 2, two calls return true and the third false. A built-in leaf has no Proxy
    // and so no planned failures.
    Proxy* leaf = find_proxy(resolve(name).leaf);
    if (leaf == nullptr || leaf->fail_next == 0) return false;
    --leaf->fail_next;
    return true;
}

Json ProxyState::record(const std::string& name) const {
    Json out = Json::object();
    if (const Group* group = find_group(name)) {
        out["name"] = group->name;
        out["type"] = group_type_name(group->type);
        out["alive"] = alive(name);
        out["all"] = group->members;
        out["history"] = Json::array();
        // The key is left out for load-balance and relay groups.
        if (const auto member = now(*group)) out["now"] = *member;
        out["hidden"] = false;
        out["udp"] = false;
        return out;
    }
    out["name"] = name;
    if (is_builtin(name)) {
        out["type"] = name == "DIRECT" ? "Direct"
                      : name == "REJECT" ? "Reject"
                      : name == "REJECT-DROP" ? "RejectDrop"
                      : name == "PASS" ? "Pass"
                                       : "Compatible";
        out["alive"] = true;
    } else {
        // An unknown name matches nothing here, so its record lacks type and alive.
        for (const auto& proxy : config_.proxies) {
            if (proxy.name != name) continue;
            out["type"] = proxy_type_name(proxy.type);
            out["alive"] = !proxy.fail && !proxy.down;
        }
    }
    out["history"] = Json::array();
    out["udp"] = false;
    return out;
}

Json ProxyState::all_records() const {
    Json proxies = Json::object();
    for (const char* builtin : {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"}) {
        proxies[builtin] = record(builtin);
    }
    for (const auto& proxy : config_.proxies) proxies[proxy.name] = record(proxy.name);
    // Records are keyed by name, so groups, written last, replace an earlier entry of the same
    // name.
    for (const auto& group : groups_) proxies[group.name] = record(group.name);
    return Json{{"proxies", proxies}};
}

Json ProxyState::selections() const {
    Json out = Json::object();
    for (const auto& group : groups_) {
        if (const auto member = now(group)) out[group.name] = *member;
    }
    return out;
}

}  // namespace standin
