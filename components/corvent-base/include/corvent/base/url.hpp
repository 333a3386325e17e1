#pragma once
// Absolute URLs parsed and serialised the way browsers do for http and https, plus joining and encoding.
//
// For http and https the whole WHATWG URL parser runs: schemes and host names are lower-cased, "\" is a slash,
// tabs and newlines vanish, IPv4 hosts in every accepted form ("2130706433", "0x7f.1", "0177.0.0.1") and IPv6
// hosts are recognised and normalised, default ports (80, 443) are dropped, dot segments are removed and the
// path, query and fragment are percent-encoded with their sets. Host names must be ASCII after percent-decoding:
// no IDNA mapping is done (our libcurl resolves no internationalised names), so a non-ASCII host is refused.
//
// Any other scheme is recognised but not interpreted: parse() keeps everything after "scheme:" verbatim (after
// the same trimming and tab/newline removal) as opaque(), with no host, port, path, query or fragment, and
// join() on such a base refuses everything but another absolute URL. Such a URL can be named and compared (a
// redirect to it can be seen and stopped), never sent.
//
// A default-constructed Url is empty (no scheme, text() ""); it exists so requests and responses can hold one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvent {

enum class HostKind { None, Domain, Ipv4, Ipv6 };

class Url {
public:
    Url() = default;

    // An absolute URL; none when the text is not one (or is an invalid http/https URL).
    static std::optional<Url> parse(std::string_view text);
    // A reference (absolute, scheme-relative "//h/p", path-absolute, path-relative, "?q", "#f", "") resolved
    // against this URL; none when the result is not a valid URL.
    std::optional<Url> join(std::string_view reference) const;

    const std::string& scheme() const { return scheme_; }  // lower case, no ':'
    bool is_special() const;                                // http or https
    const std::string& username() const { return username_; }  // as serialised ("" when none)
    const std::string& password() const { return password_; }
    const std::string& host() const { return host_; }  // lower-case name, dotted IPv4, "[v6]"; "" when none
    HostKind host_kind() const { return host_kind_; }
    std::optional<std::uint16_t> port() const { return port_; }  // explicit port, never the scheme's default
    std::optional<std::uint16_t> effective_port() const;        // port() or the scheme's default
    const std::string& path() const { return path_; }           // serialised path ("/" at least for http/https)
    const std::optional<std::string>& query() const { return query_; }        // without '?'
    const std::optional<std::string>& fragment() const { return fragment_; }  // without '#'
    const std::string& opaque() const { return opaque_; }  // other schemes: all after "scheme:"; else ""

    // "scheme://host[:port]" for http/https; "null" otherwise (no two such URLs share an origin).
    std::string origin() const;
    bool same_origin(const Url& other) const;

    std::string text() const;  // the normalised whole URL

    // Setters for http/https URLs (ignored on others). The value is encoded as the parser would encode that
    // part, "?" and "#" included (bytes outside ASCII are %XX-encoded, valid UTF-8 or not); a path is made to
    // start with "/" and loses its dot segments; an empty optional removes the query or fragment.
    void set_path(std::string_view path);
    void set_query(std::optional<std::string_view> query);
    void set_fragment(std::optional<std::string_view> fragment);

    friend bool operator==(const Url& a, const Url& b) { return a.text() == b.text(); }

private:
    friend struct UrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::string host_;
    HostKind host_kind_ = HostKind::None;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string opaque_;
};

// application/x-www-form-urlencoded byte serialiser: alphanumerics and "*-._" kept, space as "+", all else %XX.
std::string form_encode(std::string_view text);
// One path segment, encoded with the path set plus "/", "\\" and "%", so the parser keeps it one segment and
// decoding gives the text back. "." and ".." stay dot segments whatever the encoding: callers refuse them.
std::string encode_path_segment(std::string_view segment);

}  // namespace corvent
