#pragma once
// Process identities from the Windows process table. Windows only.
#ifdef _WIN32
#include "corvent/winproxy/process_identity.hpp"

namespace corvent::winproxy {

class Win32ProcessInspector final : public ProcessInspector {
public:
    BackendResult<ProcessIdentity> current() override;
    ProcessLookup lookup(std::uint32_t pid) override;
};

}  // namespace corvent::winproxy
#endif
