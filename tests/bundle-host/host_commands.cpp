/*
 * Turns JSON lines into calls on the bundle manager and their results back into JSON.
 * bundle_commands builds a map from command name to a function bound to one context, and run_line
 * parses a line, finds the function and wraps its value or error. The shell's events go out
 * through a LineWriter apart from these answers. The context must outlive the map, since the
 * functions hold references into it.
 */
#include <span>

#include "corvent/base/crypto.hpp"
#include "corvent/bundle/bundle_commands.hpp"
#include "corvent/bundle/package_extract.hpp"
#include "host.hpp"

namespace corvent::bundle_host {
namespace {

using json::Json;
using Result = std::expected<Json, std::string>;

// The status arrives as JSON text and is parsed again so that it nests as an object in the answer
// instead of as a quoted string. Text that does not parse becomes a default Json value.
Json status_value(const bundle::BundleStatus& status) {
    return json::parse_strict(status.to_json()).value_or(Json());
}

Json outcome_value(const std::optional<std::string>& outcome) { return outcome ? Json(*outcome) : Json(); }

// Answers with the SHA-256 of the bytes in place of the bytes, so the line stays short whatever
// the asset's size. An asset that is not found is still a successful command: "source" is "none"
// and the hash is null.
Result asset(const bundle::BundleManager& manager, const Json& args) {
    const auto path = json::get_string(args, "path");
    if (!path) return std::unexpected(path.error().message);
    const auto answer = manager.asset(*path);
    switch (answer.kind) {
        case bundle::AssetAnswer::Kind::Found:
            return Json{{"source", "bundle"}, {"sha256", crypto::to_hex(crypto::sha256(answer.bytes))}};
        case bundle::AssetAnswer::Kind::UseEmbedded: return Json{{"source", "embedded"}, {"sha256", nullptr}};
        case bundle::AssetAnswer::Kind::NotFound: break;
    }
    return Json{{"source", "none"}, {"sha256", nullptr}};
}

Result extract(bundle::BundleFiles& files, const Json& args) {
    const auto archive = json::get_string(args, "archive");
    const auto destination = json::get_string(args, "dest");
    if (!archive || !destination) return std::unexpected(std::string("\"archive\" and \"dest\" are wanted"));
    const auto done = bundle::extract_bundle_zip(files, std::filesystem::path(*archive),
                                                 std::filesystem::path(*destination));
    if (!done) return std::unexpected(std::string(bundle::to_string(done.error())));
    return Json();
}

// The test is for presence, not for truth: {"rendered": false, "visible": true} is passed on,
// while leaving either flag out is an error.
Result heartbeat(bundle::BundleManager& manager, const Json& args) {
    const auto rendered = json::get_bool(args, "rendered");
    const auto visible = json::get_bool(args, "visible");
    if (!rendered || !visible) return std::unexpected(std::string("\"rendered\" and \"visible\" are wanted"));
    bundle::bundle_heartbeat(manager, *rendered, *visible);
    return Json();
}

}  // namespace

void PrintingShell::emit(std::string_view event, std::string_view payload_json) {
    // A payload that is strict JSON is nested as it is, so {"a":1} stays an object; other text,
    // such as a bare word, is kept as a JSON string and the event is not lost.
    out_.write(Json{{"event", event}, {"payload", json::parse_strict(payload_json).value_or(Json(std::string(payload_json)))}});
}

void PrintingShell::reload_main_webview() { out_.write(Json{{"event", "reload"}, {"payload", nullptr}}); }

void PrintingShell::exit_application() { out_.write(Json{{"event", "exit"}, {"payload", nullptr}}); }

HostCommands bundle_commands(bundle::RemoteContext& context) {
    // The lambdas that capture this reference bind to the manager itself, not to the local name,
    // so they stay valid after this function returns.
    auto& manager = context.manager;
    HostCommands commands;
    commands["bundle_ready"] = [&manager](const Json&) -> Result { return status_value(bundle::bundle_ready(manager)); };
    commands["bundle_heartbeat"] = [&manager](const Json& args) { return heartbeat(manager, args); };
    commands["bundle_status"] = [&manager](const Json&) -> Result {
        return status_value(bundle::bundle_status(manager));
    };
    commands["restore-ui"] = [&context](const Json&) -> Result {
        // The status is read after the return to the embedded UI, so the answer shows the state
        // that step left behind.
        bundle::restore_ui(context.manager, context.shell);
        return status_value(context.manager.status());
    };
    commands["asset"] = [&manager](const Json& args) { return asset(manager, args); };
    commands["extract"] = [&manager](const Json& args) { return extract(manager.files(), args); };
    commands["sync"] = [&context](const Json&) -> Result {
        // Revocation runs before release, and the release step runs whatever the first one gave.
        // Both outcomes are reported, an absent one as a default Json value.
        const auto revocation = bundle::sync_revocation(context);
        const auto release = bundle::sync_release(context);
        return Json{{"revocation", outcome_value(revocation)}, {"release", outcome_value(release)}};
    };
    return commands;
}

Json run_line(const HostCommands& commands, std::string_view line) {
    auto parsed = json::parse_strict(line);
    // Valid JSON of another kind, such as [1], is refused here too, because the member look-ups
    // below need an object.
    if (!parsed || !parsed->is_object()) return Json{{"ok", false}, {"error", "not a JSON object line"}};
    const auto name = json::get_string(*parsed, "cmd");
    if (!name) return Json{{"ok", false}, {"error", name.error().message}};
    const auto command = commands.find(*name);
    if (command == commands.end()) return Json{{"ok", false}, {"error", "unknown command " + *name}};
    const Json* args = json::find_member(*parsed, "args");
    static const Json no_args = Json::object();
    // Missing or non-object "args" count as an empty object, so a command reports its own missing
    // fields: {"cmd": "asset", "args": 5} fails over "path".
    auto result = command->second(args && args->is_object() ? *args : no_args);
    if (!result) return Json{{"ok", false}, {"error", result.error()}};
    return Json{{"ok", true}, {"value", *std::move(result)}};
}

std::expected<HostOptions, std::string> parse_host_options(int argc, char** argv) {
    HostOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that needs a value but stands last falls through to the final branch: "--root"
        // alone gives "unknown or incomplete argument --root".
        const bool has_value = i + 1 < argc;
        if (arg == "--root" && has_value) {
            options.root = argv[++i];
        } else if (arg == "--install" && has_value) {
            options.install = std::filesystem::path(argv[++i]);
        } else if (arg == "--remote") {
            options.remote = true;
        } else if (arg == "--background") {
            options.background = true;
        } else {
            return std::unexpected("unknown or incomplete argument " + std::string(arg));
        }
    }
    // This also catches a swallowed option: "--root --remote" takes "--remote" as the folder,
    // which is not absolute.
    if (options.root.empty() || !options.root.is_absolute()) return std::unexpected(std::string("--root DIR (absolute) is wanted"));
    return options;
}

}  // namespace corvent::bundle_host
