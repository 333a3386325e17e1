/*
 * Keeps the keys in one flat map from full path to key and sends each call of the Registry and
 * RegistryKey interfaces through perform, which records it, applies the rules, runs the
 * operation's body and then the actions queued for afterwards. Handles hold no values: they carry
 * a path, an id and their access, and the registry checks all three when they are used. Direct
 * edits such as put and remove_tree bypass perform, so an action can use them without adding
 * records or triggering rules.
 */
#include "corvent/winproxy/testing/in_memory_registry.hpp"

#include <algorithm>

#include "corvent/base/ascii.hpp"

namespace corvent::winproxy::testing {
namespace {

// The star is special only as the whole pattern: "Proxy*" would match just a name spelled that
// way. Otherwise letter case is ignored.
bool matches(std::string_view pattern, std::string_view name) {
    return pattern == kAny || ascii::iequals(pattern, name);
}

// Each test excludes just the opposite single right, so QueryAndSet passes both.
bool can_query(KeyAccess access) { return access != KeyAccess::Set; }
bool can_set(KeyAccess access) { return access != KeyAccess::Query; }

// Refers back to the registry that made it, so the registry must outlive the handle and stay at
// the same address.
class InMemoryKey final : public RegistryKey {
public:
    InMemoryKey(InMemoryRegistry& registry, std::uint64_t id, std::string path, KeyAccess access)
        : registry_(registry), id_(id), path_(std::move(path)), access_(access) {}

    RegistryResult<RegistryValue> query(std::string_view name) override {
        return registry_.key_query(id_, path_, access_, name);
    }
    RegistryResult<void> set(std::string_view name, const RegistryValue& value) override {
        return registry_.key_set(id_, path_, access_, name, value);
    }
    RegistryResult<void> delete_value(std::string_view name) override {
        return registry_.key_delete(id_, path_, access_, name);
    }
    RegistryResult<void> flush() override { return registry_.key_flush(id_, path_); }

private:
    InMemoryRegistry& registry_;
    // The id the key had when the handle was made. A key recreated at the same path gets another
    // id, which is how a stale handle is noticed.
    std::uint64_t id_;
    std::string path_;
    KeyAccess access_;
};

}  // namespace

// Names order as folded to upper case, so "_" and the other signs between "Z" and "a" sort after the letters.
bool InMemoryRegistry::Less::operator()(std::string_view a, std::string_view b) const {
    // The maps treat two names as the same when neither sorts before the other, so "ProxyServer"
    // and "PROXYSERVER" reach one entry.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return ascii::to_upper(x) < ascii::to_upper(y); });
}

std::optional<std::uint32_t> InMemoryRegistry::enter(RegistryOp op, std::string_view key, std::string_view value) {
    // Recorded before the rules run, so a call made to fail still counts, and it stands ahead of
    // any calls its actions make.
    calls_.push_back({op, std::string(key), std::string(value)});
    std::optional<std::uint32_t> failure;
    // Index loop: an action may add rules.
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        // An action that adds a rule can move the vector's contents, so this reference must not be
        // used once an action has run.
        Rule& rule = rules_[i];
        if (rule.op != op || !matches(rule.key, key) || !matches(rule.value, value)) continue;
        // Counted on each match, whether or not the rule is due. With nth 2 the first match only
        // raises the count and the second fires; a third finds 3 and is passed over. With nth 0
        // each match fires.
        ++rule.seen;
        if (rule.nth != 0 && rule.seen != rule.nth) continue;
        if (rule.code) {
            // The loop goes on after a failure: later actions still run, and if several failures
            // are due the last one added decides the code.
            failure = rule.code;
        } else if (rule.after) {
            // Queued even when the call is going to fail, since perform drains the queue in both
            // cases.
            pending_after_.push_back(rule.action);
        } else if (rule.action) {
            auto action = rule.action;  // the rule vector may grow inside
            action(*this);
        }
    }
    return failure;
}

template <typename Result, typename Body>
Result InMemoryRegistry::perform(RegistryOp op, std::string_view key, std::string_view value, Body body) {
    const auto failure = enter(op, key, value);
    // The body starts only now, so it sees what the earlier actions changed. A due failure
    // replaces the body entirely, which is why a failed call has no effect of its own.
    Result result = failure ? Result(std::unexpected(*failure)) : body();
    // Emptied before the actions run: an action that makes a recorded call enters perform again,
    // and would otherwise find and run the same queue.
    auto due = std::move(pending_after_);
    pending_after_.clear();
    // The result is already fixed here. If an action erases the value just read, the caller still
    // gets that value, and only the next read misses it.
    for (auto& action : due) action(*this);
    return result;
}

