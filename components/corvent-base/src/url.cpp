// The URL parser's state machine (special schemes), serialisation and setters.
#include "corvent/base/url.hpp"

#include <cstddef>
#include <vector>

#include "corvent/base/ascii.hpp"
#include "corvent/base/utf.hpp"
#include "url_parts.hpp"

namespace corvent {

using url_parts::EncodeSet;

namespace {

// Lies outside 0 to 255, the range c() and next() return for real bytes, so even byte 0xFF cannot
// be taken for the end of input.
constexpr int kEof = -1;

bool is_slash(int c) { return c == '/' || c == '\\'; }  // "\" counts as "/" in http and https

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

bool is_single_dot(std::string_view s) { return s == "." || ascii::iequals(s, "%2e"); }

// Accepts the forms "..", ".%2e", "%2e." and "%2e%2e", with the E in either case. The length is
// checked first, so the fixed offsets stay within the text.
bool is_double_dot(std::string_view s) {
    if (s == "..") return true;
    if (s.size() == 4) {
        return (s[0] == '.' && ascii::iequals(s.substr(1), "%2e")) || (ascii::istarts_with(s, "%2e") && s[3] == '.');
    }
    return s.size() == 6 && ascii::istarts_with(s, "%2e") && ascii::iequals(s.substr(3), "%2e");
}

// Removes these characters anywhere, not just at the ends, so a scheme broken by a newline between
// "ht" and "tp" still reads as "http".
std::string without_tabs_and_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

std::string_view trim_c0_and_space(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

// Inverse of the joining loop in UrlParser::run. "/a/b/" gives "a", "b" and an empty segment, "/"
// gives one empty segment, and an empty path gives none, so a trailing slash survives the round
// trip.
std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> segments;
    if (path.empty()) return segments;
    std::size_t start = 1;  // past the leading "/"
    for (;;) {
        const auto slash = path.find('/', start);
        segments.push_back(path.substr(start, slash == path.npos ? path.npos : slash - start));
        if (slash == path.npos) return segments;
        start = slash + 1;
    }
}

}  // namespace

// A full URL passes from scheme to authority, host, optional port, path, query and fragment. The
// relative states branch off when parts are to come from the base.
enum class UrlState {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes, Relative, RelativeSlash, Authority, Host, Port, PathStart, Path, Query, Fragment,
};

// One run of the parser over an input, for an absolute URL, a reference against a base, or a setter.
struct UrlParser {
    // Next lets run() advance by one byte, Done ends the run successfully before the end of input,
    // and Fail rejects the input.
    enum class Step { Next, Done, Fail };

    std::string input;
    const Url* base = nullptr;
    Url url;
    // Segments of the path while a run is under way. url.path_ is loaded into it at the start and
    // rewritten from it at the end, so handlers must change this vector and not url.path_.
    std::vector<std::string> path;
    // Signed, because handlers step back before the run's own increment and so may leave it at -1.
    std::ptrdiff_t pointer = 0;
    // Bytes collected for the component being read. Handlers empty it before handing over to
    // another state, which keeps one component from leaking into the next.
    std::string buffer;
    bool at_sign_seen = false;
    // Inside "[...]" a colon belongs to an IPv6 address and does not start the port.
    bool inside_brackets = false;
    bool password_token_seen = false;
    // Set for setters, where "?" and "#" are data of the component being set and not the start of
    // the next one.
    bool state_override = false;

