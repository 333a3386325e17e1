#pragma once
// The pipe check a test names the serving process with: the test's own
// process for a scripted server in it, or one that serves no pipe.
#include <cstdint>

#include "corvent/helper/helper_endpoint.hpp"

namespace corvent::helper::testing {

class FixedServerProcess final : public PipeServerCheck {
public:
    explicit FixedServerProcess(std::uint32_t process_id) : process_id_(process_id) {}
    bool is_service(std::uint32_t server_process_id) override { return server_process_id == process_id_; }

private:
    std::uint32_t process_id_;
};

}  // namespace corvent::helper::testing
