#pragma once
// The TUN session as a script for tests (the real one needs the Windows
// network stack and elevation): each operation is logged and answers from
// its own script, success by default.
#include <string>
#include <vector>

#include "corvent/client_runtime/tun_operations.hpp"
#include "corvent/runtime/testing/scripted_calls.hpp"

namespace corvent::client_runtime::testing {

class FakeTun final : public TunOperations {
public:
    runtime::testing::Script<Result> reconcile_results{Result{}};
    runtime::testing::Script<Result> prepare_results{Result{}};
    runtime::testing::Script<Result> preflight_results{Result{}};
    runtime::testing::Script<Result> verify_results{Result{}};
    runtime::testing::Script<Result> restore_results{Result{}};

    // "reconcile", "prepare", "preflight", "verify", "restore".
    std::vector<std::string> calls() const { return log_.calls(); }
    void clear_calls() { log_.clear(); }

    Result reconcile() override { return call("reconcile", reconcile_results); }
    Result prepare() override { return call("prepare", prepare_results); }
    Result preflight() override { return call("preflight", preflight_results); }
    Result verify() override { return call("verify", verify_results); }
    Result restore() override { return call("restore", restore_results); }

private:
    Result call(const char* operation, runtime::testing::Script<Result>& script) {
        log_.enter(operation);
        return script.next();
    }

    runtime::testing::OperationLog log_;
};

}  // namespace corvent::client_runtime::testing
