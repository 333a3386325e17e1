#pragma once
// Rule providers: inline payloads count as given, files are read from inside
// the allowed folders, and downloads come only from loopback addresses.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "config.hpp"
#include "corvent/base/json.hpp"
#include "names.hpp"
#include "net.hpp"

namespace standin {

class RuleProviderSet {
public:
    RuleProviderSet(std::vector<RuleProvider> providers, const AddressPolicy& policy);

    bool contains(const std::string& name) const;
    // Loads every provider once; failures are logged and leave no rules.
    awaitable<void> load_all();
    awaitable<std::expected<void, std::string>> refresh(const std::string& name);
    corvent::json::Json to_json() const;

private:
    struct Entry {
        RuleProvider config;
        std::uint32_t rule_count = 0;
        std::string updated_at;
    };
    awaitable<std::expected<void, std::string>> load(Entry& entry);

    std::vector<Entry> entries_;
    const AddressPolicy& policy_;
};

// Downloads an "http://" URL from a loopback address (5 s limit, 4 MiB).
awaitable<std::expected<std::string, std::string>> fetch_loopback(const std::string& url, const AddressPolicy& policy);

// Number of rules in a provider file of the given format.
std::expected<std::uint32_t, std::string> count_rules(const std::string& text, const std::string& format);

}  // namespace standin
