// A connection state for isolated validation never writes the user's system
// proxy: not at its start, where a normal start puts back what a dead client
// left applied, not on connect, and not when the engine asks its platform to
// apply or restore.
#include <gtest/gtest.h>

#include "e2e_fixture.hpp"
#include "user_settings_cases.hpp"

namespace corvent::e2e {
namespace {

using runtime::ConnectionMode;
using runtime::EventKind;
using runtime::RuntimePhase;

class IsolatedValidation : public EndToEndTest {
protected:
    // What a client killed while connected leaves: Windows pointing at its
    // core and the journal of an owner that no longer runs (this process's id
    // with another start time, as after the id was reused).
    void leave_a_dead_clients_proxy_applied() {
        auto self = machine.processes().current();
        ASSERT_TRUE(self) << self.error().display();
        const auto endpoint = winproxy::ProxyEndpoint::loopback(7899);
        const winproxy::RecoveryJournal journal{endpoint.server, endpoint.override_list,
                                                {self->pid, self->creation_time + 1}, before, true, true};
        auto written = journal.write(machine.registry());
        ASSERT_TRUE(written) << written.error().display();
        auto applied = write_internet_settings(machine.registry(), winproxy::owned_settings(endpoint));
        ASSERT_TRUE(applied) << "Win32 error " << applied.error();
        auto left = read_internet_settings(machine.registry());
        ASSERT_TRUE(left) << "Win32 error " << left.error();
        left_behind_ = *left;
    }

    // The registry still holds exactly what the dead client left.
    void expect_left_behind_untouched() {
        auto now = read_internet_settings(machine.registry());
        ASSERT_TRUE(now) << "Win32 error " << now.error();
        EXPECT_EQ(*now, left_behind_) << "left: " << describe(left_behind_) << "\nnow:  " << describe(*now);
        EXPECT_EQ(journal_present(machine.registry()), kJournalKept);
    }

    winproxy::ProxySettings left_behind_;
};

TEST_F(IsolatedValidation, LeavesTheRegistryAsItFindsItWhileANormalStartRestoresIt) {
    use_user_settings(manual_proxy());
    ASSERT_FALSE(HasFatalFailure());
    leave_a_dead_clients_proxy_applied();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(start_state(/*isolated=*/true));
    RuntimeAppState& s = *state;
    expect_left_behind_untouched();

    // Modes that change the machine are refused before the engine runs.
    for (const auto mode : {ConnectionMode::SystemProxy, ConnectionMode::Tun}) {
        auto refused = s.connect(in_mode(mode), committed_profile());
        ASSERT_FALSE(refused) << runtime::connection_mode_word(mode);
        EXPECT_EQ(refused.error().to_json().dump(), R"({"code":"operation_failed","requiresRecovery":false})");
        EXPECT_EQ(s.engine().snapshot().phase, RuntimePhase::disconnected());
    }

    // No mode asked: the local proxy, and traffic flows.
    auto connected = s.connect(in_mode(std::nullopt), committed_profile());
    ASSERT_TRUE(connected) << explain(connected.error(), s);
    EXPECT_EQ(connected->phase, RuntimePhase::connected(ConnectionMode::LocalProxy));
    expect_traffic_reaches_origin(s.mixed_port());

    // The platform itself refuses every system-proxy step.
    auto apply = s.platform().apply_system_proxy(winproxy::ProxyEndpoint::loopback(s.mixed_port()));
    ASSERT_FALSE(apply);
    EXPECT_EQ(apply.error().message, client_runtime::kIsolatedApplyRefused);
    EXPECT_EQ(apply.error().event_kind, EventKind::ProxyApplyRolledBack);
    auto restore = s.platform().restore_system_proxy();
    ASSERT_FALSE(restore);
    EXPECT_EQ(restore.error().message, client_runtime::kIsolatedRestoreRefused);

    auto stopped = s.disconnect();
    ASSERT_TRUE(stopped) << explain(stopped.error(), s);
    expect_left_behind_untouched();
    EXPECT_EQ(machine.notifier().calls(), 0);

    // The client's own start, by contrast, puts the user's values back.
    ASSERT_TRUE(start_state());
    EXPECT_EQ(state->engine().snapshot().phase, RuntimePhase::disconnected()) << phase_of(state->engine().snapshot());
    expect_user_settings_back();
}

}  // namespace
}  // namespace corvent::e2e
