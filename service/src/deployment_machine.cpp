#include "ferrydock/deployment.hpp"

namespace ferrydock {

// The shipped program trusts the release keys built into it and sees the
// machine's network as it is.
std::span<const corvent::update::TrustedKey> trusted_release_keys() { return corvent::update::release_keys(); }

corvent::tun::NetworkObserver& tun_network_observer(const std::filesystem::path&) {
    return corvent::tun::system_network_observer();
}

}  // namespace ferrydock
