#include "corvent/helper/core_backend.hpp"
#include "worker_pool.hpp"

namespace corvent::helper {
namespace {

// Controller requests from all pipe workers share this many threads.
constexpr std::size_t kControllerWorkers = 2;

}  // namespace

std::expected<std::unique_ptr<CoreBackend>, PrepareError> CoreBackend::build(CoreBackendParts parts) {
    auto client = mihomo::ControllerClient::create(parts.profile.controller_port, parts.profile.controller_secret,
                                                   parts.controller_timeout);
    if (!client) return std::unexpected(PrepareError::controller_settings());
    auto pool = std::make_shared<WorkerPool>(kControllerWorkers);
    auto backend = std::make_unique<CoreBackend>(Passkey{}, std::move(parts), std::move(*client), std::move(pool));
    // A profile an earlier run left is never started from.
    backend->remove_runtime_profile();
    return backend;
}

}  // namespace corvent::helper
