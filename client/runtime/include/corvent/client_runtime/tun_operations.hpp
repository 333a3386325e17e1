#pragma once
// The TUN session operations the client's own process runs, as one seam:
// the engine's TUN session library on the real machine, a double in tests.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "corvent/runtime/tun_failure.hpp"

namespace corvent::client_runtime {

class TunOperations {
public:
    using Result = std::expected<void, runtime::TunFailure>;
    virtual ~TunOperations() = default;

    // Once at start-up: a journal an earlier run left behind.
    virtual Result reconcile() = 0;
    virtual Result prepare() = 0;
    virtual Result preflight() = 0;
    virtual Result verify() = 0;
    virtual Result restore() = 0;
};

// Builds the session on its journal file ("tun-journal.json" in the work
// folder).
using TunOperationsFactory = std::function<std::shared_ptr<TunOperations>(const std::filesystem::path& journal)>;

#ifdef _WIN32
// The TUN session library over the real network, with a readiness wait of
// 8 s and a restore wait of 3 s.
TunOperationsFactory windows_tun_operations();
#endif

}  // namespace corvent::client_runtime
