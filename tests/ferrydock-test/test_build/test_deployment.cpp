#include "ferrydock/deployment.hpp"
#include "simulated_adapter.hpp"
#include "test_release_keys.hpp"

namespace ferrydock {

// The test build trusts the stand-in material's release key only and sees a
// TUN adapter while a stand-in core announces one.
std::span<const corvent::update::TrustedKey> trusted_release_keys() { return testing::test_release_keys(); }

corvent::tun::NetworkObserver& tun_network_observer(const std::filesystem::path& data_dir) {
    return testing::simulated_adapter_network(data_dir);
}

}  // namespace ferrydock