// Null when the path is gone or now belongs to a newer key, for example a handle with id 3 after
// the key was deleted and recreated as id 5. Callers report both cases as a deleted key.
InMemoryRegistry::Key* InMemoryRegistry::live_key(std::uint64_t id, const std::string& key) {
    const auto found = keys_.find(key);
    return found == keys_.end() || found->second.id != id ? nullptr : &found->second;
}

// For "A\\B\\C" the loop adds "A" and "A\\B" where missing, and the lines after it add the full
// path. Keys already present keep their id and values, so open handles to them stay valid.
InMemoryRegistry::Key& InMemoryRegistry::ensure_key(std::string_view key) {
    // Parents come into being with their children, as with RegCreateKeyExW.
    for (std::size_t slash = key.find('\\'); slash != std::string_view::npos; slash = key.find('\\', slash + 1)) {
        const std::string_view parent = key.substr(0, slash);
        if (keys_.find(parent) == keys_.end()) keys_.emplace(std::string(parent), Key{next_id_++, {}});
    }
    auto found = keys_.find(key);
    if (found == keys_.end()) found = keys_.emplace(std::string(key), Key{next_id_++, {}}).first;
    return found->second;
}

RegistryResult<std::unique_ptr<RegistryKey>> InMemoryRegistry::open_key(std::string_view path, KeyAccess access) {
    using Result = RegistryResult<std::unique_ptr<RegistryKey>>;
    // Access is only stored in the handle here; a missing right shows up later, when the handle is
    // used for a query or a change.
    return perform<Result>(RegistryOp::OpenKey, path, "", [&]() -> Result {
        const auto found = keys_.find(path);
        if (found == keys_.end()) return std::unexpected(kErrorFileNotFound);
        return std::make_unique<InMemoryKey>(*this, found->second.id, std::string(path), access);
    });
}

RegistryResult<std::unique_ptr<RegistryKey>> InMemoryRegistry::create_key(std::string_view path) {
    using Result = RegistryResult<std::unique_ptr<RegistryKey>>;
    return perform<Result>(RegistryOp::CreateKey, path, "", [&]() -> Result {
        // An existing key is reused with its values, so creating it again neither clears it nor
        // invalidates older handles.
        const Key& key = ensure_key(path);
        return std::make_unique<InMemoryKey>(*this, key.id, std::string(path), KeyAccess::QueryAndSet);
    });
}

RegistryResult<void> InMemoryRegistry::delete_tree(std::string_view path) {
    return perform<RegistryResult<void>>(RegistryOp::DeleteTree, path, "", [&]() -> RegistryResult<void> {
        // remove_tree says nothing about an absent key, so the error has to be decided before it
        // is called.
        if (!has_key(path)) return std::unexpected(kErrorFileNotFound);
        remove_tree(path);
        return {};
    });
}

RegistryResult<RegistryValue> InMemoryRegistry::key_query(std::uint64_t id, const std::string& key, KeyAccess access,
                                                          std::string_view name) {
    using Result = RegistryResult<RegistryValue>;
    return perform<Result>(RegistryOp::Query, key, name, [&]() -> Result {
        // Looked up inside the body, after the earlier actions, so a key removed by one of them is
        // noticed. The order of the checks fixes which error wins: deleted key, then access, then
        // missing value.
        Key* live = live_key(id, key);
        if (!live) return std::unexpected(kErrorKeyDeleted);
        if (!can_query(access)) return std::unexpected(kErrorAccessDenied);
        const auto found = live->values.find(name);
        if (found == live->values.end()) return std::unexpected(kErrorFileNotFound);
        return found->second;
    });
}

RegistryResult<void> InMemoryRegistry::key_set(std::uint64_t id, const std::string& key, KeyAccess access,
                                               std::string_view name, const RegistryValue& value) {
    return perform<RegistryResult<void>>(RegistryOp::Set, key, name, [&]() -> RegistryResult<void> {
        Key* live = live_key(id, key);
        if (!live) return std::unexpected(kErrorKeyDeleted);
        if (!can_set(access)) return std::unexpected(kErrorAccessDenied);
        // Overwriting keeps the stored spelling of the name: setting "proxyserver" over
        // "ProxyServer" changes the value only.
        live->values.insert_or_assign(std::string(name), value);
        return {};
    });
}

