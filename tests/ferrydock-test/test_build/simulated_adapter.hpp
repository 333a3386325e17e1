#pragma once
// The network the test build's TUN sessions observe. Wine has no Wintun
// driver, so no adapter ever appears when a core enables TUN; the test build
// adds one to the machine's real snapshot while the stand-in core that
// announced it (its marker in the run folder) is still running from the
// service's folder, and drops it as soon as that core has ended.
#include <filesystem>

#include "corvent/tun/tun_platform.hpp"

namespace ferrydock::testing {

corvent::tun::NetworkObserver& simulated_adapter_network(const std::filesystem::path& data_dir);

}  // namespace ferrydock::testing
