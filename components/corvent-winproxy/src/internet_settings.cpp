/*
 * Reads, writes and checks the WinINet proxy values through the Registry interface, turning
 * registry codes into BackendError texts that name the failed step. Checks build on read(), where
 * a missing value is a normal result and not an error. write_owned_values compares all settings
 * with a running baseline before each step, then hands the step to guarded_write or
 * guarded_delete. Nothing is cached between calls, so an answer reflects the registry when it was
 * read, and values read one after another are not an atomic snapshot.
 */
#include "internet_settings.hpp"

#include "corvent/winproxy/proxy_address.hpp"
#include "white_space.hpp"

namespace corvent::winproxy {
namespace {

// Types above REG_QWORD are not ones this backend can reason about.
constexpr std::uint32_t kHighestKnownType = kRegQword;

// The unexpected wrapper converts to a BackendResult of whatever value type the caller returns, so
// one helper serves all the methods below.
std::unexpected<BackendError> fail_os(std::string context, std::uint32_t code) {
    return std::unexpected(BackendError::from_os(std::move(context), code));
}

// Marks a setting that cannot be judged. refers_to_listener returns this instead of false, so
// "cannot tell" is never taken for "no longer refers to us".
std::unexpected<BackendError> dependency_error(std::string message) {
    return backend_error("read proxy dependency", std::move(message));
}

}  // namespace

// A missing key is an error here, while a missing value inside the key is not.
BackendResult<std::unique_ptr<RegistryKey>> InternetSettings::open(KeyAccess access) {
    auto key = registry_.open_key(key_path_, access);
    if (!key) return fail_os("open Internet Settings", key.error());
    return std::move(*key);
}

// Has three outcomes: the value, nullopt when the value does not exist, or an error when the key
// or value cannot be read.
BackendResult<ProxyEntry> InternetSettings::read(ProxyValueName name) {
    auto key = open(KeyAccess::Query);
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = (*key)->query(value_name(name));
    if (!value) {
        if (is_missing(value.error())) return std::nullopt;
        return fail_os("read Internet Settings value", value.error());
    }
    // guarded_write refuses the same types, so a value accepted here can also be written back
    // later.
    if (value->type > kHighestKnownType) return fail_os("read Internet Settings value", kErrorBadFileType);
    return std::move(*value);
}

// Absent values get a nullopt entry of their own, so comparing two results also notices a value
// that appeared or vanished. The first failed read ends the whole call.
BackendResult<ProxySettings> InternetSettings::read_all() {
    ProxySettings settings;
    for (const ProxyValueName name : kProxyValueNames) {
        auto value = read(name);
        if (!value) return std::unexpected(std::move(value.error()));
        settings[name] = std::move(*value);
    }
    return settings;
}

BackendResult<void> InternetSettings::guarded_write(ProxyValueName name, const RegistryValue& value) {
    auto key = open(KeyAccess::QueryAndSet);
    if (!key) return std::unexpected(std::move(key.error()));
    // Checked before the set, so a refused type leaves the registry untouched.
    if (value.type > kHighestKnownType) {
        return backend_error("restore registry value", "unsupported registry type " + std::to_string(value.type));
    }
    if (auto written = (*key)->set(value_name(name), value); !written) {
        return fail_os("write Internet Settings value", written.error());
    }
    // Reads back through the same handle, which is why the key was opened for both query and set.
    // A value that has vanished by now fails as a query error, a different one at the comparison
    // below.
    auto stored = (*key)->query(value_name(name));
    if (!stored) return fail_os("read back Internet Settings value", stored.error());
    if (*stored != value) {
        return backend_error("verify Internet Settings write",
                    std::string(value_name(name)) + " changed before it could be read back");
    }
    return {};
}

// Deleting a value that is already absent succeeds, so the step can be repeated.
BackendResult<void> InternetSettings::guarded_delete(ProxyValueName name) {
    auto key = open(KeyAccess::QueryAndSet);
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto deleted = (*key)->delete_value(value_name(name)); !deleted) {
        if (is_missing(deleted.error())) return {};
        return fail_os("delete Internet Settings value", deleted.error());
    }
    // Here the query is meant to fail: a missing value proves the deletion, and a successful read
    // means that someone wrote it again.
    auto stored = (*key)->query(value_name(name));
    if (!stored) {
        if (is_missing(stored.error())) return {};
        return fail_os("read back deleted Internet Settings value", stored.error());
    }
    return backend_error("verify Internet Settings deletion",
                std::string(value_name(name)) + " was recreated before it could be read back");
}

