// The exit-address lookups' replies: masking, country codes, the three
// reply formats and the fetch rule.
#include <asio/ip/address_v6.hpp>

#include <array>
#include <cstdio>

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/url.hpp"
#include "corvent/client_runtime/exit_probe.hpp"

namespace corvent::client_runtime {
namespace {

std::unexpected<std::string> exit_address_failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::string hex_group(unsigned value) {
    // The callers pass 16-bit groups, at most four hex digits and a terminator. "%x" writes no
    // leading zeros, so 0x0db8 becomes "db8".
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

// Four decimal parts of at most 255, without leading zeros, exactly as
// given (the system's own parsers take shorthands like "192.0.2").
std::optional<std::array<unsigned, 4>> parse_v4(std::string_view text) {
    std::array<unsigned, 4> parts{};
    for (std::size_t index = 0; index < parts.size(); ++index) {
        // The last part takes all the text that is left instead of looking for a dot. In
        // "1.2.3.4.5" it is therefore "4.5", which fails the digit check, while "1.2.3" fails
        // earlier for want of a third dot.
        const auto end = index + 1 < parts.size() ? text.find('.') : text.size();
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view part = text.substr(0, end);
        // The limit of three characters also keeps the sum below at 999 or less, so it cannot
        // overflow before it is compared with 255.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return std::nullopt;
        unsigned value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return std::nullopt;
        parts[index] = value;
        text = end < text.size() ? text.substr(end + 1) : std::string_view();
    }
    return parts;
}

std::optional<std::string> mask_v4(std::string_view text) {
    const auto parts = parse_v4(text);
    if (!parts) return std::nullopt;
    return std::to_string((*parts)[0]) + ".***.***." + std::to_string((*parts)[3]);
}

std::optional<std::string> mask_v6(std::string_view text) {
    if (text.find('%') != std::string_view::npos) return std::nullopt;  // no zone suffix
    asio::error_code error;
    const auto address = asio::ip::make_address_v6(std::string(text), error);
    if (error) return std::nullopt;
    const auto bytes = address.to_bytes();
    // The first and last 16-bit groups are put together from the address bytes, high byte first,
    // so the spelling of the input does not matter: 2001:db8::1 becomes "2001:…:1".
    const unsigned first = (bytes[0] << 8) | bytes[1];
    const unsigned last = (bytes[14] << 8) | bytes[15];
    return hex_group(first) + ":\u2026:" + hex_group(last);
}

// The address and the raw country of a reply, masked and normalised.
std::expected<ExitAddress, std::string> exit_address(std::string_view ip, std::optional<std::string_view> country,
                                                     bool upper_case) {
    auto masked = mask_ip(ip);
    if (!masked) return std::unexpected(masked.error());
    ExitAddress address{std::move(*masked), std::nullopt};
    // A country that does not normalise is left empty and does not fail the reply; only a bad
    // address does.
    if (country) address.country = normalise_country(*country, upper_case);
    return address;
}

// A member that is absent or null is none; any other type makes the reply
// malformed.
std::expected<std::optional<std::string>, bool> optional_text(const json::Json& object, std::string_view key) {
    const json::Json* member = json::find_member(object, key);
    if (member == nullptr || member->is_null()) return std::nullopt;
    // The false carries no meaning of its own; callers look only at whether there is an error.
    // This keeps a malformed member apart from an absent one.
    if (!member->is_string()) return std::unexpected(false);
    return member->get<std::string>();
}

// A returned object is sure to have a string "ip", which lets the callers read it with at() and
// get() without checking again.
std::optional<json::Json> object_with_ip(std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Json* ip = json::find_member(*parsed, "ip");
    if (ip == nullptr || !ip->is_string()) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace

json::Json EgressProbe::to_json() const {
    json::Json out = json::Json::object();
    out["maskedIp"] = address.masked_ip;
    // An unknown country is written as null, so the member is present either way.
    out["country"] = address.country ? json::Json(*address.country) : json::Json();
    out["elapsedMs"] = elapsed_ms;
    out["proxyPort"] = proxy_port;
    out["source"] = "explicit_local_proxy";
    return out;
}

std::expected<std::string, std::string> mask_ip(std::string_view text) {
    if (text.find(':') == std::string_view::npos) {
        if (auto masked = mask_v4(text)) return std::move(*masked);
    } else if (auto masked = mask_v6(text)) {
        return std::move(*masked);
    }
    return exit_address_failure(kExitInvalidIp);
}

// Gives two capital letters or nothing. Without upper_case, lower-case input is refused and not
// converted: " DE " gives "DE" either way, but "de" gives it only when the flag is set.
std::optional<std::string> normalise_country(std::string_view code, bool upper_case) {
    std::string text(utf::trim_white_space(code));
    if (upper_case) text = ascii::upper(text);
    if (text.size() != 2) return std::nullopt;
    for (const char c : text) {
        if (c < 'A' || c > 'Z') return std::nullopt;
    }
    // "XX" has the shape of a code and would pass the checks above, so it has to be refused by
    // name.
    if (text == "XX" || text == "T1") return std::nullopt;
    return text;
}

// Reads "key=value" lines in which the first ip= and the first loc= count and later ones are
// ignored. A missing address fails the reply, whereas a missing location only leaves the country
// empty. The two views point into the caller's buffer, so they stay valid while body is moved
// along.
std::expected<ExitAddress, std::string> parse_trace_reply(std::string_view body) {
    if (!utf::is_valid_utf8(body)) return exit_address_failure(kExitInvalidData);
    std::optional<std::string_view> ip;
    std::optional<std::string_view> location;
    while (!body.empty()) {
        // On a last line without a newline, end is npos: substr then takes all the rest, and body
        // becomes empty, which ends the loop.
        const auto end = body.find('\n');
        std::string_view line = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!ip && line.starts_with("ip=")) ip = line.substr(3);
        if (!location && line.starts_with("loc=")) location = line.substr(4);
    }
    if (!ip) return exit_address_failure(kExitInvalidData);
    return exit_address(utf::trim_white_space(*ip), location, false);
}

std::expected<ExitAddress, std::string> parse_geo_reply(std::string_view body) {
    const auto reply = object_with_ip(body);
    if (!reply) return exit_address_failure(kExitInvalidData);
    const json::Json* success = json::find_member(*reply, "success");
    // Absent and null are both accepted and count as no statement about success; another type
    // makes the whole reply malformed.
    if (success != nullptr && !success->is_null() && !success->is_boolean()) {
        return exit_address_failure(kExitInvalidData);
    }
    const auto country = optional_text(*reply, "country_code");
    if (!country) return exit_address_failure(kExitInvalidData);
    // Looked at only after the country's type, so a reply with success false and a numeric
    // country_code is invalid data and not a missing location.
    if (success != nullptr && success->is_boolean() && !success->get<bool>()) {
        return exit_address_failure(kExitNoLocation);
    }
    const auto ip = reply->at("ip").get<std::string>();
    // The view points into the local country, which outlives the call. Codes are raised to upper
    // case for this format, so "de" is accepted here but not in a trace reply.
    return exit_address(ip, *country ? std::optional<std::string_view>(**country) : std::nullopt, true);
}

std::expected<ExitAddress, std::string> parse_ip_reply(std::string_view body) {
    const auto reply = object_with_ip(body);
    if (!reply) return exit_address_failure(kExitInvalidData);
    // The temporary string lives until the end of this statement, and the result holds a masked
    // string of its own, so no view is left dangling.
    return exit_address(reply->at("ip").get<std::string>(), std::nullopt, false);
}

std::expected<std::string, std::string> fetch_probe_document(http::HttpTransport& client, const std::string& url,
                                                             std::stop_token stop) {
    auto parsed = Url::parse(url);
    if (!parsed) return exit_address_failure(kExitFetchFailed);
    http::Request request;
    request.url = std::move(*parsed);
    // The limit is handed to the transport, which reports a longer body as TooLarge; that gets its
    // own message below.
    request.body_limit = kExitReplyLimit;
    auto reply = client.send(std::move(request), std::move(stop));
    if (!reply) {
        const auto& error = reply.error();
        if (error.kind == http::HttpError::Kind::TooLarge) return exit_address_failure(kExitReplyTooLarge);
        // Nothing of the reply arrived yet, or the head did and its body broke off.
        return exit_address_failure(error.maybe_sent && error.kind == http::HttpError::Kind::Other ? kExitReadFailed
                                                                                    : kExitFetchFailed);
    }
    // Only 200 counts as an answer: a 204 or a redirect that reaches this point is reported as an
    // unavailable service, and its body is not parsed.
    if (reply->status != 200) return exit_address_failure(kExitServiceUnavailable);
    return std::move(reply->body);
}

}  // namespace corvent::client_runtime
