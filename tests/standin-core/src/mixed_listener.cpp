/*
 * Accepts proxy clients on one port, tells SOCKS5 from HTTP by the first byte, and relays each
 * request to its target. serve_client passes the socket to serve_socks5 or serve_http, which turn
 * the request into a Carried and an Answer. carry then picks the route, dials through its hops,
 * replies in the client's protocol and runs one pump per direction until both end. The handshake
 * helpers return failures as text, which carry logs before it answers the client. Sockets live in
 * the frames of serve_client and carry and are passed on by reference, so those frames must
 * outlast the relay.
 */
#include "mixed_listener.hpp"

#include <array>
#include <charconv>
#include <memory>

#include "corvent/base/ascii.hpp"
#include "corvent/base/base64.hpp"
#include "log.hpp"

namespace standin {
namespace {

using corvent::ascii::lower;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Limit for a client's request head; read_head fails when this much is buffered without a blank
// line.
constexpr std::size_t kMaxHead = 64 * 1024;
const std::string kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The host is a name or an IP literal. split_host_port stores IPv6 literals without brackets, and
// host_port puts them back where text is needed.
struct Target {
    std::string host;
    std::uint16_t port = 0;
};

// Splits "host", "host:port", "[v6]" or "[v6]:port". With a default of 443, "[::1]" gives ::1 and
// 443, while "example.com:8443" gives 8443. A bare trailing colon also takes the default; an empty
// host, an unclosed bracket or a bad port gives nullopt.
std::optional<Target> split_host_port(std::string_view text, std::uint16_t default_port) {
    Target target;
    std::string_view host = text;
    std::string_view port;
    if (text.starts_with("[")) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return std::nullopt;
            port = text.substr(close + 2);
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    target.host = std::string(host);
    target.port = default_port;
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars stops at the first non-digit, so the end check turns away "80x". The range is
        // tested before the cast, which would otherwise turn 70000 into 4464.
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
        target.port = static_cast<std::uint16_t>(value);
    }
    return target;
}

// Log text for the chosen policy: a group "Auto" that settled on "Node1" reads "Auto[Node1]", a
// direct choice just the leaf.
std::string describe_policy(const Route& route) {
    if (route.chains.size() <= 1 || route.policy == route.leaf) return route.leaf;
    return route.policy + "[" + route.leaf + "]";
}

std::string describe_rule(const Route& route) {
    return route.rule_payload.empty() ? route.rule : route.rule + "(" + route.rule_payload + ")";
}

// Takes the data by value so that the bytes stay alive in the coroutine frame until the write
// completes. A thrown write error becomes the error text.
awaitable<std::expected<void, std::string>> write_all(tcp::socket& socket, std::string data) {
    try {
        co_await asio::async_write(socket, asio::buffer(data), use_awaitable);
        co_return std::expected<void, std::string>{};
    } catch (const std::system_error& error) {
        co_return std::unexpected(error.code().message());
    }
}

// Returns exactly `length` bytes or an error; an early end of stream counts as an error. It never
// takes more than asked, so bytes that follow stay in the socket for the next reader.
awaitable<std::expected<std::string, std::string>> read_exact(tcp::socket& socket, std::size_t length) {
    std::string data(length, '\0');
    asio::steady_timer timer(socket.get_executor());
    timer.expires_after(10s);
    // The || operator waits for a side that succeeds, so a thrown read error would leave the race
    // running until the timer fires. Stored as a value, it ends the race at once and is examined
    // below.
    asio::error_code read_error;
    asio::error_code timer_error;
    const auto result = co_await (asio::async_read(socket, asio::buffer(data), asio::redirect_error(use_awaitable, read_error)) ||
                                  timer.async_wait(asio::redirect_error(use_awaitable, timer_error)));
    if (result.index() == 1) co_return std::unexpected(std::string("timed out"));
    if (read_error) co_return std::unexpected(read_error.message());
    co_return data;
}

// Asks an HTTP proxy to open a tunnel to `target`.
awaitable<std::expected<void, std::string>> http_upstream(tcp::socket& socket, const Proxy& proxy,
                                                          const Target& target) {
    const auto authority = host_port(target.host, target.port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    // Credentials are sent with the first request, without waiting for a challenge, and only when
    // a username is set.
    if (!proxy.username.empty()) {
        request += "Proxy-Authorization: Basic " + corvent::base64::encode(proxy.username + ":" + proxy.password) + "\r\n";
    }
    request += "\r\n";
    if (auto written = co_await write_all(socket, request); !written) co_return std::unexpected(written.error());
    std::string buffer;
    auto head = co_await read_head(socket, buffer, 16 * 1024, 10s);
    if (!head) co_return std::unexpected("proxy " + proxy.name + ": " + head.error());
    // The status code sits at offset 9, after "HTTP/1.1 ". The length check comes first because
    // compare throws when its start lies past the end of the string.
    if (buffer.size() < 12 || buffer.compare(9, 3, "200") != 0) {
        co_return std::unexpected("proxy " + proxy.name + " refused the tunnel: " + buffer.substr(0, buffer.find('\r')));
    }
    co_return std::expected<void, std::string>{};
}

// Asks a SOCKS5 proxy to connect to `target`.
awaitable<std::expected<void, std::string>> socks5_upstream(tcp::socket& socket, const Proxy& proxy,
                                                            const Target& target) {
    const bool with_password = !proxy.username.empty();
    // Version 5, the number of methods, then the methods: 0x00 for none and 0x02 for a password.
    // The explicit lengths keep the zero bytes, where a plain C string would end.
    const std::string greeting = with_password ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
    if (auto written = co_await write_all(socket, greeting); !written) co_return std::unexpected(written.error());
    auto choice = co_await read_exact(socket, 2);
    if (!choice) co_return std::unexpected(choice.error());
    if ((*choice)[0] != 0x05) co_return std::unexpected("proxy " + proxy.name + ": not a SOCKS5 server");
    // The proxy picked password login: send version 1, then the name and the password, each behind
    // a one-byte length. This exchange must finish before the connect request.
    if ((*choice)[1] == 0x02 && with_password) {
        std::string login("\x01", 1);
        login += static_cast<char>(proxy.username.size());
        login += proxy.username;
        login += static_cast<char>(proxy.password.size());
        login += proxy.password;
        if (auto written = co_await write_all(socket, login); !written) co_return std::unexpected(written.error());
        auto status = co_await read_exact(socket, 2);
        // A failed read is reported the same way as a refusal; zero in the second byte means
        // accepted.
        if (!status || (*status)[1] != 0) co_return std::unexpected("proxy " + proxy.name + ": login refused");
    } else if ((*choice)[1] != 0x00) {
        co_return std::unexpected("proxy " + proxy.name + ": no acceptable authentication");
    }
    std::string request("\x05\x01\x00", 3);
    // IP literals travel as raw bytes. A name goes out as text behind its length, so the proxy
    // resolves it and the local policy is not asked.
    if (const auto address = parse_ip(target.host); address && address->is_v4()) {
        request += '\x01';
        const auto bytes = address->to_v4().to_bytes();
        request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else if (address && address->is_v6()) {
        request += '\x04';
        const auto bytes = address->to_v6().to_bytes();
        request.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else {
        request += '\x03';
        request += static_cast<char>(target.host.size());
        request += target.host;
    }
    // The port goes high byte first: 443 is sent as 0x01 0xBB.
    request += static_cast<char>(target.port >> 8);
    request += static_cast<char>(target.port & 0xFF);
    if (auto written = co_await write_all(socket, request); !written) co_return std::unexpected(written.error());
    auto reply = co_await read_exact(socket, 4);
    if (!reply) co_return std::unexpected(reply.error());
    if ((*reply)[1] != 0) co_return std::unexpected("proxy " + proxy.name + " refused the connection");
    // The reply ends with the bound address and a two-byte port, so 6 bytes remain for IPv4, 18
    // for IPv6, and the name's length plus 2 for a name. They are of no use here but must be read,
    // or they would be taken for the next hop's reply or relayed to the client.
    std::size_t rest = 2;
    if ((*reply)[3] == 0x01) rest += 4;
    else if ((*reply)[3] == 0x04) rest += 16;
    else if ((*reply)[3] == 0x03) {
        auto length = co_await read_exact(socket, 1);
        if (!length) co_return std::unexpected(length.error());
        rest += static_cast<unsigned char>((*length)[0]);
    }
    if (auto bound = co_await read_exact(socket, rest); !bound) co_return std::unexpected(bound.error());
    co_return std::expected<void, std::string>{};
}

// Opens the way to `target` through the route's hops.
awaitable<std::expected<void, std::string>> dial(tcp::socket& remote, const Route& route, const Target& target,
                                                 const AddressPolicy& policy) {
    // The only TCP connection goes to the first hop, or straight to the target when there are no
    // hops. Only this address passes through the policy; later hops and a target behind hops are
    // named to the proxy in front of them.
    const Target first = route.hops.empty() ? target : Target{route.hops.front()->server, route.hops.front()->port};
    const auto address = policy.resolve_for_dial(first.host);
    if (!address) co_return std::unexpected(address.error());
    if (auto connected = co_await connect_within(remote, {*address, first.port}, 5s); !connected) {
        co_return std::unexpected(connected.error());
    }
    // Each hop is asked to open the next one, and the last is asked for the target. With hops A
    // and B, A is told to reach B, then B, spoken to through A's tunnel, is told to reach the
    // target. The handshakes share one socket, so their order matters.
    for (std::size_t i = 0; i < route.hops.size(); ++i) {
        const Proxy& hop = *route.hops[i];
        const Target next = i + 1 < route.hops.size() ? Target{route.hops[i + 1]->server, route.hops[i + 1]->port} : target;
        // A hop whose type is not "http" gets the SOCKS5 handshake.
        auto opened = hop.type == "http" ? co_await http_upstream(remote, hop, next)
                                         : co_await socks5_upstream(remote, hop, next);
        if (!opened) co_return opened;
    }
    co_return std::expected<void, std::string>{};
}

// Copies one direction until a read or write fails, end of stream included. carry runs two of
// these over the same pair of sockets; the shared record keeps the counters alive for both.
awaitable<void> pump(tcp::socket& from, tcp::socket& to, ConnectionTable& table,
                     std::shared_ptr<ConnectionRecord> record, bool upload) {
    std::array<char, 16384> buffer;
    while (true) {
        asio::error_code ec;
        const auto n = co_await from.async_read_some(asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
        // Bytes are handled before `ec` is looked at, so a read that reports both loses nothing.
        // They are counted before the write, and so count even if that write fails.
        if (n > 0) {
            if (upload) table.count_upload(*record, n);
            else table.count_download(*record, n);
            asio::error_code write_error;
            co_await asio::async_write(to, asio::buffer(buffer.data(), n), asio::redirect_error(use_awaitable, write_error));
            if (write_error) break;
        }
        if (ec) break;
    }
    // Closes only the sending side: the receiver sees the end of the data while the opposite pump
    // can still deliver its answer.
    asio::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
}

// A parsed request in one shape for both protocols, so carry needs to know neither. `first_bytes`
// is filled only for plain HTTP, where the request head itself must reach the origin.
struct Carried {
    std::string type;            // "HTTP", "HTTPS" or "Socks5"
    Target target;
    std::string first_bytes;     // to send to the remote before relaying
    std::string client_pending;  // bytes the client sent after its request
};

// Routes, dials and relays one accepted request. `answer` tells the client
// how it went, in its protocol.
using Answer = std::function<std::string(bool ok, bool rejected)>;

// Once the peer address is known, each outcome sends one answer: rejected, down, dial failed or
// connected. The client socket is left for serve_client to close.
awaitable<void> carry(tcp::socket& client, Runtime& runtime, Carried carried, Answer answer) {
    asio::error_code peer_error;
    const auto peer = client.remote_endpoint(peer_error);
    // The lookup fails when the client has already gone, so there is nobody to answer.
    if (peer_error) co_return;
    const std::string source = host_port(peer.address().to_string(), peer.port());
    const std::string destination = host_port(carried.target.host, carried.target.port);
    const Route route = runtime.state.route(carried.target.host, carried.target.port);
    if (route.reject) {
        Log::info("[TCP] " + source + " --> " + destination + " match " + describe_rule(route) + " using " +
                  describe_policy(route) + " rejected");
        std::string refusal = answer(false, true);
        co_await write_all(client, std::move(refusal));
        co_return;
    }
    // A chain member that is down fails the request like a failed dial, but without trying to
    // connect.
    if (const auto down = runtime.state.down_in(route.chains)) {
        Log::warning("[TCP] dial " + route.policy + " (match " + describe_rule(route) + ") " + source + " --> " +
                     destination + " error: " + *down + " is down");
        std::string failure = answer(false, false);
        co_await write_all(client, std::move(failure));
        co_return;
    }
    tcp::socket remote(client.get_executor());
    if (auto dialed = co_await dial(remote, route, carried.target, runtime.policy); !dialed) {
        Log::warning("[TCP] dial " + route.policy + " (match " + describe_rule(route) + ") " + source + " --> " +
                     destination + " error: " + dialed.error());
        std::string failure = answer(false, false);
        co_await write_all(client, std::move(failure));
        co_return;
    }
    Log::info("[TCP] " + source + " --> " + destination + " match " + describe_rule(route) + " using " +
              describe_policy(route));
    // Sent only after the dial succeeded and before any relaying, so that the client reads it
    // ahead of the target's bytes. For plain HTTP it is empty, because the origin's response is
    // the reply.
    std::string success = answer(true, false);
    if (!(co_await write_all(client, std::move(success)))) co_return;

    ConnectionRecord record;
    record.type = carried.type;
    record.source_ip = peer.address().to_string();
    record.source_port = peer.port();
    record.host = carried.target.host;
    record.destination_port = carried.target.port;
    record.chains = route.chains;
    record.rule = route.rule;
    record.rule_payload = route.rule_payload;
    // Lets the holder of the record end the connection: closing both sockets makes the pending
    // reads fail, and both pumps stop. The references are valid only while this coroutine runs.
    record.close = [&client, &remote] {
        close_quietly(client);
        close_quietly(remote);
    };
    auto entry = runtime.connections.add(std::move(record));
    // The head goes first, then what the client sent behind it. Both are written before the pumps
    // start, so later client data cannot overtake them.
    const std::string upstream_first = carried.first_bytes + carried.client_pending;
    if (!upstream_first.empty()) {
        // Only the client's pending bytes are added here; the rewritten head is not counted.
        runtime.connections.count_upload(*entry, carried.client_pending.size());
        co_await write_all(remote, upstream_first);
    }
    // Waits for both directions. Read and write errors stay inside pump, so one side ending does
    // not cancel the other.
    co_await (pump(client, remote, runtime.connections, entry, true) &&
              pump(remote, client, runtime.connections, entry, false));
    // Cleared before the record is removed, because another holder of it could otherwise call into
    // sockets that vanish with this frame.
    entry->close = nullptr;
    runtime.connections.remove(entry->id);
    close_quietly(remote);
}

// Negotiates "no authentication", reads one connect request and gives it to carry. A read that
// fails or times out ends the session without a reply.
awaitable<void> serve_socks5(tcp::socket& client, Runtime& runtime) {
    auto greeting = co_await read_exact(client, 1);  // the version byte was already read
    if (!greeting) co_return;
    // The count byte says how many method bytes follow. The cast keeps values from 0x80 up from
    // turning negative and then into a huge length.
    auto methods = co_await read_exact(client, static_cast<unsigned char>((*greeting)[0]));
    if (!methods) co_return;
    // Method 0x00 must be among those offered; an empty list fails too. 0xFF tells the client that
    // none is acceptable.
    if (methods->find('\x00') == std::string::npos) {
        co_await write_all(client, std::string("\x05\xFF", 2));
        co_return;
    }
    if (!(co_await write_all(client, std::string("\x05\x00", 2)))) co_return;
    auto head = co_await read_exact(client, 4);
    if (!head || (*head)[0] != 0x05) co_return;
    Target target;
    // The fourth byte gives the address form: 0x01 for 4 raw bytes, 0x04 for 16, 0x03 for a name
    // behind a length byte. Raw addresses become text because routing and dialing take the host as
    // a string.
    const char type = (*head)[3];
    if (type == 0x01 || type == 0x04) {
        auto raw = co_await read_exact(client, type == 0x01 ? 4 : 16);
        if (!raw) co_return;
        if (type == 0x01) {
            asio::ip::address_v4::bytes_type bytes;
            std::copy(raw->begin(), raw->end(), bytes.begin());
            target.host = asio::ip::address_v4(bytes).to_string();
        } else {
            asio::ip::address_v6::bytes_type bytes;
            std::copy(raw->begin(), raw->end(), bytes.begin());
            target.host = asio::ip::address_v6(bytes).to_string();
        }
    } else if (type == 0x03) {
        auto length = co_await read_exact(client, 1);
        if (!length) co_return;
        auto name = co_await read_exact(client, static_cast<unsigned char>((*length)[0]));
        if (!name) co_return;
        target.host = *name;
    } else {
        // Code 0x08 reports an unsupported address type; the bound address and port are sent as
        // zeros.
        co_await write_all(client, std::string("\x05\x08\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        co_return;
    }
    auto port = co_await read_exact(client, 2);
    if (!port) co_return;
    // High byte first: 0x01 0xBB gives 256 + 187 = 443. Without the unsigned casts 0xBB would be
    // sign-extended and spoil the high byte.
    target.port = static_cast<std::uint16_t>((static_cast<unsigned char>((*port)[0]) << 8) |
                                             static_cast<unsigned char>((*port)[1]));
    // Checked only now so that the whole request has been read before the refusal goes out.
    if ((*head)[1] != 0x01) {  // only CONNECT
        co_await write_all(client, std::string("\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        co_return;
    }
    // Nothing is pending: read_exact took just the request, and anything sent early is still in
    // the socket for the pump.
    Carried carried{"Socks5", target, "", ""};
    Answer answer = [](bool ok, bool rejected) {
        std::string reply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
        // 0x02 tells the client that a rule refused it; 0x05 covers both a down proxy and a failed
        // dial.
        reply[1] = ok ? 0x00 : rejected ? 0x02 : 0x05;
        return reply;
    };
    co_await carry(client, runtime, std::move(carried), std::move(answer));
}

// `buffer` arrives holding the byte that serve_client used to detect the protocol, so the head is
// complete once the rest is appended.
awaitable<void> serve_http(tcp::socket& client, Runtime& runtime, std::string buffer) {
    auto head_length = co_await read_head(client, buffer, kMaxHead, 30s);
    if (!head_length) co_return;
    const std::string head = buffer.substr(0, *head_length);
    // The read may run past the blank line, for instance into a request body or a tunnel's first
    // bytes. These are kept and sent on by carry.
    const std::string pending = buffer.substr(*head_length);
    const auto line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const auto space = first.find(' ');
    // If no space was found, `space + 1` wraps to 0 and this search merely starts over; the check
    // below tests both results.
    const auto second = first.find(' ', space + 1);
    if (space == std::string::npos || second == std::string::npos) co_return;
    const std::string method = first.substr(0, space);
    const std::string target_text = first.substr(space + 1, second - space - 1);
    const std::string version = first.substr(second + 1);
    const std::string bad_gateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

    if (method == "CONNECT") {
        const auto target = split_host_port(target_text, 443);
        if (!target) {
            co_await write_all(client, kBadRequest);
            co_return;
        }
        Carried carried{"HTTPS", *target, "", pending};
        // HTTP clients get the same 502 for a rejected, down or failed route, so the second
        // argument is ignored.
        Answer answer = [bad_gateway](bool ok, bool) {
            return ok ? std::string("HTTP/1.1 200 Connection established\r\n\r\n") : bad_gateway;
        };
        co_await carry(client, runtime, std::move(carried), std::move(answer));
        co_return;
    }
    if (!target_text.starts_with("http://")) {
        co_await write_all(client, kBadRequest);
        co_return;
    }
    const auto rest = target_text.substr(7);
    const auto slash = rest.find('/');
    const auto target = split_host_port(rest.substr(0, slash), 80);
    if (!target) {
        co_await write_all(client, kBadRequest);
        co_return;
    }
    // One request per connection: the origin sees an origin-form request and
    // no proxy headers.
    std::string forwarded = method + " " + (slash == std::string::npos ? "/" : rest.substr(slash)) + " " + version + "\r\n";
    std::size_t start = line_end + 2;
    // The head ends in a blank line, so each search finds a line end. That blank line is skipped
    // here, because the terminator is added after the last header below.
    while (start < head.size()) {
        const auto end = head.find("\r\n", start);
        const std::string line = head.substr(start, end - start);
        start = end + 2;
        if (line.empty()) continue;
        const std::string name = lower(line.substr(0, line.find(':')));
        // Names are compared in lower case. The client's own Connection header is dropped because
        // "close" replaces it, which makes the origin end the connection after one response.
        if (name == "proxy-connection" || name == "proxy-authorization" || name == "connection") continue;
        forwarded += line + "\r\n";
    }
    forwarded += "Connection: close\r\n\r\n";
    Carried carried{"HTTP", *target, forwarded, pending};
    Answer answer = [bad_gateway](bool ok, bool) { return ok ? std::string() : bad_gateway; };
    co_await carry(client, runtime, std::move(carried), std::move(answer));
}

// Owns the client socket for the whole session. The first byte decides: 0x05 is the SOCKS version,
// anything else is taken as the start of an HTTP request line. A client that sends nothing within
// read_exact's limit is closed.
awaitable<void> serve_client(tcp::socket client, Runtime& runtime) {
    auto first = co_await read_exact(client, 1);
    if (first) {
        if ((*first)[0] == 0x05) {
            co_await serve_socks5(client, runtime);
        } else {
            co_await serve_http(client, runtime, *first);
        }
    }
    close_quietly(client);
}

}  // namespace

// Holds the acceptor in this frame while serve_each uses it by reference. Sessions run detached
// and keep a reference to `runtime`, so it must outlive them as well as this loop.
awaitable<void> run_mixed_listener(tcp::acceptor acceptor, Runtime& runtime) {
    co_await serve_each(acceptor, runtime, &serve_client);
}

}  // namespace standin
