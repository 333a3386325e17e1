#pragma once
// What an executable of the program is built to trust and to observe, fixed
// when it is linked: the shipped program and the test build each link their
// own definitions, as they do `deployment_limits`. No run-time switch chooses.
#include <filesystem>
#include <span>

#include "corvent/update/signed_payload.hpp"

#ifdef _WIN32
#include "corvent/tun/tun_platform.hpp"
#endif

namespace ferrydock {

// The keys a signed descriptor must verify under, for installation and for
// the self-update.
std::span<const corvent::update::TrustedKey> trusted_release_keys();

#ifdef _WIN32
// The network the back end's TUN sessions observe; `data_dir` is the
// service's data folder, whose run folder is the core's work folder.
corvent::tun::NetworkObserver& tun_network_observer(const std::filesystem::path& data_dir);
#endif

}  // namespace ferrydock
