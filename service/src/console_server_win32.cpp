#include <windows.h>

#include <memory>
#include <thread>

#include "corvent/helper/pipe_server.hpp"
#include "corvent/helper/unavailable_backend.hpp"
#include "ferrydock/cli_texts.hpp"
#include "ferrydock/system_runner.hpp"

namespace ferrydock {
namespace {

// Reads standard input up to the first line break; its end, a read failure
// or no input at all count the same. Then requests the stop. The raw handle,
// not the C runtime's stream: the thread may still be blocked in its read
// when the program exits, and must hold no runtime lock then.
void wait_for_console_line(helper::StopSignal& stop) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char c = 0;
    DWORD read = 0;
    while (input != nullptr && input != INVALID_HANDLE_VALUE && ReadFile(input, &c, 1, &read, nullptr) && read == 1) {
        if (c == '\n') break;
    }
    stop.request();
}

}  // namespace

int run_console_server(const helper::HelperIdentity& identity, const helper::HelperConfig& config,
                       const ProgramLimits& limits, std::ostream& err) {
    // Shared with the console thread, which is left behind blocked in its
    // read when the idle rule ends the server.
    auto stop = std::make_shared<helper::StopSignal>();
    try {
        std::thread([stop] { wait_for_console_line(*stop); }).detach();
    } catch (const std::system_error& error) {
        err << texts::kServerStopped << error.what() << '\n';
        return 1;
    }
    helper::SharedBackend backend(std::make_unique<helper::UnavailableBackend>());
    helper::ServerSettings settings;
    settings.pipe_name = identity.pipe_name;
    settings.user_sid = config.user_sid();
    settings.client_exe = config.client_exe();
    settings.monitor.idle = limits.idle;
    settings.write_deadline = limits.write_deadline;
    const auto served = helper::serve(settings, *stop, backend, helper::system_server_seams());
    if (!served) {
        err << texts::kServerStopped << served.error().display() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace ferrydock
