#include "ferrydock/service_control.hpp"

namespace ferrydock {
namespace {

// The Win32 values, so the table is the same on every build.
constexpr std::uint32_t kControlStop = 1;
constexpr std::uint32_t kControlInterrogate = 4;
constexpr std::uint32_t kControlShutdown = 5;
constexpr std::uint32_t kControlPreshutdown = 15;
constexpr std::uint32_t kNoError = 0;
constexpr std::uint32_t kCallNotImplemented = 120;

}  // namespace

ControlReply control_reply(std::uint32_t control) {
    switch (control) {
        case kControlStop:
        case kControlShutdown:
        case kControlPreshutdown: return {true, kNoError};
        case kControlInterrogate: return {false, kNoError};
        default: return {false, kCallNotImplemented};
    }
}

}  // namespace ferrydock
