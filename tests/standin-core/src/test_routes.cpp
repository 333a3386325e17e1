/*
 * Serves the controller routes that let a test steer a running process. test_route parses the body
 * strictly, then picks a handler by path length, second path element and HTTP method. The handlers
 * read optional members through read_u64 and read_bool, answer 400 for a bad body, and otherwise
 * read or change the shared Runtime. Stalls and exits are not carried out here: the handlers store
 * a deadline, or an exit code and a flag, and return an ordinary answer.
 */
#include "test_routes.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

#include "tun_marker.hpp"

namespace standin {
namespace {

using corvent::json::Json;

// Largest values a request may carry: ten minutes of delay, a thousand failures, one minute of
// stall. The first two also guarantee that the casts to 32 bits in set_proxy lose nothing.
constexpr std::uint64_t kMaxDelayMs = 600'000;
constexpr std::uint64_t kMaxFailNext = 1'000;
constexpr std::uint64_t kMaxStallMs = 60'000;

Response test_state(const Runtime& runtime) {
    Json out = Json::object();
    out["argv"] = runtime.argv;
    // Null when the runtime holds no value, so the member is present either way.
    out["safePaths"] = runtime.safe_paths ? Json(*runtime.safe_paths) : Json(nullptr);
    out["workDir"] = runtime.work_dir;
    out["config"] = runtime.config_path;
    out["mixedPort"] = runtime.mixed_port;
    out["controllerPort"] = runtime.controller_port;
    out["mode"] = mode_word(runtime.state.mode());
    out["selections"] = runtime.state.selections();
    // Lets a test tell two running processes apart.
    out["pid"] = own_process_id();
    return json_response(200, out);
}

// An optional unsigned member no larger than `limit`; false when present but
// not such a number.
bool read_u64(const Json& body, const char* key, std::uint64_t limit, std::optional<std::uint64_t>& out) {
    const auto* member = corvent::json::find_member(body, key);
    // An absent member is valid and leaves `out` empty, which callers take as "not given".
    if (member == nullptr) return true;
    out = corvent::json::as_u64(*member);
    // The limit itself passes: with 1'000, 1000 is accepted and 1001 is not. A number over the
    // limit stays in `out`, so callers must check the result before using it.
    return out && *out <= limit;
}

// Same contract as read_u64. There is no conversion from numbers or strings, so {"down": 1} is
// refused.
bool read_bool(const Json& body, const char* key, std::optional<bool>& out) {
    const auto* member = corvent::json::find_member(body, key);
    if (member == nullptr) return true;
    if (!member->is_boolean()) return false;
    out = member->get<bool>();
    return true;
}

// {"delay": ms, "fail": bool, "failNext": n, "down": bool}, each optional;
// nothing changes unless every member given is valid. A node going down
// closes the connections through it.
Response set_proxy(Runtime& runtime, const std::string& name, const Json& body) {
    // The name is looked up before the members are read, so an unknown node gives 404 even when
    // they are wrong.
    Proxy* proxy = runtime.state.find_proxy(name);
    if (proxy == nullptr) return message(404, "resource not found");
    std::optional<std::uint64_t> delay;
    std::optional<bool> fail;
    std::optional<std::uint64_t> fail_next;
    std::optional<bool> down;
    // Everything is read into locals before the first write. With {"fail": true, "delay": 600001}
    // the answer is 400 and `fail` keeps its old value.
    if (!read_u64(body, "delay", kMaxDelayMs, delay) || !read_bool(body, "fail", fail) ||
        !read_u64(body, "failNext", kMaxFailNext, fail_next) || !read_bool(body, "down", down)) {
        return message(400, "Body invalid");
    }
    // An empty optional means the member was not given, and the node's setting stays as it was.
    if (delay) proxy->delay_ms = static_cast<std::uint32_t>(*delay);
    if (fail) proxy->fail = *fail;
    if (fail_next) proxy->fail_next = static_cast<std::uint32_t>(*fail_next);
    if (down) {
        proxy->down = *down;
        // Bringing a node back up closes nothing.
        if (*down) runtime.connections.close_through(name);
    }
    return no_content();
}

// {"ignoreSelect": bool}, required.
Response set_group(Runtime& runtime, const std::string& name, const Json& body) {
    if (runtime.state.find_group(name) == nullptr) return message(404, "resource not found");
    std::optional<bool> ignore;
    // read_bool accepts a missing member, so the second condition is what makes it required.
    if (!read_bool(body, "ignoreSelect", ignore) || !ignore) return message(400, "Body invalid");
    runtime.state.set_ignore_select(name, *ignore);
    return no_content();
}

// Checks the method itself, so a wrong one gives 405 here, while on the other routes it falls
// through to the final 404.
Response request_log(Runtime& runtime, const std::string& method) {
    if (method == "GET") return json_response(200, runtime.requests.to_json());
    if (method == "DELETE") {
        runtime.requests.clear();
        return no_content();
    }
    return message(405, "method not allowed");
}

// Returns at once and just stores a deadline. A later request replaces an earlier deadline, and 0
// is accepted and sets it to now.
Response stall(Runtime& runtime, const Json& body) {
    const auto* ms = corvent::json::find_member(body, "ms");
    // A missing member and one that is no unsigned number both end as an empty optional, and so as
    // 400.
    const auto value = ms ? corvent::json::as_u64(*ms) : std::nullopt;
    if (!value || *value > kMaxStallMs) return message(400, "Body invalid");
    runtime.stalled_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(*value);
    return no_content();
}

Response exit_process(Runtime& runtime, const Json& body, bool& exit_after) {
    const auto* code = corvent::json::find_member(body, "code");
    // No code means 0, but a code that is not an integer is an error: {} ends with 0, {"code": 7}
    // with 7, {"code": "x"} gives 400 and no exit.
    const auto value = code ? corvent::json::as_i64(*code) : std::optional<std::int64_t>(0);
    if (!value) return message(400, "Body invalid");
    runtime.hooks.exit_code = static_cast<int>(*value);
    exit_after = true;
    return no_content();
}

}  // namespace

Response test_route(Runtime& runtime, const Request& request, bool& exit_after) {
    const auto& path = request.path;
    const auto& method = request.method;
    // An empty body counts as {}, so requests without one pass the object check. Parsing comes
    // before routing, so a malformed body gives 400 even on an unknown path.
    const auto body = corvent::json::parse_strict(request.body.empty() ? "{}" : request.body);
    if (!body || !body->is_object()) return message(400, "Body invalid");
    // The size test comes first in each condition, which keeps path[1] and path[2] in range.
    // path[0] is not examined here.
    if (path.size() == 2 && path[1] == "state" && method == "GET") return test_state(runtime);
    if (path.size() == 3 && path[1] == "proxies" && method == "PUT") return set_proxy(runtime, path[2], *body);
    if (path.size() == 3 && path[1] == "groups" && method == "PUT") return set_group(runtime, path[2], *body);
    if (path.size() == 2 && path[1] == "requests") return request_log(runtime, method);
    if (path.size() == 2 && path[1] == "stall" && method == "POST") return stall(runtime, *body);
    if (path.size() == 2 && path[1] == "exit" && method == "POST") return exit_process(runtime, *body, exit_after);
    return message(404, "resource not found");
}

}  // namespace standin
