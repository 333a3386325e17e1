// The helper commands over the link: status, install, uninstall, self-update.
#include "corvent/client_runtime/helper_commands.hpp"

#include <exception>
#include <type_traits>
#include <variant>

#include "corvent/client_runtime/runtime_app_state.hpp"
#include "corvent/helper/shipped_helper.hpp"

namespace corvent::client_runtime {
namespace {

// Up to 50 pauses of 100 ms: a self-update waits about five seconds for the service to stop.
constexpr int kStopChecks = 50;
constexpr std::chrono::milliseconds kStopPause{100};

// The link's control; the Unsupported text without a link.
std::expected<HelperControl*, std::string> link_control(const HelperCommandContext& context) {
    // The pointer returned below is borrowed from the link, so it must not be used after the
    // context has let go of its client.
    if (!context.link || !context.link->client) return std::unexpected(helper_text(HelperText::Unsupported));
    return context.link->client.get();
}

// Reads the link unchecked, so link_control must have succeeded first, as it has in
// compute_helper_status.
bool update_available(const HelperCommandContext& context) {
    const auto& link = *context.link;
    return helper::helper_update_available(*context.system.files, link.helper_exe, link.client->identity(),
                                           context.system.trusted_keys);
}

// Turns the outcome of a self-update into a new status or a text for the page. A protocol error
// means the two sides do not understand each other, so the answer is an update with administrator
// rights; any other client error counts as an unreachable service.
std::expected<HelperStatus, std::string> self_update_result(
    const HelperCommandContext& context, const std::expected<helper::Response, helper::HelperClientError>& outcome) {
    using Kind = helper::HelperClientError::Kind;
    if (!outcome) {
        if (outcome.error().kind == Kind::Protocol) return std::unexpected(helper_text(HelperText::NeedsAdminUpdate));
        return std::unexpected(helper_text(HelperText::ServiceUnreachable));
    }
    if (std::holds_alternative<helper::responses::Updated>(*outcome)) return compute_helper_status(context);
    const auto* refusal = std::get_if<helper::responses::Error>(&*outcome);
    if (refusal && (refusal->code == helper::ErrorCode::Busy || refusal->code == helper::ErrorCode::RecoveryRequired)) {
        return std::unexpected(helper_text(HelperText::ServiceBusy));
    }
    if (refusal && refusal->code == helper::ErrorCode::UpdateRejected) {
        return std::unexpected(helper_text(HelperText::UpdateRejected));
    }
    // What is left is a refusal with another code or a reply of an unexpected type; both fall back
    // to the administrator's update.
    return std::unexpected(helper_text(HelperText::NeedsAdminUpdate));
}

}  // namespace

HelperCommandContext helper_command_context(const RuntimeAppState& state, HelperCommandSystem system) {
    // The lambda holds its own copy of state, so the context stays usable after the caller's
    // reference is gone.
    return HelperCommandContext{state.helper(), [state] { return state.helper_in_use(); }, std::move(system)};
}

HelperAvailability probe_helper_status(HelperControl& helper) {
    // With no connection open and the service stopped, the helper counts as Ready without a
    // request being sent. The open connections are asked about first, which spares the service
    // query when there are some.
    if (!helper.has_connections() && !helper.service_running()) return HelperAvailability::Ready;
    const auto reply = helper.request(helper::requests::Status{});
    // Any reply will do, even one that carries an error: it shows that both sides speak the same
    // protocol.
    if (reply) return HelperAvailability::Ready;
    if (reply.error().kind == helper::HelperClientError::Kind::Protocol) return HelperAvailability::Incompatible;
    return HelperAvailability::Unavailable;
}

bool ping_helper(HelperControl& helper) { return helper.request(helper::requests::Status{}).has_value(); }

HelperStatus compute_helper_status(const HelperCommandContext& context) {
    HelperStatus status;
    // The callback may be empty, and calling an empty std::function throws, hence the test before
    // the call.
    status.in_use = context.helper_in_use && context.helper_in_use();
    auto control = link_control(context);
    // Without a link the status keeps its defaults apart from in_use; that is no error here,
    // unlike in the commands below.
    if (!control) return status;
    if (!(*control)->service_installed()) {
        // Not installed splits in two: with the client's own copy on disk it can be installed,
        // without it there is nothing to install from.
        const bool shipped = context.system.files->kind(context.link->helper_exe) == helper::PathKind::File;
        status.availability = shipped ? HelperAvailability::NotInstalled : HelperAvailability::Unsupported;
        return status;
    }
    try {
        status.availability = probe_helper_status(**control);
    } catch (const std::exception&) {
        status.availability = HelperAvailability::Unavailable;
    }
    // The update check runs only for a Ready helper, so an Incompatible or Unavailable one is
    // shown as not updatable.
    status.updatable = status.availability == HelperAvailability::Ready && update_available(context);
    return status;
}

// Shared by install and uninstall. It refuses while the helper is in use, then closes the link's
// connections so that none stays open to a service about to be replaced or removed, and only then
// starts the elevated process and waits for its exit code.
std::expected<void, std::string> run_helper_command(const HelperCommandContext& context,
                                                    const std::vector<std::string>& arguments) {
    auto control = link_control(context);
    if (!control) return std::unexpected(control.error());
    if (context.helper_in_use && context.helper_in_use()) {
        return std::unexpected(helper_text(HelperText::DisconnectFirst));
    }
    (*control)->close_connections();
    std::expected<std::uint32_t, std::string> code;
    try {
        code = run_elevated_helper(context.system, context.link->helper_exe, (*control)->identity().brand, arguments);
    } catch (const std::exception&) {
        return std::unexpected(helper_text(HelperText::InstallerCrashed));
    }
    if (!code) return std::unexpected(code.error());
    // The process can run to its end and still fail, so any exit code but 0 becomes an error text
    // with the number in it.
    if (*code != 0) return std::unexpected(helper_exit_code_text(*code));
    return {};
}

std::expected<helper::Response, helper::HelperClientError> request_helper_self_update(
    HelperControl& helper, const std::function<void(std::chrono::milliseconds)>& sleep) {
    auto reply = helper.request(helper::requests::SelfUpdate{});
    // Closed whatever the reply was, and before the wait below, so the client holds no connection
    // to a service that is stopping. If the wait runs out, the reply is returned all the same.
    helper.close_connections();
    if (reply && std::holds_alternative<helper::responses::Updated>(*reply)) {
        // The service stops itself shortly after replacing its files.
        for (int check = 0; check < kStopChecks && helper.service_running(); ++check) sleep(kStopPause);
    }
    return reply;
}

std::expected<HelperStatus, std::string> helper_status(const HelperCommandContext& context) {
    return compute_helper_status(context);
}

std::expected<HelperStatus, std::string> helper_install(const HelperCommandContext& context) {
    auto control = link_control(context);
    if (!control) return std::unexpected(control.error());
    // The SID and the client's path are settled before anything runs elevated, so a missing one
    // ends the command without asking the user for administrator rights.
    const auto sid = (*control)->current_user_sid();
    if (!sid) return std::unexpected(helper_text(HelperText::UnknownUser));
    const auto client_exe = context.system.client_executable ? context.system.client_executable() : std::nullopt;
    if (!client_exe) return std::unexpected(helper_text(HelperText::ClientNotFound));
    const auto arguments =
        helper_install_arguments((*control)->identity().brand, *sid, context.link->core_dir, *client_exe);
    if (auto ran = run_helper_command(context, arguments); !ran) return std::unexpected(ran.error());
    // An exit code of 0 says only that the installer finished; the status is asked for anew to
    // show what the service now answers.
    return compute_helper_status(context);
}

std::expected<HelperStatus, std::string> helper_uninstall(const HelperCommandContext& context) {
    auto control = link_control(context);
    if (!control) return std::unexpected(control.error());
    const std::vector<std::string> arguments{"uninstall", "--brand", (*control)->identity().brand};
    if (auto ran = run_helper_command(context, arguments); !ran) return std::unexpected(ran.error());
    return compute_helper_status(context);
}

std::expected<HelperStatus, std::string> helper_self_update(const HelperCommandContext& context) {
    auto control = link_control(context);
    if (!control) return std::unexpected(control.error());
    // Tested before the request, because an update stops the service and would take a running TUN
    // down with it.
    if (context.helper_in_use && context.helper_in_use()) return std::unexpected(helper_text(HelperText::TunInUse));
    std::expected<helper::Response, helper::HelperClientError> outcome;
    try {
        outcome = request_helper_self_update(**control, context.system.sleep);
    } catch (const std::exception&) {
        // The exception may have come after the request was sent, so the text says no more than
        // that the update did not finish.
        return std::unexpected(helper_text(HelperText::UpdateIncomplete));
    }
    return self_update_result(context, outcome);
}

}  // namespace corvent::client_runtime
