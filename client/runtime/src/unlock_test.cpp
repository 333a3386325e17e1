// The unlock test: behind one of the delay gate's permits, the request's
// head raced against a change of connection, the status classified.
#include "corvent/client_runtime/unlock_test.hpp"

#include "corvent/client_runtime/delay_gate.hpp"
#include "corvent/client_runtime/exit_probe.hpp"
#include "corvent/client_runtime/probe_client.hpp"
#include "corvent/client_runtime/runtime_app_state.hpp"
#include "live_probe.hpp"

namespace corvent::client_runtime {
namespace {

std::unexpected<std::string> unlock_failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::expected<UnlockTestRequest, std::string> unlock_request_from_object(const json::Json& value) {
    // Unknown keys are looked for before the required one, so an object holding only "x" is
    // reported for its unknown field, not for the missing serviceId.
    for (auto member = value.begin(); member != value.end(); ++member) {
        if (member.key() != "serviceId") {
            return unlock_failure("unknown field `" + member.key() + "`, expected `serviceId`");
        }
    }
    const json::Json* id = json::find_member(value, "serviceId");
    if (id == nullptr) return unlock_failure("missing field `serviceId`");
    if (!id->is_string()) return unlock_failure("invalid type for \"serviceId\": expected a string");
    return UnlockTestRequest{id->get<std::string>()};
}

// The reply head's status, or the failure's text.
std::expected<std::uint16_t, std::string> send_check(http::HttpTransport& client, const std::string& url,
                                                     std::stop_token stop) {
    auto parsed = Url::parse(url);
    // A URL that does not parse gets the same text as a failed send.
    if (!parsed) return unlock_failure(kUnlockSendFailed);
    http::Request request;
    request.url = std::move(*parsed);
    request.headers = {{"Accept", std::string(kUnlockAccept)}, {"User-Agent", std::string(kUnlockUserAgent)}};
    request.timeout = kUnlockHeadLimit;
    // Only the status is needed for the verdict, so the body is not asked for.
    request.head_only = true;
    auto reply = client.send(std::move(request), std::move(stop));
    if (reply) return reply->status;
    const auto& error = reply.error();
    if (error.kind == http::HttpError::Kind::Cancelled) return unlock_failure(kDelayTestCancelled);
    // Connected to the proxy and sent: only the head did not come in time.
    if (error.kind == http::HttpError::Kind::Timeout && error.maybe_sent) return unlock_failure(kUnlockTimedOut);
    return unlock_failure(kUnlockSendFailed);
}

}  // namespace

// Takes an object or a one-element array: {"serviceId":"a"} and ["a"] give the same request. An
// empty array fails with "invalid length 0, expected 1 element".
std::expected<UnlockTestRequest, std::string> UnlockTestRequest::from_json(const json::Json& value) {
    if (value.is_object()) return unlock_request_from_object(value);
    if (value.is_array()) {
        if (value.size() != 1) {
            return unlock_failure("invalid length " + std::to_string(value.size()) + ", expected 1 element");
        }
        if (!value[0].is_string()) return unlock_failure("invalid type for \"serviceId\": expected a string");
        return UnlockTestRequest{value[0].get<std::string>()};
    }
    return unlock_failure("invalid type: expected struct UnlockTestRequest");
}

json::Json UnlockTestResult::to_json() const {
    json::Json out = json::Json::object();
    out["serviceId"] = service_id;
    out["status"] = status;
    out["statusCode"] = status_code;
    out["elapsedMs"] = elapsed_ms;
    out["message"] = message;
    return out;
}

// Fills in the status, code and message and leaves the service id and elapsed time alone.
// Redirects count as support: 302 is supported, 403 is unsupported, and 404 or 500 is failed.
void classify_unlock_status(std::uint16_t status_code, UnlockTestResult& result) {
    result.status_code = status_code;
    if (status_code >= 200 && status_code <= 399) {
        result.status = "supported";
        result.message = kUnlockSupported;
    } else if (status_code == 401 || status_code == 403 || status_code == 451) {
        result.status = "unsupported";
        result.message = kUnlockRefused;
    } else {
        result.status = "failed";
        result.message = kUnlockAbnormal;
    }
}

// An answer that refuses access is still a result; the error side is for tests that got no usable
// answer. The service is looked up first, so an unknown id fails before a probe is prepared.
std::expected<UnlockTestResult, std::string> test_unlock(const RuntimeAppState& state, const ProbeTable& table,
                                                         const UnlockTestRequest& request) {
    const auto url = unlock_target_url(table, request.service_id);
    if (!url) return unlock_failure(kUnknownUnlockService);
    auto start = prepare_live_probe(state);
    if (!start) return std::unexpected(start.error());
    auto client = build_probe_client(probe_port(state), table.trust_pem);
    if (!client) return std::unexpected(client.error());
    // Taken before the permit, so the reported time includes any wait for one.
    const auto began = std::chrono::steady_clock::now();
    // The stop token lets a cancelled test leave the wait. The permit stays in scope until the
    // function returns, which covers the request and the checks after it.
    const auto permit = state.delay_gate().permits().acquire(start->token.stop_token());
    if (!permit || start->token.is_cancelled()) return unlock_failure(kDelayTestCancelled);
    auto status = send_check(**client, *url, start->token.stop_token());
    // Checked before the reply's own error, so a cancelled test reports the cancellation whatever
    // the send returned.
    if (start->token.is_cancelled()) return unlock_failure(kDelayTestCancelled);
    if (!status) return std::unexpected(status.error());
    // A status is worth reporting only if the connection is still the one the test began on;
    // otherwise it could describe another route.
    if (auto same = recheck_live_probe(state, *start, kUnlockNetworkChanged); !same) {
        return std::unexpected(same.error());
    }
    // The empty status, the code 0 and the empty message only hold the places that
    // classify_unlock_status fills next.
    UnlockTestResult result{request.service_id, {}, 0, elapsed_ms_since(began), {}};
    classify_unlock_status(*status, result);
    if (start->token.is_cancelled()) return unlock_failure(kDelayTestCancelled);
    return result;
}

// Runs the test with the built-in table; test_unlock takes the table as a parameter, so another
// can be passed there.
std::expected<UnlockTestResult, std::string> runtime_test_unlock(const RuntimeAppState& state,
                                                                 const UnlockTestRequest& request) {
    return test_unlock(state, builtin_probe_table(), request);
}

}  // namespace corvent::client_runtime
