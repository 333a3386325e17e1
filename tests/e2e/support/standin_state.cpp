/*
 * Asks the core's controller for its state over an authenticated request and turns the JSON answer
 * into a plain struct. Each step that fails, from making the client to checking the types, gives
 * the same empty result, so a caller cannot tell which one it was.
 */
#include "standin_state.hpp"

#include "corvent/base/json.hpp"
#include "corvent/mihomo/controller_client.hpp"

namespace corvent::e2e {

std::optional<StandinState> read_standin_state(std::uint16_t controller_port, const std::string& secret) {
    auto client = mihomo::ControllerClient::create(controller_port, secret, mihomo::ControllerClient::kRequestTimeout);
    if (!client) return std::nullopt;
    mihomo::ControllerRequest request;
    request.path = {"x-standin", "state"};
    auto reply = client->send(request, 1 << 20, mihomo::StatusRule::Require2xx);
    if (!reply) return std::nullopt;
    auto parsed = json::parse_strict(reply->body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto* mode = json::find_member(*parsed, "mode");
    const auto* selections = json::find_member(*parsed, "selections");
    if (mode == nullptr || !mode->is_string() || selections == nullptr || !selections->is_object()) return std::nullopt;
    StandinState state{mode->get<std::string>(), {}};
    for (const auto& [group, member] : selections->items()) {
        // One member that is not a string discards the whole record, so a test never compares
        // against a partial map.
        if (!member.is_string()) return std::nullopt;
        state.selections[group] = member.get<std::string>();
    }
    return state;
}

}  // namespace corvent::e2e
