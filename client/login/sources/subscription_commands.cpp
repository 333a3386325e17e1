// The import and refresh commands: their arguments, the one-operation guard and, for the refresh, the source
// book's lock and the user's own name of the current source.
#include <utility>

#include "../src/command_arguments.hpp"
#include "corvent/login/subscription_commands.hpp"
#include "corvent/login/subscription_link.hpp"
#include "source_steps.hpp"

namespace corvent::login {
namespace {

using Kind = LoginError::Kind;

using detail::refused;

// The name the user gave the source with exactly this link, if any.
std::optional<std::string> custom_name_of(const SourceBook& book, std::string_view link) {
    for (const SourceItem& item : book.items) {
        if (item.url == link && item.custom_name) return item.name;
    }
    return std::nullopt;
}

// Holds the source book's lock throughout: a source operation cannot change the book meanwhile, and the
// statistics of this download are recorded under it.
std::expected<LoginResult, LoginError> refresh_body(AppState& state, std::string_view request_id,
                                                    const OperationRun& run) {
    auto book_lock = source_book_lock().lock_until(run);
    if (!book_lock) return std::unexpected(book_lock.error());
    const std::uint64_t epoch = detail::current_epoch(state);
    auto secrets = load_session_secrets(*state.secret_store());
    if (!secrets) return std::unexpected(secrets.error());
    const std::string_view link = secrets->subscription_link.view();
    if (!subscription_url_is_safe(link)) return detail::fail(Kind::Unsupported);
    auto book = detail::load_book(state);
    if (!book) return std::unexpected(book.error());
    const std::optional<std::string> custom_name = custom_name_of(book->book, link);

    auto result = apply_subscription(state, SubscriptionApply{request_id, link, *secrets, epoch, true}, run);
    if (!result) return result;
    if (custom_name) {
        detail::rename_session(state, epoch, *custom_name);
        result->session = state.session_summary();
    }
    return result;
}

}  // namespace

AccountCommandResult subscription_import(AppState& state, const json::Json* request,
                                         const std::shared_ptr<MonotonicClock>& clock) {
    const json::Json& object = detail::argument_object(request);
    auto request_id = detail::text_member(object, "requestId");
    if (!request_id) return std::unexpected(std::move(request_id.error()));
    auto link = detail::secret_member(object, "sourceInput");
    if (!link) return std::unexpected(std::move(link.error()));
    // Refused before the operation begins: a link never downloaded never holds up another operation.
    if (!subscription_url_is_safe(link->view())) return refused(Kind::Unsupported);

    auto result = run_account_operation<LoginResult>(
        state.operation_slot(), *request_id, kSubscriptionLimit, clock, [&](const OperationRun& run) {
            const std::uint64_t epoch = detail::current_epoch(state);
            return apply_subscription(state, SubscriptionApply{*request_id, link->view(), std::nullopt, epoch, false},
                                      run);
        });
    if (!result) return std::unexpected(std::move(result.error()));
    return result->to_json();
}

AccountCommandResult subscription_refresh(AppState& state, const json::Json* request,
                                          const std::shared_ptr<MonotonicClock>& clock) {
    auto request_id = detail::text_member(detail::argument_object(request), "requestId");
    if (!request_id) return std::unexpected(std::move(request_id.error()));
    if (!state.session_summary().authenticated) return refused(Kind::AuthRejected);

    auto result = run_account_operation<LoginResult>(
        state.operation_slot(), *request_id, kSubscriptionLimit, clock,
        [&](const OperationRun& run) { return refresh_body(state, *request_id, run); });
    if (!result) return std::unexpected(std::move(result.error()));
    return result->to_json();
}

}  // namespace corvent::login
