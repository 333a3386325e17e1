#include "ferrydock/backend_factory.hpp"

#include "corvent/helper/unavailable_backend.hpp"

namespace ferrydock {

std::expected<std::unique_ptr<corvent::helper::Backend>, std::string> make_service_backend(
    const corvent::helper::HelperIdentity&, const corvent::helper::HelperConfig&) {
    return std::make_unique<corvent::helper::UnavailableBackend>();
}

}  // namespace ferrydock
