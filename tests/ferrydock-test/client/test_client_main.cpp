// The test client: "client.exe --brand <brand> <operation>...", run from a
// client layout, so that the service admits it as its configured client.
// One JSON line per operation on standard output (client_operations.hpp).
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "client_operations.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/base/win32_handle.hpp"
#include "corvent/helper/client_identity.hpp"
#include "corvent/helper/win32_helper_endpoint.hpp"

namespace {

namespace helper = corvent::helper;
using namespace std::chrono_literals;

// Takes the arguments from the wide command line, so characters outside the ANSI code page survive
// the conversion to UTF-8. The program name is skipped; if splitting fails the list is empty and
// main prints its usage.
std::vector<std::string> arguments() {
    int count = 0;
    corvent::win32::UniqueLocalMemory owner(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> out;
    if (!owner) return out;
    const auto* list = static_cast<wchar_t**>(owner.get());
    for (int i = 1; i < count; ++i) out.push_back(corvent::utf::from_wide(list[i]));
    return out;
}

}  // namespace

// Exit code 2 means the setup failed before any operation ran. Code 0 doesn't mean that the
// operations succeeded; their results are only in the printed lines.
int main() {
    // In text mode each newline would become "\r\n" and break tests that compare the output
    // exactly.
    _setmode(_fileno(stdout), _O_BINARY);
    const auto args = arguments();
    if (args.size() < 2 || args[0] != "--brand") {
        std::cerr << "usage: client --brand <brand> <operation>...\n";
        return 2;
    }
    const auto program_data = helper::program_data_dir();
    if (!program_data) {
        std::cerr << "no ProgramData folder\n";
        return 2;
    }
    const auto identity = helper::HelperIdentity::from_brand(args[1], *program_data);
    const auto image = helper::process_image_path(GetCurrentProcessId());
    if (!identity || !image) {
        std::cerr << "no identity or no image path\n";
        return 2;
    }
    const auto endpoint = helper::system_helper_endpoint(*identity, helper::service_process_check(*identity));
    // One client serves all operations of the run, and its own image's folder is where the shipped
    // service is looked up.
    ferrydock::testing::ClientContext context{
        *identity, image->parent_path(),
        helper::HelperClient::create(endpoint, helper::HelperDeadlines{20'000ms, 20'000ms, 20'000ms, 60'000ms}, true)};
    for (std::size_t i = 2; i < args.size(); ++i) {
        const auto line = corvent::json::dump_compact(ferrydock::testing::run_operation(context, args[i]));
        // An answer that can't be serialized still yields a line, so lines and operations stay
        // matched.
        std::cout << (line ? *line : std::string("{}")) << '\n';
        // Output to a pipe is buffered, so without the flush a test waiting for the "paused" line
        // would not see it while this process blocks on its input.
        std::cout.flush();
        ferrydock::testing::after_operation(args[i]);
    }
    context.client->close_connections();
    return 0;
}
