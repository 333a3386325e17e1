// Reading the page's messages and writing the host's.
#include "corvent/client/app/bridge.hpp"

namespace corvent::client::app {
namespace {

// A missing id, one that as_u64 does not accept and one above kMaxInvokeId all count as no id;
// kMaxInvokeId itself still passes.
std::optional<std::uint64_t> invoke_id(const json::Json& message) {
    const json::Json* id = json::find_member(message, "id");
    if (id == nullptr) return std::nullopt;
    const auto number = json::as_u64(*id);
    if (!number || *number > kMaxInvokeId) return std::nullopt;
    return number;
}

}  // namespace

// Checks run from cheap to specific, and the size is tested before any parsing. Problems found
// before the id is known carry none, so Bridge::receive drops those messages silently; a bad
// command name carries the id, and the page's call gets rejected.
std::expected<PageInvoke, PageMessageProblem> parse_page_message(std::string_view text) {
    if (text.size() > kMaxPageMessageBytes) return std::unexpected(PageMessageProblem{"message too large", {}});
    auto parsed = json::parse_strict(text, json::ParseLimits{.max_depth = kMaxPageMessageDepth});
    if (!parsed) return std::unexpected(PageMessageProblem{"message is not JSON", {}});
    const json::Json& message = *parsed;
    if (!message.is_object()) return std::unexpected(PageMessageProblem{"message is not an object", {}});
    const json::Json* kind = json::find_member(message, "kind");
    if (kind == nullptr || !kind->is_string() || kind->get<std::string>() != "invoke") {
        return std::unexpected(PageMessageProblem{"message is not an invoke", {}});
    }
    const auto id = invoke_id(message);
    if (!id) return std::unexpected(PageMessageProblem{"invoke without a usable id", {}});
    const json::Json* cmd = json::find_member(message, "cmd");
    // The type test must come first, because the string references after it are valid only for a
    // string.
    if (cmd == nullptr || !cmd->is_string() || cmd->get_ref<const std::string&>().empty() ||
        cmd->get_ref<const std::string&>().size() > kMaxCommandNameBytes) {
        return std::unexpected(PageMessageProblem{"invoke without a usable command name", id});
    }
    const json::Json* args = json::find_member(message, "args");
    // Missing args become an empty object; args that are present pass through whatever their JSON
    // type.
    return PageInvoke{*id, cmd->get<std::string>(), args != nullptr ? *args : json::Json::object()};
}

// The payload goes under "value" or "error" depending on ok: id 7, false and "x" give kind
// "reply", id 7, ok false and error "x". An encoding failure is returned, and Responder::answer
// then sends a fixed error instead.
std::expected<std::string, json::JsonError> reply_message(std::uint64_t id, bool ok, const json::Json& value) {
    json::Json reply = {{"kind", "reply"}, {"id", id}, {"ok", ok}};
    reply[ok ? "value" : "error"] = value;
    return json::dump_compact(reply);
}

std::expected<std::string, json::JsonError> event_message(std::string_view name, const json::Json& payload) {
    json::Json event = {{"kind", "event"}, {"name", std::string(name)}, {"payload", payload}};
    return json::dump_compact(event);
}

}  // namespace corvent::client::app
