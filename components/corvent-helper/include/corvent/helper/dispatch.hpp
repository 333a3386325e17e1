#pragma once
// The answer of the service to one request of an open session.
#include "corvent/helper/backend.hpp"
#include "corvent/helper/request.hpp"
#include "corvent/helper/response.hpp"

namespace corvent::helper {

// Maps the request onto the back end, holding its mutex only for the back-end
// calls:
// - "startTun", "stop", "recover": the operation, then "state" with the state
//   after it; a refusal is "error" with its code.
// - "status": "state". "endpoint": the port, or "error" "not_ready".
// - "selfUpdate": only while idle; "recovery_required" while that is the
//   state, "busy" while starting or connected.
// - "controller": a route `route_request` refuses is "rejected" without
//   touching the back end; without TUN "not_ready"; otherwise the handle's
//   request runs outside the mutex and its HTTP answer, any status, is
//   "controller" (a body that is not UTF-8 is "internal").
// - "hello" here is a second one: "rejected".
Response dispatch_request(SharedBackend& backend, const Request& request);

}  // namespace corvent::helper
