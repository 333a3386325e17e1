#pragma once
// Which addresses the stand-in may reach and how names become addresses: only
// loopback and the addresses a test allows, names only through the profile's
// hosts and the test's own table. Nothing is ever looked up in DNS.
#include <asio/ip/address.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

std::optional<asio::ip::address> parse_ip(std::string_view text);
bool cidr_contains(std::string_view cidr, const asio::ip::address& address);

class AddressPolicy {
public:
    // Also reads STANDIN_RESOLVE ("name=ip;name=ip") and STANDIN_ALLOW
    // ("ip;ip") from the environment.
    explicit AddressPolicy(std::map<std::string, std::string> hosts);

    // A literal, "localhost", a hosts entry or a test entry; never DNS.
    std::optional<asio::ip::address> lookup(std::string_view host) const;
    bool is_allowed(const asio::ip::address& address) const;
    // The address to connect to, or why not.
    std::expected<asio::ip::address, std::string> resolve_for_dial(std::string_view host) const;

private:
    std::map<std::string, std::string> names_;  // lower-case name -> address text
    std::vector<asio::ip::address> allowed_;
};

}  // namespace standin
