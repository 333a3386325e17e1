/*
 * Turns one command-line word into one JSON answer. Pipe requests go through the shared client in
 * ClientContext and come back as the reply or as a clientError object, while the remaining words
 * are answered from local checks, the service's state or fixed values. Failures become answers
 * too, so a run can go on to its next word. The caller must write out the answer before
 * after_operation, because that is where a pause blocks.
 */
#include "client_operations.hpp"

#include <windows.h>

#include <chrono>
#include <thread>

#include "corvent/base/file_io.hpp"
#include "corvent/helper/payload_files.hpp"
#include "corvent/helper/request.hpp"
#include "corvent/helper/response.hpp"
#include "corvent/helper/shipped_helper.hpp"
#include "corvent/helper/win32_helper_endpoint.hpp"
#include "test_release_keys.hpp"

namespace ferrydock::testing {
namespace {

namespace helper = corvent::helper;
namespace requests = helper::requests;
using corvent::json::Json;

// Read limit for a profile file: 8 * 1024 * 1024 = 8388608 bytes.
constexpr std::uint64_t kProfileLimit = 8ull * 1024 * 1024;

Json object_with(const char* key, Json value) {
    Json out = Json::object();
    out[key] = std::move(value);
    return out;
}

Json send(ClientContext& context, const helper::Request& request) {
    const auto reply = context.client->request(request);
    if (!reply) return object_with("clientError", std::string(reply.error().name()));
    return helper::response_to_json(*reply);
}

// Going through u8string makes the path decode as UTF-8; a plain char string would be read in the
// Windows code page.
std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The profile is read here and its content is sent, so the service never gets the file's path.
Json start_tun(ClientContext& context, std::string_view file) {
    auto profile = corvent::files::read_file(utf8_path(file), kProfileLimit);
    if (!profile) return object_with("profileUnreadable", std::string(file));
    return send(context, requests::StartTun{std::move(*profile)});
}

// The route is wrapped as {"type":"controller","route":...} and goes through request_from_json, so
// a route must be valid JSON and also acceptable as a request. Either failure gives
// routeUnreadable with the original text.
Json controller(ClientContext& context, std::string_view route_json) {
    const auto route = corvent::json::parse_strict(route_json);
    if (!route) return object_with("routeUnreadable", std::string(route_json));
    Json request = Json::object();
    request["type"] = "controller";
    request["route"] = *route;
    auto parsed = helper::request_from_json(request);
    if (!parsed) return object_with("routeUnreadable", std::string(route_json));
    return send(context, *parsed);
}

std::filesystem::path shipped_helper(const ClientContext& context) {
    return context.own_folder / L"resources" / L"helper" / L"ferrydock.exe";
}

Json check_shipped(ClientContext& context) {
    auto checked = helper::check_shipped_helper(helper::system_payload_files(), shipped_helper(context),
                                                context.identity.brand, test_release_keys());
    if (!checked) return object_with("shippedRefused", checked.error().display());
    return object_with("shipped", checked->descriptor.serial);
}

// Polls every 100 ms for up to 30 s. A process id of 0 means stopped; a failed lookup counts as
// running, so an unknown state is not reported as a stop. The service is queried before the limit
// is checked, so the answer holds the latest result.
Json wait_stopped(const ClientContext& context) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const auto pid = helper::service_process_id(context.identity);
        const bool running = !pid || *pid != 0;
        if (!running || std::chrono::steady_clock::now() >= limit) return object_with("serviceRunning", running);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Reads one byte at a time so that whatever follows the newline stays in the pipe for a later
// pause. A closed input, a read error or a missing handle also ends the wait.
void wait_for_input_line() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char c = 0;
    DWORD read = 0;
    while (input != nullptr && input != INVALID_HANDLE_VALUE && ReadFile(input, &c, 1, &read, nullptr) && read == 1) {
        if (c == '\n') return;
    }
}

}  // namespace

// Words are matched exactly, apart from the two that carry a value after "=". The substr offsets
// are the prefix lengths: 10 for "start-tun=" and 11 for "controller=", so "start-tun=a.yaml"
// passes on "a.yaml".
Json run_operation(ClientContext& context, std::string_view operation) {
    if (operation == "status") return send(context, requests::Status{});
    if (operation == "stop") return send(context, requests::Stop{});
    if (operation == "endpoint") return send(context, requests::Endpoint{});
    if (operation == "recover") return send(context, requests::Recover{});
    if (operation == "self-update") return send(context, requests::SelfUpdate{});
    if (operation.starts_with("start-tun=")) return start_tun(context, operation.substr(10));
    if (operation.starts_with("controller=")) return controller(context, operation.substr(11));
    if (operation == "update-available") {
        return object_with("updateAvailable", helper::helper_update_available(helper::system_payload_files(),
                                                                              shipped_helper(context), context.identity,
                                                                              test_release_keys()));
    }
    if (operation == "check-shipped") return check_shipped(context);
    if (operation == "wait-stopped") return wait_stopped(context);
    if (operation == "close") {
        context.client->close_connections();
        return object_with("closed", true);
    }
    // Only the answer is made here; waiting now would hold back the line that tells the test the
    // pause was reached.
    if (operation == "pause") return object_with("paused", true);
    return object_with("unknownOperation", std::string(operation));
}

void after_operation(std::string_view operation) {
    if (operation == "pause") wait_for_input_line();
}

}  // namespace ferrydock::testing
