#pragma once
// The stand-in core's announcement of the TUN adapter a real core brings up:
// a stand-in whose profile enables TUN writes this file, holding its process
// id in decimal, into its work folder. It creates no adapter; a test build
// that simulates one reads the file (tests/ferrydock-test).
#include <string_view>

namespace standin {

inline constexpr std::string_view kTunMarkerFile = "standin-tun-adapter.pid";

}  // namespace standin
