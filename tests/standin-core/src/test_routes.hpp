#pragma once
// The controller routes under "/x-standin/" that only tests use: the
// stand-in's own state, node and group behaviour, the request log, stalls
// and exits.
#include "controller_http.hpp"
#include "runtime.hpp"

namespace standin {

// Sets `exit_after` when the process is to end once the answer is out.
Response test_route(Runtime& runtime, const Request& request, bool& exit_after);

}  // namespace standin