// The guarded writes and deletes do not flush, so a caller that needs them on disk must call this
// afterwards.
BackendResult<void> InternetSettings::flush() {
    auto key = open(KeyAccess::Set);
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto flushed = (*key)->flush(); !flushed) return fail_os("flush Internet Settings", flushed.error());
    return {};
}

BackendResult<bool> InternetSettings::endpoint_in_force(const ProxyEndpoint& endpoint) {
    auto all = read_all();
    if (!all) return std::unexpected(std::move(all.error()));
    ProxySettings& seen = *all;
    const ProxyEntry& auto_detect = seen[ProxyValueName::AutoDetect];
    // A value of the wrong type gives an empty view, which makes the result false and not an
    // error. AutoConfigURL must be absent, so even an empty one counts against the endpoint, while
    // AutoDetect may be absent or 0.
    return number_view(seen[ProxyValueName::ProxyEnable]) == 1u &&
           text_view(seen[ProxyValueName::ProxyServer]) == endpoint.server &&
           text_view(seen[ProxyValueName::ProxyOverride]) == endpoint.override_list &&
           !seen[ProxyValueName::AutoConfigURL] && (!auto_detect || number_view(auto_detect) == 0u);
}

// Looks at the PAC address first, then at the server list if the proxy is on. Unreadable or
// unknown forms in what it examines are errors.
BackendResult<bool> InternetSettings::refers_to_listener(std::string_view server) {
    auto enable = read(ProxyValueName::ProxyEnable);
    if (!enable) return std::unexpected(std::move(enable.error()));
    // An absent ProxyEnable counts as off. A number such as 2, or a value that is not a 4-byte
    // DWORD, is an error.
    bool enabled = false;
    if (*enable) {
        const auto number = number_view(*enable);
        if (!number || *number > 1) return dependency_error("ProxyEnable has an unrecognized registry value");
        enabled = *number == 1;
    }

    // A PAC address naming the listener counts whether or not the proxy is on.
    auto auto_config = read(ProxyValueName::AutoConfigURL);
    if (!auto_config) return std::unexpected(std::move(auto_config.error()));
    if (*auto_config) {
        const auto text = text_view(*auto_config);
        if (!text) return dependency_error("AutoConfigURL has an unrecognized registry value");
        if (!trim_white_space(*text).empty()) {
            const auto address = parse_proxy_address(*text);
            if (!address) return dependency_error("AutoConfigURL cannot be safely parsed");
            if (address_matches_listener(*address, server)) return true;
        }
    }
    // With the proxy off, server text left in ProxyServer directs no traffic and need not even
    // parse.
    if (!enabled) return false;

    auto proxy_server = read(ProxyValueName::ProxyServer);
    if (!proxy_server) return std::unexpected(std::move(proxy_server.error()));
    if (!*proxy_server) return dependency_error("enabled proxy has no server");
    const auto list = text_view(*proxy_server);
    if (!list) return dependency_error("ProxyServer has an unrecognized registry value");

    bool any_entry = false;
    bool matched = false;
    std::string_view rest = *list;
    while (true) {
        const std::size_t separator = rest.find(';');
        std::string_view entry = trim_white_space(rest.substr(0, separator));
        // Empty pieces, as after a trailing ";", are skipped, but a list made only of them fails
        // after the loop.
        if (!entry.empty()) {
            any_entry = true;
            // Per-protocol lists lead each entry with "<protocol>=".
            if (const std::size_t equals = entry.find('='); equals != std::string_view::npos) {
                entry = trim_white_space(entry.substr(equals + 1));
            }
            // Every entry must parse, even after a match: an unreadable entry
            // might be ours in a form this check does not know.
            const auto address = parse_proxy_address(entry);
            if (!address) return dependency_error("ProxyServer contains an unrecognized address");
            matched = matched || address_matches_listener(*address, server);
        }
        if (separator == std::string_view::npos) break;
        rest.remove_prefix(separator + 1);
    }
    if (!any_entry) return dependency_error("enabled proxy has an empty server list");
    return matched;
}

