// The list commands (typed records) and the account detail commands.
#include "command_frame.hpp"
#include "corvent/panel_service/account_details.hpp"
#include "corvent/panel_service/panel_records.hpp"
#include "corvent/panel_service/panel_replies.hpp"

namespace corvent::panel {
namespace {

using detail::run_command;
using Kind = PanelError::Kind;

// This is the largest unsigned 32-bit value.
constexpr std::int64_t kLargestTicketId = 4294967295;

// The reading holds spec by reference, so the spec must live until the reading has run. The
// callers here pass named record specs, not temporaries.
detail::Reading list_of(const RecordSpec& spec) {
    return [&spec](const json::Json& reply) -> std::expected<json::Json, PanelError> {
        const json::Json* list = find_list(unwrap_data(reply));
        // A reply without a list and a list that read_record_list refuses end in the same
        // InvalidResponse.
        auto records = list ? read_record_list(*list, spec) : std::nullopt;
        if (!records) return std::unexpected(PanelError::of(Kind::InvalidResponse));
        return *std::move(records);
    };
}

// Adapts a parser that returns an optional to the reading run_command expects, turning its empty
// result into InvalidResponse.
detail::Reading parsed_by(std::optional<json::Json> (*parse)(const json::Json&)) {
    return [parse](const json::Json& reply) -> std::expected<json::Json, PanelError> {
        auto parsed = parse(reply);
        if (!parsed) return std::unexpected(PanelError::of(Kind::InvalidResponse));
        return *std::move(parsed);
    };
}

PanelResult get_list(const PanelAccess& access, std::string_view path, const Query& query, const RecordSpec& spec) {
    // The list commands take no record from the page, so the check is an empty one that passes.
    return run_command(access, {}, "GET", path, query, nullptr, list_of(spec));
}

// The page is brought into 1 to 1000 instead of being refused: an absent request or page 0 gives
// 1, and 1500 gives 1000.
std::uint32_t clamped_page(const std::optional<PageRequest>& request) {
    if (!request || request->page == 0) return 1;
    return std::min<std::uint32_t>(request->page, 1000);
}

}  // namespace

PanelResult service_notices(const PanelAccess& access) {
    return get_list(access, "user/notice/fetch", {{"current", "1"}, {"pageSize", "20"}}, kNoticeRecord);
}

PanelResult service_plans(const PanelAccess& access) { return get_list(access, "user/plan/fetch", {}, kPlanRecord); }

PanelResult service_orders(const PanelAccess& access) {
    return get_list(access, "user/order/fetch", {}, kOrderRecord);
}

PanelResult service_tickets(const PanelAccess& access) {
    return get_list(access, "user/ticket/fetch", {{"current", "1"}, {"page_size", "50"}}, kTicketSummaryRecord);
}

PanelResult service_invite(const PanelAccess& access) {
    return run_command(access, {}, "GET", "user/invite/fetch", {}, nullptr,
                       [](const json::Json& reply) -> std::expected<json::Json, PanelError> {
                           // The payload is one record here, not a list, so it goes to read_record
                           // directly.
                           auto summary = read_record(unwrap_data(reply), kInviteSummaryRecord);
                           if (!summary) return std::unexpected(PanelError::of(Kind::InvalidResponse));
                           return *std::move(summary);
                       });
}

PanelResult service_user_info(const PanelAccess& access) {
    return run_command(access, {}, "GET", "user/info", {}, nullptr, parsed_by(parse_user_info));
}

PanelResult service_subscribe_detail(const PanelAccess& access) {
    return run_command(access, {}, "GET", "user/getSubscribe", {}, nullptr, parsed_by(parse_subscribe_detail));
}

PanelResult service_traffic_logs(const PanelAccess& access) {
    return run_command(access, {}, "GET", "user/stat/getTrafficLog", {}, nullptr, parsed_by(parse_traffic_logs));
}

PanelResult service_commission_records(const PanelAccess& access, const std::optional<PageRequest>& request) {
    // The page number is clamped before it enters the query, so this command needs no check that
    // could fail.
    const Query query{{"current", std::to_string(clamped_page(request))}, {"page_size", "20"}};
    return run_command(access, {}, "GET", "user/invite/details", query, nullptr,
                       parsed_by(parse_commission_records));
}

PanelResult service_ticket_detail(const PanelAccess& access, const TicketDetailRequest& request) {
    // A default Checked is a pass. An id out of range is stored in it instead of returned at once,
    // so that run_command still reports a context error first, as with the other commands.
    Checked check;
    if (request.id < 1 || request.id > kLargestTicketId) check = std::unexpected(PanelError::invalid_input("id"));
    // A copy for the lambda, which then does not depend on the request.
    const std::int64_t wanted = request.id;
    // The path is the one service_tickets uses; here the id in the query asks for a single ticket.
    return run_command(access, check, "GET", "user/ticket/fetch", {{"id", std::to_string(request.id)}}, nullptr,
                       [wanted](const json::Json& reply) -> std::expected<json::Json, PanelError> {
                           auto ticket = parse_ticket_detail(reply);
                           // A well-formed ticket with another id is refused too: asking for 7 and
                           // getting 8 is an InvalidResponse. The test for an empty ticket must
                           // stand first, as the second half dereferences it.
                           if (!ticket || (*ticket)["id"].get<std::int64_t>() != wanted) {
                               return std::unexpected(PanelError::of(Kind::InvalidResponse));
                           }
                           return *std::move(ticket);
                       });
}

}  // namespace corvent::panel