    int c() const {
        return pointer >= 0 && static_cast<std::size_t>(pointer) < input.size()
                   ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)])
                   : kEof;
    }
    int next() const {
        const auto i = static_cast<std::size_t>(pointer + 1);
        return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
    }
    bool at_end() const { return pointer >= static_cast<std::ptrdiff_t>(input.size()); }

    bool run(UrlState state) {
        path = split_path(url.path_);
        for (;;) {
            const Step step = dispatch(state);
            if (step == Step::Fail) return false;
            if (step == Step::Done || at_end()) break;
            ++pointer;
        }
        std::string serialised;
        for (const auto& segment : path) serialised += "/" + segment;
        url.path_ = std::move(serialised);
        return true;
    }

    // Handlers change the state through the reference. One that wants the next state to see the
    // same byte decrements pointer, which cancels the increment in run().
    Step dispatch(UrlState& state) {
        switch (state) {
            case UrlState::SchemeStart: return scheme_start(state);
            case UrlState::Scheme: return scheme(state);
            case UrlState::NoScheme: return no_scheme(state);
            case UrlState::SpecialRelativeOrAuthority:
            case UrlState::SpecialAuthoritySlashes: return authority_slashes(state);
            case UrlState::SpecialAuthorityIgnoreSlashes:
                if (!is_slash(c())) {
                    state = UrlState::Authority;
                    --pointer;
                }
                return Step::Next;
            case UrlState::Relative: return relative(state);
            case UrlState::RelativeSlash: return relative_slash(state);
            case UrlState::Authority: return authority(state);
            case UrlState::Host: return host(state);
            case UrlState::Port: return port(state);
            case UrlState::PathStart:
                state = UrlState::Path;
                // One leading slash is consumed; any other byte is left for the Path state, so
                // "a/b" and "/a/b" give the same path.
                if (!is_slash(c())) --pointer;
                return Step::Next;
            case UrlState::Path: return path_step(state);
            case UrlState::Query: return query(state);
            case UrlState::Fragment:
                if (c() != kEof) {
                    url_parts::append_encoded(*url.fragment_, static_cast<unsigned char>(c()), EncodeSet::Fragment);
                }
                return Step::Next;
        }
        return Step::Fail;
    }

    // The current byte as a char; kEof becomes a byte that is no ASCII letter or digit.
    char byte() const { return static_cast<char>(c()); }

    Step scheme_start(UrlState& state) {
        if (ascii::is_alpha(byte())) {
            buffer += ascii::to_lower(byte());
            state = UrlState::Scheme;
        } else {
            state = UrlState::NoScheme;
            --pointer;
        }
        return Step::Next;
    }

    // Collects the scheme in lower case until the colon. The text may turn out to have none:
    // "foo/bar" is read as a scheme up to the slash and then reread as a relative reference.
    Step scheme(UrlState& state) {
        const int ch = c();
        if (ascii::is_alnum(byte()) || ch == '+' || ch == '-' || ch == '.') {
            buffer += ascii::to_lower(byte());
            return Step::Next;
        }
        if (ch != ':') {  // no scheme after all: start over as a reference
            buffer.clear();
            state = UrlState::NoScheme;
            // The increment in run() turns this into 0, the first byte. NoScheme does not lead
            // back to the scheme states, so the restart happens once at most.
            pointer = -1;
            return Step::Next;
        }
        url.scheme_ = std::move(buffer);
        buffer.clear();
        if (!url.is_special()) {  // recognised, not interpreted
            // The rest is kept unparsed, with any query or fragment inside it: "mailto:a@b" has
            // the opaque part "a@b".
            url.opaque_ = input.substr(static_cast<std::size_t>(pointer) + 1);
            return Step::Done;
        }
        // With a base of the same scheme, "http:x" is a reference relative to that base. Otherwise
        // the missing slashes are tolerated and x becomes the host.
        state = base != nullptr && base->scheme_ == url.scheme_ ? UrlState::SpecialRelativeOrAuthority
                                                                 : UrlState::SpecialAuthoritySlashes;
        return Step::Next;
    }

    Step no_scheme(UrlState& state) {
        // A reference without a scheme can only be resolved against an http or https base. This
        // check also guarantees that base is not null in the relative handlers.
        if (base == nullptr || !base->is_special()) return Step::Fail;
        state = UrlState::Relative;
        --pointer;
        return Step::Next;
    }

    // "//" after the scheme; with a base of the same scheme, anything else is a relative reference.
    Step authority_slashes(UrlState& state) {
        const bool relative_allowed = state == UrlState::SpecialRelativeOrAuthority;
        if (c() == '/' && next() == '/') {
            state = UrlState::SpecialAuthorityIgnoreSlashes;
            // Skips the second slash here; run() skips the first.
            ++pointer;
        } else {
            state = relative_allowed ? UrlState::Relative : UrlState::SpecialAuthorityIgnoreSlashes;
            --pointer;
        }
        return Step::Next;
    }

    void copy_authority_from_base() {
        url.username_ = base->username_;
        url.password_ = base->password_;
        url.host_ = base->host_;
        url.host_kind_ = base->host_kind_;
        url.port_ = base->port_;
    }

    Step relative(UrlState& state) {
        url.scheme_ = base->scheme_;
        if (is_slash(c())) {
            state = UrlState::RelativeSlash;
            return Step::Next;
        }
        copy_authority_from_base();
        path = split_path(base->path_);
        url.query_ = base->query_;
        if (c() == '?') {
            url.query_ = std::string();
            state = UrlState::Query;
        } else if (c() == '#') {
            url.fragment_ = std::string();
            state = UrlState::Fragment;
        } else if (c() != kEof) {
            url.query_.reset();
            // Drops the last segment, the part after the base's final slash, so the new segments
            // take its place.
            if (!path.empty()) path.pop_back();
            state = UrlState::Path;
            --pointer;
        }
        return Step::Next;
    }

    // Two slashes introduce a new authority, as in "//other/x". One slash keeps the base's
    // authority but none of its path, since path is still empty here.
    Step relative_slash(UrlState& state) {
        if (is_slash(c())) {
            state = UrlState::SpecialAuthorityIgnoreSlashes;
        } else {
            copy_authority_from_base();
            state = UrlState::Path;
            --pointer;
        }
        return Step::Next;
    }

    // Reads ahead to the end of the authority, because only an "@" shows that the bytes before it
    // were credentials. Without one, the buffered bytes are the host and optional port and are
    // read again.
    Step authority(UrlState& state) {
        const int ch = c();
        if (ch == '@') {
            // The previous "@" turned out to belong to the credentials, so it is put back in
            // encoded form. "a@b@h" gives the user name "a%40b" and the host h; the percent sign
            // is not in the Userinfo set and is not encoded twice.
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (const char b : buffer) {
                // Only the first colon separates user name and password. Later ones are encoded,
                // so "u:p:q@h" has the password "p%3Aq".
                if (b == ':' && !password_token_seen) {
                    password_token_seen = true;
                    continue;
                }
                url_parts::append_encoded(password_token_seen ? url.password_ : url.username_,
                                          static_cast<unsigned char>(b), EncodeSet::Userinfo);
            }
            buffer.clear();
        } else if (ch == kEof || is_slash(ch) || ch == '?' || ch == '#') {
            if (at_sign_seen && buffer.empty()) return Step::Fail;
            pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = UrlState::Host;
        } else {
            buffer += static_cast<char>(ch);
        }
        return Step::Next;
    }

    Step host(UrlState& state) {
        const int ch = c();
        const bool ends_host = ch == kEof || is_slash(ch) || ch == '?' || ch == '#';
        if ((ch == ':' && !inside_brackets) || ends_host) {
            if (buffer.empty()) return Step::Fail;
            auto parsed = url_parts::parse_special_host(buffer);
            if (!parsed) return Step::Fail;
            url.host_ = std::move(parsed->text);
            url.host_kind_ = parsed->kind;
            buffer.clear();
            state = ends_host ? UrlState::PathStart : UrlState::Port;
            // The delimiter is left for PathStart, whereas a colon is consumed and the port digits
            // come next.
            if (ends_host) --pointer;
            return Step::Next;
        }
        if (ch == '[') inside_brackets = true;
        if (ch == ']') inside_brackets = false;
        buffer += static_cast<char>(ch);
        return Step::Next;
    }

    Step port(UrlState& state) {
        const int ch = c();
        if (ascii::is_digit(byte())) {
            buffer += byte();
            return Step::Next;
        }
        if (!(ch == kEof || is_slash(ch) || ch == '?' || ch == '#')) return Step::Fail;
        if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (const char d : buffer) {
                value = value * 10 + static_cast<std::uint32_t>(d - '0');
                // Checking after each digit keeps value at 65535 or below before the next
                // multiplication, so a long run of digits cannot overflow it.
                if (value > 65535) return Step::Fail;
            }
            if (default_port(url.scheme_) == value) {
                url.port_.reset();
            } else {
                url.port_ = static_cast<std::uint16_t>(value);
            }
            buffer.clear();
        }
        state = UrlState::PathStart;
        --pointer;
        return Step::Next;
    }

    // Collects one segment, already encoded, and settles it at a slash or at the end of the path.
    // Percent signs pass unencoded, which is why the dot tests can still recognise "%2e".
    Step path_step(UrlState& state) {
        const int ch = c();
        if (!(ch == kEof || is_slash(ch) || (!state_override && (ch == '?' || ch == '#')))) {
            url_parts::append_encoded(buffer, static_cast<unsigned char>(ch), EncodeSet::Path);
            return Step::Next;
        }
        if (is_double_dot(buffer)) {
            if (!path.empty()) path.pop_back();
            // When the path ends on a dot segment, an empty segment keeps the trailing slash:
            // "/a/b/.." becomes "/a/", while "/a/../b" becomes "/b". At the root there is nothing
            // to pop.
            if (!is_slash(ch)) path.emplace_back();
        } else if (is_single_dot(buffer)) {
            if (!is_slash(ch)) path.emplace_back();
        } else {
            path.push_back(buffer);
        }
        buffer.clear();
        if (ch == '?') {
            url.query_ = std::string();
            state = UrlState::Query;
        } else if (ch == '#') {
            url.fragment_ = std::string();
            state = UrlState::Fragment;
        }
        return Step::Next;
    }

    // The query is buffered raw and encoded once its end is reached. url.query_ must hold a value
    // before this state is entered, because it is dereferenced here; the Fragment state needs the
    // same of url.fragment_.
    Step query(UrlState& state) {
        const int ch = c();
        if ((!state_override && ch == '#') || ch == kEof) {
            for (const char b : buffer) {
                url_parts::append_encoded(*url.query_, static_cast<unsigned char>(b), EncodeSet::SpecialQuery);
            }
            buffer.clear();
            if (ch == '#') {
                url.fragment_ = std::string();
                state = UrlState::Fragment;
            }
        } else {
            buffer += static_cast<char>(ch);
        }
        return Step::Next;
    }
};