BackendResult<std::string> InternetSettings::describe() {
    auto all = read_all();
    if (!all) return std::unexpected(std::move(all.error()));
    ProxySettings& seen = *all;
    const auto auto_config = text_view(seen[ProxyValueName::AutoConfigURL]);
    const auto auto_detect = number_view(seen[ProxyValueName::AutoDetect]);
    return "ProxyEnable=" + std::to_string(number_view(seen[ProxyValueName::ProxyEnable]).value_or(0)) +
           ", ProxyServer=" + text_view(seen[ProxyValueName::ProxyServer]).value_or("<none>") +
           ", ProxyOverride=" + text_view(seen[ProxyValueName::ProxyOverride]).value_or("<none>") +
           ", AutoConfigURL=" + (auto_config && !auto_config->empty() ? *auto_config : std::string("<none>")) +
           ", AutoDetect=" + (auto_detect ? "Some(" + std::to_string(*auto_detect) + ")" : std::string("None"));
}

BackendResult<void> InternetSettings::verify_applied(const ProxyEndpoint& endpoint) {
    auto in_force = endpoint_in_force(endpoint);
    if (!in_force) return std::unexpected(std::move(in_force.error()));
    if (*in_force) return {};
    // This is a second read of the registry, so the reported state can be newer than the one that
    // failed the check.
    auto observed = describe();
    if (!observed) return std::unexpected(std::move(observed.error()));
    return backend_error("verify system proxy", "Windows did not retain the Corvent endpoint; observed " + *observed);
}

// Stops at the first failure and leaves the values already written in place; undoing them is up to
// the caller.
BackendResult<void> InternetSettings::write_owned_values(const ProxyEndpoint& endpoint) {
    auto baseline = read_all();
    if (!baseline) return std::unexpected(std::move(baseline.error()));
    const ProxySettings owned = owned_settings(endpoint);
    // ProxyEnable comes last, so the proxy is switched on only once the server and override texts
    // are in place.
    constexpr ProxyValueName order[] = {ProxyValueName::AutoConfigURL, ProxyValueName::ProxyServer,
                                        ProxyValueName::ProxyOverride, ProxyValueName::AutoDetect,
                                        ProxyValueName::ProxyEnable};
    for (const ProxyValueName name : order) {
        // The baseline takes over each value after it is written, so our own steps do not show up
        // as differences. A change to any of the values, even one already written, stops the loop.
        auto current = read_all();
        if (!current) return std::unexpected(std::move(current.error()));
        if (*current != *baseline)
            return backend_error("apply system proxy", "settings changed during application; stopping further writes");
        // An empty entry means that the value must not exist, so it is deleted. at() relies on
        // owned_settings listing each name in the order above.
        const ProxyEntry& wanted = owned.at(name);
        auto done = wanted ? guarded_write(name, *wanted) : guarded_delete(name);
        if (!done) return done;
        (*baseline)[name] = wanted;
    }
    return {};
}

// Passes only when the settings could be read and understood and none led to the listener; a
// setting that cannot be judged fails too.
BackendResult<void> InternetSettings::verify_restoration(std::string_view server) {
    auto refers = refers_to_listener(server);
    if (!refers) return std::unexpected(std::move(refers.error()));
    if (*refers) {
        return backend_error("verify proxy restoration",
                    "Windows still references the owned listener; the recovery journal must be retained");
    }
    return {};
}

}  // namespace corvent::winproxy
