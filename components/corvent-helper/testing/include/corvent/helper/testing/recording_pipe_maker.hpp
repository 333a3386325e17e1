#pragma once
// Pipe instances made by the system while a test watches: what the server
// asked for (Wine enforces neither the DACL nor the first-instance flag, so
// the test reads them here), and a maker that can fail a chosen creation or
// play a client that opens a new instance and leaves at once. Windows only.
#ifdef _WIN32
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "corvent/helper/pipe_instances.hpp"

namespace corvent::helper::testing {

class RecordingPipeMaker final : public PipeInstanceMaker {
public:
    struct Made {
        DWORD open_mode = 0;
        DWORD pipe_mode = 0;
        DWORD max_instances = 0;
        DWORD out_buffer = 0;
        DWORD in_buffer = 0;
        bool inheritable = true;
        std::string security_text;  // the descriptor given, as SDDL (DACL part)
    };

    // The creation with this index (from 0) fails with `fail_code`.
    std::optional<std::size_t> fail_at;
    DWORD fail_code = ERROR_ACCESS_DENIED;
    // After each creation a client opens the new instance and closes it again,
    // before the server has waited for anybody.
    bool abandoning_client = false;

    std::vector<Made> made;

    std::expected<win32::UniqueHandle, OsError> create(const Call& call) override;
};

}  // namespace corvent::helper::testing
#endif
