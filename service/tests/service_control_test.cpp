/*
 * Checks how a numeric service control maps to a reply, which carries a stop request and a result
 * code.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ferrydock/service_control.hpp"

namespace ferrydock {
namespace {

struct ControlCase {
    const char* name;
    std::uint32_t control;
    bool stops;
    std::uint32_t result;
};

TEST(ControlReply, StopsForStopAndShutdownAndRefusesWhatItDoesNotHandle) {
    // The two fields are independent: control 4 gives result 0 without a stop, so a zero result
    // must not be read as a stop request. The unhandled controls give 120.
    const std::vector<ControlCase> cases = {
        {"stop", 1, true, 0},
        {"shutdown", 5, true, 0},
        {"preshutdown", 15, true, 0},
        {"interrogate", 4, false, 0},
        {"pause", 2, false, 120},
        {"continue", 3, false, 120},
        {"parameter change", 6, false, 120},
        {"a user-defined control", 128, false, 120},
        {"the last user-defined control", 255, false, 120},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ControlReply reply = control_reply(c.control);
        EXPECT_EQ(reply.request_stop, c.stops);
        EXPECT_EQ(reply.result, c.result);
    }
}

}  // namespace
}  // namespace ferrydock
