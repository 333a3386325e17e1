#pragma once
// The test client's operations: each named by one command-line word and
// answered by one compact JSON line.
//
//   status, stop, endpoint, recover, self-update   the pipe request of that name
//   start-tun=<file>                               "startTun" with the profile in the file
//   controller=<route>                             "controller" with the route, as pipe JSON
//       a request's line is the reply as the pipe carries it, or
//       {"clientError":"<Unavailable|Timeout|Protocol>"}
//   update-available   {"updateAvailable":<bool>}: the client's copy of the service is newer
//   check-shipped      {"shipped":<serial>} or {"shippedRefused":"<why>"}: the pinned check
//                      of the client's copy of the service and its descriptor
//   wait-stopped       {"serviceRunning":<bool>} once the service stopped, or after 30 s
//   close              {"closed":true} after the client's pooled connections are closed
//   pause              {"paused":true}, then waits for a line on standard input
// Anything else: {"unknownOperation":"<word>"}.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"
#include "corvent/helper/client.hpp"
#include "corvent/helper/identity.hpp"

namespace ferrydock::testing {

struct ClientContext {
    corvent::helper::HelperIdentity identity;
    std::filesystem::path own_folder;  // the client's folder, with "resources" in it
    std::shared_ptr<corvent::helper::HelperClient> client;
};

corvent::json::Json run_operation(ClientContext& context, std::string_view operation);
// Once the operation's line is out: "pause" waits for its line of input here.
void after_operation(std::string_view operation);

}  // namespace ferrydock::testing