namespace {

std::optional<Url> parse_reference(std::string_view text, const Url* base) {
    // Work on code points as UTF-8 bytes: every byte of a non-ASCII character is in every encode set.
    if (!utf::is_valid_utf8(text)) return std::nullopt;
    UrlParser parser;
    parser.input = without_tabs_and_newlines(trim_c0_and_space(text));
    parser.base = base;
    if (!parser.run(UrlState::SchemeStart)) return std::nullopt;
    return std::move(parser.url);
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) { return parse_reference(text, nullptr); }

std::optional<Url> Url::join(std::string_view reference) const { return parse_reference(reference, this); }

// An exact comparison is enough, because the parser stores the scheme in lower case.
bool Url::is_special() const { return scheme_ == "http" || scheme_ == "https"; }

std::optional<std::uint16_t> Url::effective_port() const { return port_ ? port_ : default_port(scheme_); }

std::string Url::origin() const {
    // Schemes other than http and https have no origin that can be compared, so same_origin tests
    // is_special() first; otherwise two "null" strings would match.
    if (!is_special()) return "null";
    std::string out = scheme_ + "://" + host_;
    if (port_) out += ":" + std::to_string(*port_);
    return out;
}

bool Url::same_origin(const Url& other) const {
    return is_special() && other.is_special() && origin() == other.origin();
}

std::string Url::text() const {
    // An empty scheme means that nothing was parsed into this object.
    if (scheme_.empty()) return {};
    if (!is_special()) return scheme_ + ":" + opaque_;
    std::string out = scheme_ + "://";
    if (!username_.empty() || !password_.empty()) {
        out += username_;
        if (!password_.empty()) out += ":" + password_;
        out += '@';
    }
    out += host_;
    if (port_) out += ":" + std::to_string(*port_);
    out += path_;
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

namespace {

// Runs the parser from one state over a setter's value. Bytes are taken as they are: those outside ASCII are
// percent-encoded whether they form valid UTF-8 or not, so a setter never fails.
void run_setter(Url& url, std::string_view value, UrlState state) {
    UrlParser parser;
    // Unlike in parsing, spaces at the ends are kept and encoded as part of the value.
    parser.input = without_tabs_and_newlines(value);
    // The object is moved into the parser and back, so components that the setter does not touch
    // come through unchanged.
    parser.url = std::move(url);
    parser.state_override = true;
    parser.run(state);
    url = std::move(parser.url);
}

}  // namespace

void Url::set_path(std::string_view path) {
    if (!is_special()) return;
    // The run starts from the segments of the existing path, so without this the new path would be
    // appended to the old one.
    path_.clear();
    run_setter(*this, path, UrlState::PathStart);
}

void Url::set_query(std::optional<std::string_view> query) {
    if (!is_special()) return;
    query_.reset();
    if (!query) return;
    query_ = std::string();
    run_setter(*this, *query, UrlState::Query);
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
    if (!is_special()) return;
    fragment_.reset();
    if (!fragment) return;
    // The Fragment state appends to this value, so it has to exist before the run.
    fragment_ = std::string();
    run_setter(*this, *fragment, UrlState::Fragment);
}

}  // namespace corvent
