#pragma once
// A registry in memory that behaves like the Windows one where the backend can
// tell (case-insensitive names, access rights, error codes, handles of deleted
// keys), records every call, and lets a test act as another program: change
// values right before a chosen call, or make a chosen call fail.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/winproxy/registry.hpp"

namespace corvent::winproxy::testing {

enum class RegistryOp { OpenKey, CreateKey, DeleteTree, Query, Set, DeleteValue, Flush };

struct RegistryCall {
    RegistryOp op;
    std::string key;
    std::string value;  // empty for calls on keys

    bool operator==(const RegistryCall&) const = default;
};

// Matches any key or value name in the rules below.
inline constexpr std::string_view kAny = "*";

class InMemoryRegistry final : public Registry {
public:
    RegistryResult<std::unique_ptr<RegistryKey>> open_key(std::string_view path, KeyAccess access) override;
    RegistryResult<std::unique_ptr<RegistryKey>> create_key(std::string_view path) override;
    RegistryResult<void> delete_tree(std::string_view path) override;

    // Edits made directly, as another program would: neither recorded nor
    // subject to the rules.
    void put(std::string_view key, std::string_view name, RegistryValue value);  // creates the key
    void erase(std::string_view key, std::string_view name);
    void add_key(std::string_view key);
    void remove_tree(std::string_view key);
    std::optional<RegistryValue> get(std::string_view key, std::string_view name) const;
    bool has_key(std::string_view key) const;
    // The key's values by name, in case-insensitive order.
    std::map<std::string, RegistryValue> values(std::string_view key) const;

    // Runs `action` right before the `nth` call (from 1) that matches.
    void before(RegistryOp op, std::string_view key, std::string_view value, int nth,
                std::function<void(InMemoryRegistry&)> action);
    // Runs `action` right after the `nth` matching call, before anything else
    // reaches the registry.
    void after(RegistryOp op, std::string_view key, std::string_view value, int nth,
               std::function<void(InMemoryRegistry&)> action);
    // Fails the `nth` matching call (0: every one) with `code`, without effect.
    void fail(RegistryOp op, std::string_view key, std::string_view value, std::uint32_t code, int nth = 0);

    const std::vector<RegistryCall>& calls() const { return calls_; }
    int count(RegistryOp op, std::string_view key = kAny, std::string_view value = kAny) const;
    void clear_calls() { calls_.clear(); }

    // Used by the key handles.
    RegistryResult<RegistryValue> key_query(std::uint64_t id, const std::string& key, KeyAccess access,
                                            std::string_view name);
    RegistryResult<void> key_set(std::uint64_t id, const std::string& key, KeyAccess access, std::string_view name,
                                 const RegistryValue& value);
    RegistryResult<void> key_delete(std::uint64_t id, const std::string& key, KeyAccess access, std::string_view name);
    RegistryResult<void> key_flush(std::uint64_t id, const std::string& key);

private:
    struct Less {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    struct Key {
        std::uint64_t id = 0;  // a recreated key is a different key to old handles
        std::map<std::string, RegistryValue, Less> values;
    };
    struct Rule {
        RegistryOp op;
        std::string key;
        std::string value;
        int nth = 0;
        int seen = 0;
        std::function<void(InMemoryRegistry&)> action;
        std::optional<std::uint32_t> code;
        bool after = false;
    };

    // Records the call, runs the actions due and answers a failure due.
    std::optional<std::uint32_t> enter(RegistryOp op, std::string_view key, std::string_view value);
    // One call: the rules before it, its `body` unless a failure is due, then
    // the actions due after it.
    template <typename Result, typename Body>
    Result perform(RegistryOp op, std::string_view key, std::string_view value, Body body);
    Key* live_key(std::uint64_t id, const std::string& key);
    Key& ensure_key(std::string_view key);

    std::map<std::string, Key, Less> keys_;
    std::uint64_t next_id_ = 1;
    std::vector<RegistryCall> calls_;
    std::vector<Rule> rules_;
    std::vector<std::function<void(InMemoryRegistry&)>> pending_after_;
};

}  // namespace corvent::winproxy::testing