RegistryResult<void> InMemoryRegistry::key_delete(std::uint64_t id, const std::string& key, KeyAccess access,
                                                  std::string_view name) {
    return perform<RegistryResult<void>>(RegistryOp::DeleteValue, key, name, [&]() -> RegistryResult<void> {
        Key* live = live_key(id, key);
        if (!live) return std::unexpected(kErrorKeyDeleted);
        if (!can_set(access)) return std::unexpected(kErrorAccessDenied);
        const auto found = live->values.find(name);
        if (found == live->values.end()) return std::unexpected(kErrorFileNotFound);
        live->values.erase(found);
        return {};
    });
}

RegistryResult<void> InMemoryRegistry::key_flush(std::uint64_t id, const std::string& key) {
    return perform<RegistryResult<void>>(RegistryOp::Flush, key, "", [&]() -> RegistryResult<void> {
        // Sets take effect at once, so there is nothing to write out; only the key's existence is
        // checked, not the handle's access.
        if (!live_key(id, key)) return std::unexpected(kErrorKeyDeleted);
        return {};
    });
}

void InMemoryRegistry::put(std::string_view key, std::string_view name, RegistryValue value) {
    ensure_key(key).values.insert_or_assign(std::string(name), std::move(value));
}

// A missing key or value is silently ignored, unlike in key_delete, which answers with an error.
void InMemoryRegistry::erase(std::string_view key, std::string_view name) {
    const auto found = keys_.find(key);
    if (found == keys_.end()) return;
    if (const auto value = found->second.values.find(name); value != found->second.values.end()) {
        found->second.values.erase(value);
    }
}

void InMemoryRegistry::add_key(std::string_view key) { ensure_key(key); }

void InMemoryRegistry::remove_tree(std::string_view key) {
    std::erase_if(keys_, [&](const auto& entry) {
        const std::string_view name = entry.first;
        // The backslash must follow directly after the prefix: removing "A\\B" also takes
        // "A\\B\\C" but leaves "A\\BC". The size test comes first so that the index stays within
        // the name.
        return ascii::iequals(name, key) || (name.size() > key.size() && name[key.size()] == '\\' &&
                                             ascii::iequals(name.substr(0, key.size()), key));
    });
}

std::optional<RegistryValue> InMemoryRegistry::get(std::string_view key, std::string_view name) const {
    const auto found = keys_.find(key);
    if (found == keys_.end()) return std::nullopt;
    const auto value = found->second.values.find(name);
    if (value == found->second.values.end()) return std::nullopt;
    return value->second;
}

bool InMemoryRegistry::has_key(std::string_view key) const { return keys_.find(key) != keys_.end(); }

std::map<std::string, RegistryValue> InMemoryRegistry::values(std::string_view key) const {
    std::map<std::string, RegistryValue> out;
    if (const auto found = keys_.find(key); found != keys_.end()) {
        for (const auto& [name, value] : found->second.values) out.emplace(name, value);
    }
    return out;
}

void InMemoryRegistry::before(RegistryOp op, std::string_view key, std::string_view value, int nth,
                              std::function<void(InMemoryRegistry&)> action) {
    // The seen count starts at 0, so calls made before the rule was added do not count towards
    // nth.
    rules_.push_back(Rule{op, std::string(key), std::string(value), nth, 0, std::move(action), std::nullopt});
}

void InMemoryRegistry::after(RegistryOp op, std::string_view key, std::string_view value, int nth,
                             std::function<void(InMemoryRegistry&)> action) {
    Rule rule{op, std::string(key), std::string(value), nth, 0, std::move(action), std::nullopt};
    rule.after = true;
    rules_.push_back(std::move(rule));
}

void InMemoryRegistry::fail(RegistryOp op, std::string_view key, std::string_view value, std::uint32_t code, int nth) {
    // The empty action is never reached, because enter looks at the code first.
    rules_.push_back(Rule{op, std::string(key), std::string(value), nth, 0, {}, code});
}

// Calls that were made to fail are included, as they are recorded like the others.
int InMemoryRegistry::count(RegistryOp op, std::string_view key, std::string_view value) const {
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const RegistryCall& call) {
        return call.op == op && matches(key, call.key) && matches(value, call.value);
    }));
}

}  // namespace corvent::winproxy::testing
