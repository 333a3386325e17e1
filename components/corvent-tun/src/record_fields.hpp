/*
 * Reads members of a JSON object into C++ values and reports problems as returned messages instead
 * of exceptions. Each reader fetches its member through the json helpers, checks it, and returns
 * either the value or an error; CORVENT_TUN_READ chains such calls inside a from_json, leaving at
 * the first error. The record readers call the record's own from_json, which lets nested objects
 * and lists be read by the same means.
 */
#pragma once
// Typed member readers for the stored records: each member must be present
// and of exactly its type and range; the error names the member.
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "corvent/base/json.hpp"
#include "corvent/tun/ip_address.hpp"

// Unwraps a reader's result into `target`, or returns its error from the
// enclosing reader.
#define CORVENT_TUN_READ(target, expression)                    \
    do {                                                        \
        auto read_result_ = (expression);                       \
        if (!read_result_) return std::unexpected(read_result_.error()); \
        target = std::move(*read_result_);                      \
    } while (false)

namespace corvent::tun::fields {

// Fetches the value at 64 bits and narrows only after the range test, so nothing wraps: for
// std::uint8_t, 255 passes and 256 is an error. For std::uint64_t the test can never fail.
template <typename Unsigned>
std::expected<Unsigned, std::string> read_unsigned(const json::Json& object, std::string_view key) {
    auto value = json::get_u64(object, key);
    if (!value) return std::unexpected(value.error().message);
    if (*value > std::numeric_limits<Unsigned>::max()) return std::unexpected("member \"" + std::string(key) + "\" is out of range");
    return static_cast<Unsigned>(*value);
}

// Both ends are tested before narrowing: 2147483647 passes, 2147483648 is out of range.
inline std::expected<std::int32_t, std::string> read_i32(const json::Json& object, std::string_view key) {
    auto value = json::get_i64(object, key);
    if (!value) return std::unexpected(value.error().message);
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected("member \"" + std::string(key) + "\" is out of range");
    }
    return static_cast<std::int32_t>(*value);
}

inline std::expected<std::string, std::string> read_string(const json::Json& object, std::string_view key) {
    auto value = json::get_string(object, key);
    if (!value) return std::unexpected(value.error().message);
    return std::move(*value);
}

inline std::expected<bool, std::string> read_bool(const json::Json& object, std::string_view key) {
    auto value = json::get_bool(object, key);
    if (!value) return std::unexpected(value.error().message);
    return *value;
}

// The key serves only for the message; the value is already the member or list entry itself. The
// type test must come first, because get_ref throws on a value that is not a string.
inline std::expected<IpAddress, std::string> address_from(const json::Json& value, std::string_view key) {
    if (!value.is_string()) return std::unexpected("member \"" + std::string(key) + "\" must hold IP address texts");
    auto address = IpAddress::parse(value.get_ref<const std::string&>());
    if (!address) return std::unexpected("member \"" + std::string(key) + "\" holds an invalid IP address");
    return *address;
}

inline std::expected<IpAddress, std::string> read_address(const json::Json& object, std::string_view key) {
    // On success m holds a pointer into the parsed object, hence the double dereference; nothing
    // is copied.
    auto m = json::member(object, key);
    if (!m) return std::unexpected(m.error().message);
    return address_from(**m, key);
}

// An empty list is valid and gives an empty vector. The first bad entry ends the read, and its
// message names the list, not the position.
inline std::expected<std::vector<IpAddress>, std::string> read_addresses(const json::Json& object, std::string_view key) {
    auto m = json::member(object, key);
    if (!m) return std::unexpected(m.error().message);
    if (!(*m)->is_array()) return std::unexpected("member \"" + std::string(key) + "\" must be a list");
    std::vector<IpAddress> addresses;
    for (const json::Json& entry : **m) {
        auto address = address_from(entry, key);
        if (!address) return std::unexpected(address.error());
        addresses.push_back(*address);
    }
    return addresses;
}

// An object member that is a record with a from_json of its own.
template <typename Record>
std::expected<Record, std::string> read_record(const json::Json& object, std::string_view key) {
    auto m = json::member(object, key);
    if (!m) return std::unexpected(m.error().message);
    // The error from the nested record is passed on unchanged, so it names the inner member, not
    // this key.
    return Record::from_json(**m);
}

// A list member whose entries are records with a from_json of their own.
template <typename Record>
std::expected<std::vector<Record>, std::string> read_records(const json::Json& object, std::string_view key) {
    auto m = json::member(object, key);
    if (!m) return std::unexpected(m.error().message);
    if (!(*m)->is_array()) return std::unexpected("member \"" + std::string(key) + "\" must be a list");
    std::vector<Record> records;
    for (const json::Json& entry : **m) {
        auto record = Record::from_json(entry);
        // One bad entry discards the records read so far; a shortened list is never returned.
        if (!record) return std::unexpected(record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

// Starts from an explicit array so that no addresses gives an empty list, which read_addresses
// accepts.
inline json::Json addresses_to_json(const std::vector<IpAddress>& addresses) {
    json::Json list = json::Json::array();
    for (const IpAddress& address : addresses) list.push_back(address.to_string());
    return list;
}

}  // namespace corvent::tun::fields
