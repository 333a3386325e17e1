#pragma once
// The back end of a server without a core (the console server): it answers
// every request and changes nothing.
#include "corvent/helper/backend.hpp"

namespace corvent::helper {

// State idle; starting and controller requests NotReady; stop and recover
// succeed doing nothing; no TUN, no endpoint; self-update Rejected.
class UnavailableBackend final : public Backend {
public:
    ServiceState state() override;
    std::expected<void, ErrorCode> start_tun(std::string_view profile_yaml) override;
    std::expected<void, ErrorCode> stop() override;
    std::expected<void, ErrorCode> recover() override;
    bool tun_active() override;
    std::optional<std::uint16_t> endpoint() override;
    std::expected<std::uint64_t, ErrorCode> self_update() override;
    std::expected<std::shared_ptr<ControllerHandle>, ErrorCode> controller() override;
};

}  // namespace corvent::helper
