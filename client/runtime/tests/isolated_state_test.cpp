// Building an isolated connection state: ports the system assigns, the work
// folder, the staged geodata, and nothing on the machine touched.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime_test_support.hpp"

namespace corvent::client_runtime {
namespace {

using corvent::testing::read_text;
using corvent::testing::write_text;

// Starts a RuntimeAppState with isolation switched on, inside a temporary folder and over the
// fakes in `seams`, then reads back what the start did. A test puts its files or fakes in place
// before create(), since that one call prepares the folder, picks the ports and loads the saved
// choices. The later tests follow ownership: copies are handles to one shared state, and when the
// last one goes its tasks have to be over as well.
class IsolatedStateCreationTest : public ::testing::Test {
protected:
    std::expected<RuntimeAppState, std::string> create(const std::filesystem::path& core = core_fixture_dir()) {
        return RuntimeAppState::create(core, work, true, seams.seams());
    }

    corvent::testing::TempDir dir;
    // `dir` has to stay declared above `work`: members are initialised in declaration order, and
    // this initialiser reads it.
    std::filesystem::path work = dir / "runtime";
    TestSeams seams;
};

TEST_F(IsolatedStateCreationTest, UsesAssignedPortsAndLeavesTheMachineAlone) {
    // A helper is on offer before the start, so the missing helper() and the empty call lists
    // below show that isolation leaves it alone, not that there was none to use.
    seams.helper = std::make_shared<testing::FakeHelper>();
    auto state = create();
    ASSERT_TRUE(state) << state.error();
    EXPECT_NE(state->mixed_port(), 0);
    EXPECT_NE(state->controller_port(), 0);
    EXPECT_NE(state->mixed_port(), state->controller_port());
    EXPECT_EQ(state->environment().to_json(),
              json::Json::parse(R"({"isolatedValidation":true,"mixedPort":)" + std::to_string(state->mixed_port()) +
                                R"(,"preferredPort":7899,"controllerPort":)" +
                                std::to_string(state->controller_port()) + R"(,"elevated":false})"));
    EXPECT_FALSE(state->helper());
    EXPECT_TRUE(seams.machine->registry.calls().empty());
    EXPECT_TRUE(seams.tun->calls().empty());
    EXPECT_TRUE(seams.helper->calls().empty());
    EXPECT_EQ(state->engine().snapshot(), runtime::RuntimeEvent::placeholder());
    EXPECT_EQ(state->controller_secret().size(), 36u);
    EXPECT_EQ(state->probe_dir(), work / "probe");
    for (const char* name : {"GEOIP.metadb", "GEOSITE.dat", "ASN.mmdb"}) {
        EXPECT_EQ(read_text(work / name), read_text(core_fixture_dir() / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(work / "proxy-port.json"));
}

TEST_F(IsolatedStateCreationTest, ThePortSettingIsRefused) {
    auto state = create();
    ASSERT_TRUE(state) << state.error();
    // 1023 is below the lowest port the setting accepts and 20000 is well inside the range. Both
    // get the same text, so isolation is what refuses them, not the range.
    for (const std::uint16_t port : {std::uint16_t{1023}, std::uint16_t{20000}}) {
        EXPECT_EQ(state->set_proxy_port(port).error(), "隔离验证不修改端口设置。") << port;
    }
    EXPECT_EQ(state->preferred_port(), 7899);
    EXPECT_FALSE(std::filesystem::exists(work / "proxy-port.json"));
}

TEST_F(IsolatedStateCreationTest, SavedChoicesLoadFromTheWorkFolder) {
    std::filesystem::create_directories(work);
    write_text(work / "selections.json", R"({"Proxy":"hk-1"})");
    // The file is a bare JSON string, quotes included, not an object like the selections file.
    write_text(work / "route-mode.json", R"("global")");
    auto state = create();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->selections().get("Proxy"), "hk-1");
    EXPECT_EQ(state->route_mode().get(), RouteMode::Global);
}

TEST_F(IsolatedStateCreationTest, FailuresEndTheStartWithTheirText) {
    // A regular file stands where a parent folder is needed, so the work folder cannot be created.
    write_text(dir / "a-file", "in the way");
    auto blocked = RuntimeAppState::create(core_fixture_dir(), dir / "a-file" / "runtime", true, seams.seams());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "failed to prepare Mihomo data directory");

    // The core folder exists but is empty. All three geodata files are missing, and the error
    // names GEOIP.metadb.
    const auto bare_core = dir / "bare-core";
    std::filesystem::create_directories(bare_core);
    auto missing = create(bare_core);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "bundled Mihomo resource is missing: " + (bare_core / "GEOIP.metadb").string());
}

TEST_F(IsolatedStateCreationTest, ClonesShareOneState) {
    auto state = create();
    ASSERT_TRUE(state) << state.error();
    RuntimeAppState clone = *state;
    clone.set_exit_authorised();
    clone.set_desired_mode(runtime::ConnectionMode::LocalProxy);
    EXPECT_TRUE(state->exit_authorised());
    EXPECT_EQ(state->desired_mode(), runtime::ConnectionMode::LocalProxy);
    EXPECT_EQ(&clone.engine(), &state->engine());
}

TEST_F(IsolatedStateCreationTest, SupervisionEndsWithTheState) {
    // A weak pointer watches the shared state without keeping it alive. It is checked straight
    // after the scope, with no waiting, so a supervision task still holding the state would fail
    // the test.
    std::weak_ptr<RuntimeAppState::Shared> weak;
    {
        auto state = create();
        ASSERT_TRUE(state) << state.error();
        state->spawn_supervision();
        weak = state->shared();
    }
    // The state, its engine and its supervision task are gone together.
    EXPECT_TRUE(weak.expired());
}

// A task that has locked its handle when the owner goes: the owner still
// stops it and waits for it, so nothing runs on once the owner is gone.
TEST_F(IsolatedStateCreationTest, TheOwnerGoingJoinsATaskHoldingTheStateForTheMoment) {
    // Both flags live outside the scope because the task refers to them until the state has gone.
    std::atomic<bool> holding{false};
    std::atomic<bool> finished{false};
    {
        auto state = create();
        ASSERT_TRUE(state) << state.error();
        // The task captures a weak handle and locks it before it raises `holding`, so the wait
        // below lets the scope end only while the task has a strong hold on the state.
        state->spawn_task([weak = WeakRuntimeAppState(*state), &holding, &finished](std::stop_token stop) {
            auto held = weak.lock();
            holding = true;
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            finished = true;
        });
        while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace corvent::client_runtime
