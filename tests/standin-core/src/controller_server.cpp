#include "controller_server.hpp"

#include <charconv>
#include <map>

#include "corvent/base/ascii.hpp"
#include "corvent/base/json.hpp"
#include "log.hpp"

namespace standin {
namespace {

using corvent::ascii::lower;
using corvent::json::Json;
using namespace std::chrono_literals;

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 1024 * 1024;
// Idle keep-alive connections stay open at least this long.
constexpr auto kIdleLimit = 120s;

struct Request {
    std::string method;
    std::vector<std::string> path;  // decoded segments
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool keep_alive = true;
};

struct Response {
    int status = 200;
    std::string body;  // JSON or empty
};

Response json_response(int status, const Json& value) { return {status, value.dump()}; }
Response message(int status, const std::string& text) { return json_response(status, Json{{"message", text}}); }
Response no_content() { return {204, ""}; }

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = corvent::ascii::hex_value(text[i + 1]);
            const int low = corvent::ascii::hex_value(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (plus_is_space && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<Request> parse_head(const std::string& head) {
    Request request;
    const auto line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const auto space = first.find(' ');
    const auto second = first.find(' ', space + 1);
    if (space == std::string::npos || second == std::string::npos) return std::nullopt;
    request.method = first.substr(0, space);
    const std::string target = first.substr(space + 1, second - space - 1);
    const std::string version = first.substr(second + 1);
    if (!target.starts_with("/")) return std::nullopt;
    const auto question = target.find('?');
    std::string_view path = std::string_view(target).substr(1, question == std::string::npos ? std::string::npos : question - 1);
    // Each segment is decoded on its own, so an encoded "/" stays inside a name.
    while (true) {
        const auto slash = path.find('/');
        auto segment = percent_decode(path.substr(0, slash), false);
        if (!segment) return std::nullopt;
        request.path.push_back(*segment);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (request.path.size() == 1 && request.path[0].empty()) request.path.clear();
    if (question != std::string::npos) {
        std::string_view query = std::string_view(target).substr(question + 1);
        while (!query.empty()) {
            const auto amp = query.find('&');
            const auto pair = query.substr(0, amp);
            const auto equals = pair.find('=');
            auto name = percent_decode(pair.substr(0, equals), true);
            auto value = percent_decode(equals == std::string_view::npos ? "" : pair.substr(equals + 1), true);
            if (!name || !value) return std::nullopt;
            request.query.emplace(*name, *value);
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    std::size_t start = line_end + 2;
    while (start < head.size()) {
        const auto end = head.find("\r\n", start);
        const std::string line = head.substr(start, end - start);
        start = end + 2;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        request.headers[name] = value;
    }
    const std::string connection = request.headers.count("connection") ? lower(request.headers["connection"]) : "";
    request.keep_alive = version == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
    return request;
}

std::optional<std::int64_t> to_integer(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

awaitable<Response> delay_test(Runtime& runtime, const Request& request, const std::string& name) {
    if (!runtime.state.exists(name)) co_return message(404, "resource not found");
    const auto timeout = request.query.count("timeout") ? to_integer(request.query.at("timeout")) : std::nullopt;
    const auto url = request.query.find("url");
    if (!timeout || *timeout <= 0 || *timeout > 600'000 || url == request.query.end() || url->second.empty()) {
        co_return message(400, "Body invalid");
    }
    // The test address is never contacted: the result is the node's simulated delay.
    const auto delay = runtime.state.simulated_delay(name);
    if (!delay) co_return message(503, "An error occurred in the delay test");
    if (*delay > *timeout) {
        co_await sleep_for(std::chrono::milliseconds(*timeout));
        co_return message(504, "Timeout");
    }
    co_await sleep_for(std::chrono::milliseconds(*delay));
    co_return json_response(200, Json{{"delay", *delay}});
}

Response test_state(const Runtime& runtime) {
    Json out = Json::object();
    out["argv"] = runtime.argv;
    out["safePaths"] = runtime.safe_paths ? Json(*runtime.safe_paths) : Json(nullptr);
    out["workDir"] = runtime.work_dir;
    out["config"] = runtime.config_path;
    out["mixedPort"] = runtime.mixed_port;
    out["controllerPort"] = runtime.controller_port;
    out["mode"] = mode_word(runtime.state.mode());
    out["selections"] = runtime.state.selections();
    return json_response(200, out);
}

awaitable<Response> test_route(Runtime& runtime, const Request& request, bool& exit_after) {
    const auto& path = request.path;
    const auto body = corvent::json::parse_strict(request.body.empty() ? "{}" : request.body);
    if (!body || !body->is_object()) co_return message(400, "Body invalid");
    if (path.size() == 2 && path[1] == "state" && request.method == "GET") co_return test_state(runtime);
    if (path.size() == 3 && path[1] == "proxies" && request.method == "PUT") {
        Proxy* proxy = runtime.state.find_proxy(path[2]);
        if (proxy == nullptr) co_return message(404, "resource not found");
        if (const auto* delay = corvent::json::find_member(*body, "delay")) {
            const auto value = corvent::json::as_u64(*delay);
            if (!value || *value > 600'000) co_return message(400, "Body invalid");
            proxy->delay_ms = static_cast<std::uint32_t>(*value);
        }
        if (const auto* fail = corvent::json::find_member(*body, "fail")) {
            if (!fail->is_boolean()) co_return message(400, "Body invalid");
            proxy->fail = fail->get<bool>();
        }
        co_return no_content();
    }
    if (path.size() == 2 && path[1] == "stall" && request.method == "POST") {
        const auto* ms = corvent::json::find_member(*body, "ms");
        const auto value = ms ? corvent::json::as_u64(*ms) : std::nullopt;
        if (!value || *value > 60'000) co_return message(400, "Body invalid");
        runtime.stalled_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(*value);
        co_return no_content();
    }
    if (path.size() == 2 && path[1] == "exit" && request.method == "POST") {
        const auto* code = corvent::json::find_member(*body, "code");
        const auto value = code ? corvent::json::as_i64(*code) : std::optional<std::int64_t>(0);
        if (!value) co_return message(400, "Body invalid");
        runtime.hooks.exit_code = static_cast<int>(*value);
        exit_after = true;
        co_return no_content();
    }
    co_return message(404, "resource not found");
}

awaitable<Response> handle(Runtime& runtime, const Request& request, bool& exit_after) {
    const auto& path = request.path;
    const std::string& method = request.method;
    const std::string first = path.empty() ? "" : path[0];

    if (first == "x-standin") co_return co_await test_route(runtime, request, exit_after);
    if (path.size() == 1 && first == "version") {
        if (method != "GET") co_return message(405, "method not allowed");
        if (runtime.hooks.version_status != 200) co_return message(runtime.hooks.version_status, "not ready");
        co_return json_response(200, Json{{"meta", true}, {"version", "standin-1.0"}});
    }
    if (path.size() == 1 && first == "configs") {
        if (method == "GET") {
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
            co_return json_response(200, out);
        }
        if (method == "PATCH") {
            const auto body = corvent::json::parse_strict(request.body);
            if (!body || !body->is_object()) co_return message(400, "Body invalid");
            if (const auto* mode = corvent::json::find_member(*body, "mode")) {
                Mode parsed;
                if (!mode->is_string() || !parse_mode(mode->get<std::string>(), parsed)) {
                    co_return message(400, "Body invalid");
                }
                runtime.state.set_mode(parsed);
                Log::info(std::string("Set mode to ") + mode_word(parsed));
            }
            co_return no_content();
        }
        co_return message(405, "method not allowed");
    }
    if (first == "proxies") {
        if (path.size() == 1 && method == "GET") co_return json_response(200, runtime.state.all_records());
        if (path.size() == 2 && method == "GET") {
            if (!runtime.state.exists(path[1])) co_return message(404, "resource not found");
            co_return json_response(200, runtime.state.record(path[1]));
        }
        if (path.size() == 2 && method == "PUT") {
            const auto body = corvent::json::parse_strict(request.body);
            const auto* name = body && body->is_object() ? corvent::json::find_member(*body, "name") : nullptr;
            if (name == nullptr || !name->is_string()) co_return message(400, "Body invalid");
            switch (runtime.state.select(path[1], name->get<std::string>())) {
                case SelectOutcome::Selected: co_return no_content();
                case SelectOutcome::UnknownGroup: co_return message(404, "resource not found");
                case SelectOutcome::NotSelectable: co_return message(400, "Must be a Selector");
                case SelectOutcome::NotMember: co_return message(400, "Selector update error: proxy not exist");
            }
        }
        if (path.size() == 3 && path[2] == "delay" && method == "GET") co_return co_await delay_test(runtime, request, path[1]);
        co_return message(404, "resource not found");
    }
    if (first == "connections") {
        if (path.size() == 1 && method == "GET") co_return json_response(200, runtime.connections.snapshot());
        if (path.size() == 1 && method == "DELETE") {
            runtime.connections.close_all();
            co_return no_content();
        }
        if (path.size() == 2 && method == "DELETE") {
            if (!runtime.connections.close(path[1])) co_return message(404, "resource not found");
            co_return no_content();
        }
        co_return message(405, "method not allowed");
    }
    if (path.size() >= 2 && first == "providers" && path[1] == "rules") {
        if (path.size() == 2 && method == "GET") co_return json_response(200, runtime.providers.to_json());
        if (path.size() == 3 && method == "PUT") {
            if (!runtime.providers.contains(path[2])) co_return message(404, "resource not found");
            const auto refreshed = co_await runtime.providers.refresh(path[2]);
            if (!refreshed) co_return message(503, refreshed.error());
            co_return no_content();
        }
        co_return message(405, "method not allowed");
    }
    co_return message(404, "resource not found");
}

std::string serialise(const Response& response, bool keep_alive) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    if (!response.body.empty()) out += "Content-Type: application/json; charset=utf-8\r\n";
    if (response.status != 204) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    if (response.status != 204) out += response.body;
    return out;
}

awaitable<void> serve(tcp::socket socket, Runtime& runtime) {
    std::string buffer;
    while (true) {
        auto head_length = co_await read_head(socket, buffer, kMaxHead, kIdleLimit);
        if (!head_length) break;
        auto request = parse_head(buffer.substr(0, *head_length));
        buffer.erase(0, *head_length);
        if (!request) {
            asio::error_code ignored;
            co_await asio::async_write(socket, asio::buffer(serialise(message(400, "Bad Request"), false)),
                                       asio::redirect_error(use_awaitable, ignored));
            break;
        }
        std::size_t length = 0;
        if (const auto it = request->headers.find("content-length"); it != request->headers.end()) {
            const auto value = to_integer(it->second);
            if (!value || *value < 0 || static_cast<std::size_t>(*value) > kMaxBody) break;
            length = static_cast<std::size_t>(*value);
        }
        if (buffer.size() < length) {
            const std::size_t missing = length - buffer.size();
            std::string rest(missing, '\0');
            asio::error_code ec;
            co_await asio::async_read(socket, asio::buffer(rest), asio::redirect_error(use_awaitable, ec));
            if (ec) break;
            buffer += rest;
        }
        request->body = buffer.substr(0, length);
        buffer.erase(0, length);

        if (std::chrono::steady_clock::now() < runtime.stalled_until) {
            co_await sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(
                runtime.stalled_until - std::chrono::steady_clock::now()));
        }
        bool exit_after = false;
        Response response;
        const auto authorization = request->headers.find("authorization");
        if (!runtime.secret.empty() &&
            (authorization == request->headers.end() || authorization->second != "Bearer " + runtime.secret)) {
            response = message(401, "Unauthorized");
        } else {
            response = co_await handle(runtime, *request, exit_after);
        }
        // The whole response goes out in one write: readiness probes read once.
        const std::string raw = serialise(response, request->keep_alive && !exit_after);
        asio::error_code ec;
        co_await asio::async_write(socket, asio::buffer(raw), asio::redirect_error(use_awaitable, ec));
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
