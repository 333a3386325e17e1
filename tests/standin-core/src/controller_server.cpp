/*
 * Serves the requests of a connection in a loop: read a head, read its body, wait out a stall,
 * check the secret, route on the path, write the response. The routes read and change the shared
 * Runtime, which holds the proxy state, the connection table, the rule providers and the test
 * hooks. Routes that wait are coroutines, so a slow answer suspends its own connection without
 * blocking the others. A route under x-standin is handed a flag that ends the process once its
 * response has been written.
 */
#include "controller_server.hpp"

#include "controller_http.hpp"
#include "corvent/base/json.hpp"
#include "log.hpp"
#include "test_routes.hpp"

namespace standin {
namespace {

using corvent::json::Json;
using namespace std::chrono_literals;

constexpr std::size_t kMaxHead = 64 * 1024;
// A request that announces a longer body gets no response; its connection is closed.
constexpr std::size_t kMaxBody = 1024 * 1024;
// Idle keep-alive connections stay open at least this long.
constexpr auto kIdleLimit = 120s;

// Checks the node first, then the parameters, so an unknown name gives 404 even when the query is
// wrong too. The timeout must be 1 to 600000 milliseconds and the url must not be empty.
awaitable<Response> delay_test(Runtime& runtime, const Request& request, const std::string& name) {
    if (!runtime.state.exists(name)) co_return message(404, "resource not found");
    const auto timeout = request.query.count("timeout") ? to_integer(request.query.at("timeout")) : std::nullopt;
    const auto url = request.query.find("url");
    if (!timeout || *timeout <= 0 || *timeout > 600'000 || url == request.query.end() || url->second.empty()) {
        co_return message(400, "Body invalid");
    }
    // The test address is never contacted: the result is the node's simulated delay.
    const auto delay = runtime.state.take_planned_failure(name) ? std::nullopt : runtime.state.simulated_delay(name);
    // Two cases end here: a planned failure, for which the simulated delay is not even asked for,
    // and a node that has no simulated delay. Both answer at once, without sleeping.
    if (!delay) co_return message(503, "An error occurred in the delay test");
    // The wait is as long as a real test would take. With a delay of 800 and a timeout of 500 the
    // answer is 504 after 500 ms; with both at 500 the test succeeds, since the comparison is
    // strict.
    if (*delay > *timeout) {
        co_await sleep_for(std::chrono::milliseconds(*timeout));
        co_return message(504, "Timeout");
    }
    co_await sleep_for(std::chrono::milliseconds(*delay));
    co_return json_response(200, Json{{"delay", *delay}});
}

Response configs(Runtime& runtime, const Request& request) {
    if (request.method == "GET") {
        Json out = Json::object();
        out["port"] = 0;
        out["socks-port"] = 0;
        out["redir-port"] = 0;
        out["tproxy-port"] = 0;
        out["mixed-port"] = runtime.mixed_port;
        out["allow-lan"] = false;
        out["bind-address"] = "127.0.0.1";
        out["mode"] = mode_word(runtime.state.mode());
        out["log-level"] = "info";
        out["ipv6"] = false;
        return json_response(200, out);
    }
    if (request.method == "PATCH") {
        const auto body = corvent::json::parse_strict(request.body);
        // The body must be a JSON object, but the mode is optional: an object without it changes
        // nothing and still gets 204. Other keys are ignored.
        if (!body || !body->is_object()) return message(400, "Body invalid");
        if (const auto* mode = corvent::json::find_member(*body, "mode")) {
            Mode parsed;
            if (!mode->is_string() || !parse_mode(mode->get<std::string>(), parsed)) return message(400, "Body invalid");
            runtime.state.set_mode(parsed);
            Log::info(std::string("Set mode to ") + mode_word(parsed));
        }
        return no_content();
    }
    return message(405, "method not allowed");
}

// Reads path[1] unchecked, so it may be called only for a path of at least two segments, as
// proxies does.
Response select(Runtime& runtime, const Request& request) {
    const auto body = corvent::json::parse_strict(request.body);
    const auto* name = body && body->is_object() ? corvent::json::find_member(*body, "name") : nullptr;
    if (name == nullptr || !name->is_string()) return message(400, "Body invalid");
    switch (runtime.state.select(request.path[1], name->get<std::string>())) {
        case SelectOutcome::Selected:
        // An ignored selection looks like a successful one to the client.
        case SelectOutcome::Ignored: return no_content();
        case SelectOutcome::UnknownGroup: return message(404, "resource not found");
        case SelectOutcome::NotSelectable: return message(400, "Must be a Selector");
        case SelectOutcome::NotMember: return message(400, "Selector update error: proxy not exist");
    }
    // Reached only if the outcome is none of the values listed above.
    return message(500, "unknown selection outcome");
}

// A known path with the wrong method falls through to 404 here, whereas connections and
// rule_providers answer 405.
awaitable<Response> proxies(Runtime& runtime, const Request& request) {
    const auto& path = request.path;
    const auto& method = request.method;
    if (path.size() == 1 && method == "GET") co_return json_response(200, runtime.state.all_records());
    if (path.size() == 2 && method == "GET") {
        if (!runtime.state.exists(path[1])) co_return message(404, "resource not found");
        co_return json_response(200, runtime.state.record(path[1]));
    }
    if (path.size() == 2 && method == "PUT") co_return select(runtime, request);
    if (path.size() == 3 && path[2] == "delay" && method == "GET") co_return co_await delay_test(runtime, request, path[1]);
    co_return message(404, "resource not found");
}

Response connections(Runtime& runtime, const Request& request) {
    const auto& path = request.path;
    if (path.size() == 1 && request.method == "GET") return json_response(200, runtime.connections.snapshot());
    if (path.size() == 1 && request.method == "DELETE") {
        runtime.connections.close_all();
        return no_content();
    }
    if (path.size() == 2 && request.method == "DELETE") {
        // close also takes the entry out of the table, so repeating the same DELETE gives 404.
        if (!runtime.connections.close(path[1])) return message(404, "resource not found");
        return no_content();
    }
    return message(405, "method not allowed");
}

// The first two segments are "providers" and "rules", as handle has checked, so a provider's name
// is path[2].
awaitable<Response> rule_providers(Runtime& runtime, const Request& request) {
    const auto& path = request.path;
    if (path.size() == 2 && request.method == "GET") co_return json_response(200, runtime.providers.to_json());
    if (path.size() == 3 && request.method == "PUT") {
        if (!runtime.providers.contains(path[2])) co_return message(404, "resource not found");
        // The response waits for the refresh to finish, so 204 means it has succeeded. A failure
        // passes its own text on in a 503.
        const auto refreshed = co_await runtime.providers.refresh(path[2]);
        if (!refreshed) co_return message(503, refreshed.error());
        co_return no_content();
    }
    co_return message(405, "method not allowed");
}

awaitable<Response> handle(Runtime& runtime, const Request& request, bool& exit_after) {
    const auto& path = request.path;
    const std::string first = path.empty() ? "" : path[0];
    // Test routes leave before the request is recorded, so a test can use them without adding to
    // the recorded requests. Requests refused for a wrong secret do not get this far and are not
    // recorded either.
    if (first == "x-standin") co_return test_route(runtime, request, exit_after);
    runtime.requests.add({request.method, request.path, request.query_pairs});
    if (path.size() == 1 && first == "version") {
        if (request.method != "GET") co_return message(405, "method not allowed");
        // A hook with a status other than 200 makes the version route report a core that is not
        // ready, while the other routes go on working.
        if (runtime.hooks.version_status != 200) co_return message(runtime.hooks.version_status, "not ready");
        co_return json_response(200, Json{{"meta", true}, {"version", "standin-1.0"}});
    }
    if (path.size() == 1 && first == "configs") co_return configs(runtime, request);
    if (first == "proxies") co_return co_await proxies(runtime, request);
    if (first == "connections") co_return connections(runtime, request);
    if (path.size() >= 2 && first == "providers" && path[1] == "rules") co_return co_await rule_providers(runtime, request);
    co_return message(404, "resource not found");
}

// Reads the body the head announces after what is already buffered; false
// when it is too large or the peer goes away first.
awaitable<bool> read_body(tcp::socket& socket, std::string& buffer, Request& request) {
    // Without a content-length header the length stays 0, so the body is empty and nothing more is
    // read.
    std::size_t length = 0;
    if (const auto it = request.headers.find("content-length"); it != request.headers.end()) {
        const auto value = to_integer(it->second);
        if (!value || *value < 0 || static_cast<std::size_t>(*value) > kMaxBody) co_return false;
        length = static_cast<std::size_t>(*value);
    }
    // Part of the body may have arrived with the head. If 10 bytes are announced and 4 are
    // buffered, exactly 6 more are read.
    if (buffer.size() < length) {
        std::string rest(length - buffer.size(), '\0');
        asio::error_code ec;
        co_await asio::async_read(socket, asio::buffer(rest), asio::redirect_error(use_awaitable, ec));
        if (ec) co_return false;
        buffer += rest;
    }
    request.body = buffer.substr(0, length);
    // Bytes beyond the body stay in the buffer as the beginning of the next request.
    buffer.erase(0, length);
    co_return true;
}

awaitable<Response> answer(Runtime& runtime, const Request& request, bool& exit_after) {
    // The stall comes before the secret check, so a request with a wrong secret is held up as
    // well. The deadline is looked at once; moving it later does not prolong a wait already under
    // way.
    if (std::chrono::steady_clock::now() < runtime.stalled_until) {
        co_await sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(
            runtime.stalled_until - std::chrono::steady_clock::now()));
    }
    const auto authorization = request.headers.find("authorization");
    // An empty secret turns the check off. Otherwise the header must match exactly, including the
    // case of "Bearer" and the single space after it.
    if (!runtime.secret.empty() &&
        (authorization == request.headers.end() || authorization->second != "Bearer " + runtime.secret)) {
        co_return message(401, "Unauthorized");
    }
    co_return co_await handle(runtime, request, exit_after);
}

// Owns the socket for as long as the connection lasts. The buffer lives outside the loop because
// it can carry bytes from one request over to the next.
awaitable<void> serve(tcp::socket socket, Runtime& runtime) {
    std::string buffer;
    while (true) {
        auto head_length = co_await read_head(socket, buffer, kMaxHead, kIdleLimit);
        if (!head_length) break;
        auto request = parse_head(buffer.substr(0, *head_length));
        buffer.erase(0, *head_length);
        // With an unreadable head the length of the body is unknown, so the next request could not
        // be located; the client gets 400 and the connection ends.
        if (!request) {
            asio::error_code ignored;
            co_await asio::async_write(socket, asio::buffer(serialise(message(400, "Bad Request"), false)),
                                       asio::redirect_error(use_awaitable, ignored));
            break;
        }
        if (!co_await read_body(socket, buffer, *request)) break;
        bool exit_after = false;
        const Response response = co_await answer(runtime, *request, exit_after);
        // The whole response goes out in one write: readiness probes read once.
        const std::string raw = serialise(response, request->keep_alive && !exit_after);
        asio::error_code ec;
        co_await asio::async_write(socket, asio::buffer(raw), asio::redirect_error(use_awaitable, ec));
        // The exit waits until the write has finished, so the client can still receive the answer
        // that announced "Connection: close". A failed write does not prevent the exit.
        if (exit_after) {
            Log::info("exiting on request with code " + std::to_string(runtime.hooks.exit_code));
            exit_now(runtime.hooks.exit_code);
        }
        if (ec || !request->keep_alive) break;
    }
    close_quietly(socket);
}

}  // namespace

awaitable<void> run_controller(tcp::acceptor acceptor, Runtime& runtime) {
    co_await serve_each(acceptor, runtime, &serve);
}

}  // namespace standin
