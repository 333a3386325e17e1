#pragma once
// What the service's control handler does with each control the Service
// Control Manager sends.
#include <cstdint>

namespace ferrydock {

struct ControlReply {
    bool request_stop = false;
    std::uint32_t result = 0;  // NO_ERROR, or ERROR_CALL_NOT_IMPLEMENTED (120)
};

// Stop, shutdown and preshutdown request the stop; interrogate is answered;
// every other control is not implemented. The handler never waits and never
// reports a status itself.
ControlReply control_reply(std::uint32_t control);

}  // namespace ferrydock
