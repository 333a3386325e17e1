#pragma once
// A runtime over the scripted platform and the fake clock, with a recorder
// of every published event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "corvent/runtime/connection_runtime.hpp"
#include "corvent/runtime/testing/fake_clock.hpp"
#include "corvent/runtime/testing/fake_platform.hpp"

namespace corvent::runtime {

class EngineTest : public ::testing::Test {
protected:
    std::shared_ptr<testing::FakePlatform> platform = std::make_shared<testing::FakePlatform>();
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    std::shared_ptr<ConnectionRuntime> runtime = ConnectionRuntime::create(platform, std::nullopt, clock);
    testing::EventRecorder recorder{*runtime};

    void recreate_with_recovery(std::string text) {
        runtime = ConnectionRuntime::create(platform, std::move(text), clock);
        recorder = testing::EventRecorder{*runtime};
    }

    // A request of the next generation, as the client builds it.
    ConnectionRequest request(ConnectionMode mode) {
        ConnectionRequest r;
        r.profile_label = "Halvera";
        r.endpoint = winproxy::ProxyEndpoint::loopback(7899);
        r.node = "HK 01";
        r.profile = std::make_shared<const std::string>("mixed-port: 7899\n");
        r.generation = runtime->next_generation();
        r.mode = mode;
        return r;
    }

    // Connects successfully and forgets what that published and called.
    void connected(ConnectionMode mode) {
        ASSERT_TRUE(runtime->connect(request(mode)));
        ASSERT_EQ(runtime->snapshot().phase, RuntimePhase::connected(mode));
        recorder.clear();
        platform->clear_calls();
    }
};

}  // namespace corvent::runtime
