/*
 * Reads the host's command line into HostOptions, builds the map from command name to handler for
 * the account, subscription and source commands, and answers one JSON line at a time from such a
 * map. The handlers are thin lambdas: they pick the request out of the arguments and pass it to a
 * login function together with the shared state. They hold the state, the progress sink and the
 * disconnect by reference, so those objects must outlive the map. run_line depends on nothing but
 * the map it is given, so entries added later are reached the same way.
 */
#include <string_view>

#include "corvent/auth/core_types.hpp"
#include "corvent/login/source_commands.hpp"
#include "corvent/login/subscription_commands.hpp"
#include "corvent/runtime/monotonic_clock.hpp"
#include "host.hpp"

namespace corvent::signin_host {
namespace {

// Moves index onto the value it returns, so the caller's own ++i then lands on the next option
// name: with argc 3 and index 1 it gives argv[2] and leaves index at 2. When nothing follows,
// index stays put. The text is not examined, so whatever comes next counts as the value.
std::optional<std::string> value_of(int argc, char** argv, int& index) {
    if (index + 1 >= argc) return std::nullopt;
    return std::string(argv[++index]);
}

// The result goes on to the login functions unchecked, so a missing "request" is theirs to answer.
const json::Json* request_of(const json::Json& args) { return json::find_member(args, "request"); }

// Subscription links and the sources the user switches between.
void add_subscription_commands(std::map<std::string, HostCommand, std::less<>>& commands, login::AppState& state,
                               const std::shared_ptr<runtime::MonotonicClock>& clock) {
    // The clock is captured as a copy of the shared_ptr and lives as long as the map entry, while
    // the state is only borrowed.
    commands["subscription_import"] = [&state, clock](const json::Json& args) {
        return login::subscription_import(state, request_of(args), clock);
    };
    commands["subscription_refresh"] = [&state, clock](const json::Json& args) {
        return login::subscription_refresh(state, request_of(args), clock);
    };
    commands["source_list"] = [&state](const json::Json&) { return login::source_list(state); };
    commands["source_refresh"] = [&state, clock](const json::Json& args) {
        return login::source_refresh(state, request_of(args), clock);
    };
    commands["source_switch"] = [&state, clock](const json::Json& args) {
        return login::source_switch(state, request_of(args), clock);
    };
    commands["source_add"] = [&state, clock](const json::Json& args) {
        return login::source_add(state, request_of(args), clock);
    };
    commands["source_remove"] = [&state](const json::Json& args) {
        return login::source_remove(state, request_of(args));
    };
    commands["source_rename"] = [&state](const json::Json& args) {
        return login::source_rename(state, request_of(args));
    };
}

}  // namespace

// A repeated option keeps its last value. The value is fetched before the name is recognised, so a
// lone "--foo" is reported as needing a value, and "--foo x" as an unknown option.
std::expected<HostOptions, std::string> parse_host_options(int argc, char** argv) {
    HostOptions options;
    std::optional<std::filesystem::path> core_exe;
    std::optional<std::filesystem::path> core_work;
    std::optional<std::filesystem::path> resources;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        auto value = value_of(argc, argv, i);
        if (!value) return std::unexpected(std::string(name) + " needs a value");
        if (name == "--data") {
            options.data_folder = *value;
        } else if (name == "--core-exe") {
            core_exe = *value;
        } else if (name == "--core-work") {
            core_work = *value;
        } else if (name == "--resources") {
            resources = *value;
        } else if (name == "--url-record") {
            options.url_record = *value;
        } else {
            return std::unexpected("unknown option " + std::string(name));
        }
    }
    // Catches an empty value for --data as well as a missing one.
    if (options.data_folder.empty()) return std::unexpected("--data is required");
    // True when exactly one of the two was given; with neither, core_check stays empty and main
    // sets no core check.
    if (core_exe.has_value() != core_work.has_value()) return std::unexpected("--core-exe and --core-work go together");
    if (core_exe) options.core_check = login::CoreCheck{*core_exe, *core_work};
    options.resource_folder = resources ? *resources : auth::executable_folder();
    return options;
}

std::map<std::string, HostCommand, std::less<>> account_commands(login::AppState& state,
                                                                 login::LoginProgressSink& progress,
                                                                 login::SessionDisconnect& disconnect) {
    using login::AccountCommandResult;
    // One clock is shared by the handlers that need one.
    const auto clock = runtime::steady_clock_source();
    std::map<std::string, HostCommand, std::less<>> commands;
    commands["login_start"] = [&state, &progress, clock](const json::Json& args) {
        return login::login_start(state, request_of(args), progress, clock);
    };
    // Unlike its neighbours, this passes the whole argument object rather than its "request"
    // member, so the pointer is never null.
    commands["login_cancel"] = [&state](const json::Json& args) { return login::login_cancel(state, &args); };
    commands["account_guest_config"] = [&state, clock](const json::Json&) {
        return login::account_guest_config(state, clock);
    };
    commands["account_send_email_verify"] = [&state, clock](const json::Json& args) {
        return login::account_send_email_verify(state, request_of(args), clock);
    };
    commands["account_register"] = [&state, &progress, clock](const json::Json& args) {
        return login::account_register(state, request_of(args), progress, clock);
    };
    commands["account_forget_password"] = [&state, clock](const json::Json& args) {
        return login::account_forget_password(state, request_of(args), clock);
    };
    commands["account_logout"] = [&state, &disconnect](const json::Json&) {
        return login::account_logout(state, disconnect);
    };
    commands["session_snapshot"] = [&state](const json::Json&) { return login::session_snapshot(state); };
    commands["profile_snapshot"] = [&state](const json::Json&) { return login::profile_snapshot(state); };
    add_subscription_commands(commands, state, clock);
    return commands;
}

// Until the command name is known, an error reply carries no "cmd"; from then on the name is
// echoed, so the sender can match the answer to its line.
json::Json run_line(const std::map<std::string, HostCommand, std::less<>>& commands, std::string_view line) {
    auto parsed = json::parse_strict(line);
    if (!parsed || !parsed->is_object()) return json::Json{{"error", "not a JSON object line"}};
    auto name = json::get_string(*parsed, "cmd");
    if (!name) return json::Json{{"error", name.error().message}};
    const auto command = commands.find(*name);
    if (command == commands.end()) return json::Json{{"cmd", *name}, {"error", "unknown command"}};
    const json::Json* args = json::find_member(*parsed, "args");
    // Static, so both branches of the choice below are existing objects and the handler gets a
    // reference without a copy. Missing arguments, or ones of another type such as "args": 5,
    // arrive as an empty object.
    static const json::Json no_args = json::Json::object();
    auto result = command->second(args && args->is_object() ? *args : no_args);
    if (!result) return json::Json{{"cmd", *name}, {"error", result.error()}};
    return json::Json{{"cmd", *name}, {"result", *std::move(result)}};
}

}  // namespace corvent::signin_host
