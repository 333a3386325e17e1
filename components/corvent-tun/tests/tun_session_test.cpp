/*
 * Drives a TUN session through its life against a scripted network, a fake clock and a real
 * journal file in a temporary folder. prepare records the owner and the network before the tunnel,
 * preflight waits for the adapter and records its identity and routes, verify compares later
 * snapshots with that record, and restore or reconcile deletes the journal once the tunnel's
 * traces are gone. The tests check the returned failure together with the file and the session's
 * state, because a journal that was kept or lost decides what the next call may do. Time passes
 * only when the session sleeps, so waits are exact and take no real time.
 */
#include <gtest/gtest.h>

#include "corvent/base/ascii.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "corvent/tun/tun_session.hpp"
#include "tun_session_fakes.hpp"
#include "tun_test_records.hpp"

namespace corvent::tun {
namespace {

using corvent::testing::read_text;
using corvent::testing::TempDir;
using corvent::testing::write_text;
using namespace testing;

// Must equal the creation time that FakeProcesses lists for pid 4242, the process the session
// believes it runs in.
constexpr std::uint64_t kOwnCreation = 134'100'000'000'000'042ULL;

// The machine: an Ethernet adapter with the default route, and the core's
// adapter once it is up with both IPv4 halves.
struct Machine {
    AdapterState nic = adapter(4, 40, "Ethernet", 6, true, "Intel(R) Ethernet Connection");
    // Type and description make this adapter tunnel-like, as the real one would be, so the session
    // has to tell its own tunnel from competing ones.
    AdapterState tun = [] {
        AdapterState a = adapter(20, 200, "quendara-TUN", 53, true, "Wintun Userspace Tunnel");
        a.adapter_name = "{B7E1C0DE-0000-4000-8000-00000000AA01}";
        // An adapter without an address is not ready, as the no_address case shows.
        a.addresses = {ip("198.18.0.1")};
        return a;
    }();

    // The order is relied on below: the Ethernet adapter is adapters[0] and its default is
    // routes[0].
    NetworkSnapshot baseline() const { return {{nic}, {route_on(nic, "0.0.0.0", 0, 25)}}; }
    // The stage in which the adapter can be identified but carries no traffic yet. It is appended,
    // so tests reach it as adapters[1].
    NetworkSnapshot with_tun_adapter_only() const {
        NetworkSnapshot s = baseline();
        s.adapters.push_back(tun);
        return s;
    }
    // The tunnel takes over with two /1 routes, which become routes[1] and routes[2], while the
    // original default stays in place.
    NetworkSnapshot connected() const {
        NetworkSnapshot s = with_tun_adapter_only();
        s.routes.push_back(route_on(tun, "0.0.0.0", 1, 0));
        s.routes.push_back(route_on(tun, "128.0.0.0", 1, 0));
        return s;
    }
};

// Each test gets its own folder and fakes. The fakes are shared with the session, so a test can
// change the network, the process table or the remover between two calls.
class TunSessionTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeClock clock;
    ScriptedNetwork network{clock};
    FakeProcesses processes;
    FakeRemover remover;
    Machine machine;
    std::filesystem::path path = dir / "tun-journal.json";

    // Everything is faked except the journal files, so creation, replacement and deletion happen
    // on the real file system.
    TunSystem system() { return TunSystem{network, processes, remover, clock, system_journal_files()}; }
    TunSession make_session(std::filesystem::path journal_path) { return TunSession(std::move(journal_path), system()); }

    // Declared last because members are initialised in order: the journal path and all fakes that
    // system() hands over must exist first.
    TunSession session{path, system()};

    // Prepared on the baseline and, unless told otherwise, active on the
    // connected network.
    void bring_up() {
        network.set(machine.baseline());
        // A failed ASSERT leaves this helper but not the calling test, which would then go on with
        // a half-built session.
        ASSERT_TRUE(session.prepare());
        network.set(machine.connected());
        // The network is already connected, so preflight succeeds on its first look and the clock
        // still stands at zero afterwards.
        ASSERT_TRUE(session.preflight());
    }

    std::string phase_on_disk() const {
        return json::Json::parse(read_text(path))["phase"].get<std::string>();
    }

    // A journal written by another run, with `owner` as owner pid.
    void leave_foreign_journal(std::uint32_t owner, std::uint64_t creation) {
        // Holds the same baseline and footprint as a journal left by bring_up; the owner is what
        // makes it foreign. A creation time of 0 makes it invalid on purpose.
        TunJournal j;
        j.session_id = std::to_string(owner) + "-1-0";
        j.owner_pid = owner;
        j.owner_creation_time = creation;
        j.created_at_unix_ms = 1;
        j.phase = JournalPhase::Active;
        j.baseline = machine.baseline();
        j.observed_adapter = AdapterIdentity::of(machine.tun);
        j.observed_routes = machine.connected().routes_of(machine.tun);
        write_text(path, j.serialize());
    }
};

// Compares the exact text, since several refusals share a kind and differ only in their message.
// The ASSERT comes first because error() may not be read from a result that holds a value.
void expect_failure(const TunSession::Result& result, TunFailureKind kind, std::string_view text, bool recovery) {
    ASSERT_FALSE(result.has_value()) << "expected: " << text;
    EXPECT_EQ(result.error().kind, kind);
    EXPECT_EQ(result.error().message, text);
    EXPECT_EQ(result.error().requires_recovery, recovery);
}

// ---- prepare ---------------------------------------------------------------

TEST_F(TunSessionTest, PrepareJournalsOwnerAndBaseline) {
    network.set(machine.baseline());
    ASSERT_TRUE(session.prepare());

    const TunJournal& j = *session.journal();
    EXPECT_EQ(j.schema_version, 3u);
    EXPECT_EQ(j.owner_pid, 4242u);
    EXPECT_EQ(j.owner_creation_time, kOwnCreation);
    // The fake clock's 1765960000123456789 ns cut down to whole milliseconds.
    EXPECT_EQ(j.created_at_unix_ms, 1'765'960'000'123ULL);
    // The id is made of the pid, the full nanosecond time and a last part that differs between
    // sessions, so only the beginning can be compared.
    EXPECT_TRUE(j.session_id.starts_with("4242-1765960000123456789-")) << j.session_id;
    EXPECT_EQ(j.device_name, "quendara-TUN");
    EXPECT_EQ(j.phase, JournalPhase::Prepared);
    EXPECT_EQ(j.baseline, machine.baseline());
    EXPECT_FALSE(j.observed_adapter);
    EXPECT_TRUE(j.observed_routes.empty());
    // The file, the journal in memory and the remembered bytes must agree, because later steps
    // compare the file with what the session last wrote.
    EXPECT_EQ(read_text(path), j.serialize());
    EXPECT_EQ(session.journal_bytes(), j.serialize());
    EXPECT_FALSE(session.needs_recovery());
    EXPECT_FALSE(session.journal_foreign());
}

// Pid and clock are the same for both sessions, so only the last part of the id can keep them
// apart. The second one needs its own folder, as the first journal would block it.
TEST_F(TunSessionTest, SessionIdsOfTwoSessionsDiffer) {
    network.set(machine.baseline());
    ASSERT_TRUE(session.prepare());
    TempDir other_dir;
    TunSession other = make_session(other_dir / "tun-journal.json");
    ASSERT_TRUE(other.prepare());
    EXPECT_NE(session.journal()->session_id, other.journal()->session_id);
}

TEST_F(TunSessionTest, PrepareRefusesAnAdapterCarryingTheDeviceName) {
    NetworkSnapshot s = machine.baseline();
    AdapterState stranger = machine.tun;
    // Another letter case and being down do not help: Windows would still have the name in use. It
    // is not removed as a leftover either, because leftovers must not carry the device name.
    stranger.friendly_name = "QUENDARA-tun";
    stranger.operational = false;
    s.adapters.push_back(stranger);
    network.set(s);
    expect_failure(session.prepare(), TunFailureKind::Conflict, "同名 TUN 接口归属不明", false);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(session.journal());
    EXPECT_FALSE(session.needs_recovery());
}

TEST_F(TunSessionTest, PrepareRefusesAnotherTunnelHoldingTheDefaultRoute) {
    const AdapterState vpn = adapter(9, 90, "Wi-Fi", 71, true, "Contoso VPN Adapter");
    NetworkSnapshot s = machine.baseline();
    s.adapters.push_back(vpn);
    s.routes.push_back(route_on(vpn, "0.0.0.0", 1));
    network.set(s);
    // One half alone does not take the default route over.
    ASSERT_TRUE(session.prepare());

    // The first session now holds a journal and would refuse for that reason, so the second half
    // is tried with a new session in a new folder.
    TempDir other_dir;
    TunSession other = make_session(other_dir / "tun-journal.json");
    s.routes.push_back(route_on(vpn, "128.0.0.0", 1));
    network.set(s);
    expect_failure(other.prepare(), TunFailureKind::Conflict, "检测到其他 VPN/TUN 正在接管默认路由", false);
    EXPECT_FALSE(std::filesystem::exists(other_dir / "tun-journal.json"));
}

TEST_F(TunSessionTest, AFileAtTheJournalPathBlocksUntilReconciled) {
    leave_foreign_journal(777, 5);
    network.set(machine.baseline());
    // This refusal comes from finding the file. It also marks the session, so the next attempt is
    // refused earlier and with another message.
    expect_failure(session.prepare(), TunFailureKind::RestoreRequired, "已有 TUN 恢复记录，未覆盖", true);
    EXPECT_TRUE(session.needs_recovery());
    expect_failure(session.prepare(), TunFailureKind::RestoreRequired, "TUN 会话尚未安全恢复", true);

    // Owner 777 is gone and the network is back at its baseline.
    ASSERT_TRUE(session.reconcile());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(session.needs_recovery());
    EXPECT_TRUE(session.prepare());
}

TEST_F(TunSessionTest, AFolderAtTheJournalPathCountsAsAJournal) {
    std::filesystem::create_directories(path);
    network.set(machine.baseline());
    expect_failure(session.prepare(), TunFailureKind::RestoreRequired, "已有 TUN 恢复记录，未覆盖", true);
    // It cannot be read as a journal, so it stays for a person to look at.
    auto reconciled = session.reconcile();
    ASSERT_FALSE(reconciled);
    EXPECT_EQ(reconciled.error().kind, TunFailureKind::RestoreRequired);
    // The rest of the message comes from the operating system and varies, so only the part around
    // the error number is checked.
    EXPECT_NE(reconciled.error().message.find(" (os error "), std::string::npos) << reconciled.error().message;
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

// The refusal comes from the journal held in memory. A second prepare would otherwise replace the
// baseline that the running session needs for its restore.
TEST_F(TunSessionTest, PrepareRefusesWhileAJournalIsHeld) {
    network.set(machine.baseline());
    ASSERT_TRUE(session.prepare());
    expect_failure(session.prepare(), TunFailureKind::RestoreRequired, "TUN 会话尚未安全恢复", true);
}

TEST_F(TunSessionTest, PrepareReportsObservationFailuresWithoutJournaling) {
    network.set(std::unexpected(std::string("GetIpForwardTable2 failed: 5")));
    expect_failure(session.prepare(), TunFailureKind::Observation, "TUN observation failed: GetIpForwardTable2 failed: 5",
                   false);
    EXPECT_FALSE(std::filesystem::exists(path));

    network.set(machine.baseline());
    // The network is fine now, so the failure comes from looking up the session's own process.
    processes.table[4242] = std::unexpected(std::string("OpenProcess(4242) failed: 5"));
    expect_failure(session.prepare(), TunFailureKind::Observation, "TUN observation failed: OpenProcess(4242) failed: 5",
                   false);
    // The lookup succeeds but finds no process under the session's own pid. Without a creation
    // time the owner could not be told from a later process with the same pid, so nothing is
    // journaled.
    processes.table[4242] = std::optional<std::uint64_t>();
    expect_failure(session.prepare(), TunFailureKind::Observation, "无法确认当前 TUN 管理进程身份", false);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(session.needs_recovery());
}

TEST_F(TunSessionTest, PrepareRemovesLeftoverAdaptersAndRecordsTheFreshNetwork) {
    NetworkSnapshot cluttered = machine.baseline();
    // LUIDs run from 1000 to 1039. One prepare hands over at most 32 adapters, so the remover gets
    // 1000 to 1031.
    for (std::uint32_t i = 0; i < 40; ++i) {
        cluttered.adapters.push_back(adapter(100 + i, 1000 + i, "old " + std::to_string(i), 53, false, "Wintun Userspace Tunnel"));
    }
    network.set(cluttered);
    remover.removed = 40;
    // Removal changes the network, so the journal's baseline must come from a second capture.
    // Otherwise restore would compare against adapters that are gone.
    remover.on_remove = [&] { network.set(machine.baseline()); };
    ASSERT_TRUE(session.prepare());
    ASSERT_EQ(remover.calls.size(), 1u);
    ASSERT_EQ(remover.calls[0].size(), 32u);
    EXPECT_EQ(remover.calls[0][0].luid, 1000u);
    EXPECT_EQ(remover.calls[0][31].luid, 1031u);
    EXPECT_EQ(session.journal()->baseline, machine.baseline());
}

TEST_F(TunSessionTest, PrepareKeepsTheSnapshotWhenNothingWasRemoved) {
    NetworkSnapshot cluttered = machine.baseline();
    cluttered.adapters.push_back(adapter(100, 1000, "old", 53, false, "Wintun Userspace Tunnel"));
    network.set(cluttered);
    // The remover reports 0 by default. Nothing changed, so there is no second capture and the
    // leftover stays part of the baseline.
    ASSERT_TRUE(session.prepare());
    EXPECT_EQ(remover.calls.size(), 1u);
    EXPECT_EQ(network.captures, 1);
    EXPECT_EQ(session.journal()->baseline, cluttered);
}

TEST_F(TunSessionTest, AFailedRecaptureAfterRemovalEndsPrepare) {
    NetworkSnapshot cluttered = machine.baseline();
    cluttered.adapters.push_back(adapter(100, 1000, "old", 53, false, "Wintun Userspace Tunnel"));
    network.set(cluttered);
    remover.removed = 1;
    // After a removal the first snapshot is out of date, so it may not stand in when the second
    // capture fails.
    remover.on_remove = [&] { network.set(std::unexpected(std::string("boom"))); };
    expect_failure(session.prepare(), TunFailureKind::Observation, "TUN observation failed: boom", false);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TunSessionTest, AFailedCreateLeavesTheSessionNeedingRecovery) {
    // The folder does not exist, so creating the journal file fails after everything before it has
    // succeeded.
    TunSession stranded = make_session(dir / "missing-folder" / "tun-journal.json");
    network.set(machine.baseline());
    auto result = stranded.prepare();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TunFailureKind::RestoreRequired);
    EXPECT_TRUE(result.error().requires_recovery);
    EXPECT_NE(result.error().message.find(" (os error "), std::string::npos) << result.error().message;
    EXPECT_TRUE(stranded.needs_recovery());
    // The journal stays in memory although it could not be written, which keeps the session from
    // starting afresh as if nothing had happened.
    EXPECT_TRUE(stranded.journal());

    // No file is there, yet the session cannot confirm what became of it.
    expect_failure(stranded.reconcile(), TunFailureKind::RestoreRequired, "TUN 恢复记录无法确认，需人工恢复", true);
    expect_failure(stranded.prepare(), TunFailureKind::RestoreRequired, "TUN 会话尚未安全恢复", true);
}

// ---- preflight ---------------------------------------------------------------

TEST_F(TunSessionTest, PreflightNeedsAnOwnPreparedSession) {
    // The network would pass, but without a prepared journal there is no baseline to compare with,
    // and the session refuses before looking.
    network.set(machine.connected());
    expect_failure(session.preflight(), TunFailureKind::NotReady, "TUN 尚未完成本次会话预检", false);
    EXPECT_EQ(network.captures, 0);
}

TEST_F(TunSessionTest, PreflightWaitsForTheAdapterAndRecordsItsRoutes) {
    network.set(machine.baseline());
    ASSERT_TRUE(session.prepare());
    // Times count from the clock's zero point. prepare does not sleep, so they are also the times
    // since preflight began.
    network.at(1000ms, machine.with_tun_adapter_only());
    network.at(2000ms, machine.connected());
    ASSERT_TRUE(session.preflight());

    EXPECT_EQ(clock.elapsed(), 2000ms);
    const TunJournal& j = *session.journal();
    EXPECT_EQ(j.phase, JournalPhase::Active);
    EXPECT_EQ(j.observed_adapter, AdapterIdentity::of(machine.tun));
    EXPECT_EQ(j.observed_routes, machine.connected().routes_of(machine.tun));
    EXPECT_EQ(j.observed_routes.size(), 2u);
    EXPECT_EQ(read_text(path), j.serialize());
    // The journal was rewritten during preflight; no temporary file may be left beside it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"tun-journal.json"});
}

TEST_F(TunSessionTest, PreflightGivesUpAfterItsLimitHavingJudgedTheLastCapture) {
    network.set(machine.baseline());
    ASSERT_TRUE(session.prepare());
    network.set(machine.with_tun_adapter_only());  // up, but without a default route
    expect_failure(session.preflight(), TunFailureKind::NotReady, "TUN 接口或默认路由未就绪", false);
    EXPECT_EQ(clock.elapsed(), 8000ms);
    EXPECT_EQ(network.captures, 1 + 81);  // prepare's, then one per 100 ms including both ends
    // The adapter was identified and journaled on its first sighting.
    EXPECT_EQ(decode_journal(read_text(path))->observed_adapter, AdapterIdentity::of(machine.tun));
    // Running out of time leaves a usable journal behind, so the caller can still restore and no
    // recovery is demanded.
    EXPECT_FALSE(session.needs_recovery());
}

// The limit is checked after the capture, not before it: the look taken at 8000 ms still counts.
TEST_F(TunSessionTest, PreflightSucceedsWhenReadyExactlyAtTheLimit) {
    network.set(machine.baseline());
    ASSERT_TRUE(session.prepare());
    network.at(8000ms, machine.connected());
    EXPECT_TRUE(session.preflight());
}

TEST_F(TunSessionTest, PreflightRefusesAnAdapterLikeOneOfTheBaseline) {
    network.set(machine.baseline());
    ASSERT_TRUE(session.prepare());
    // Either shared value is enough to refuse. Without this check an adapter that existed before
    // could be journaled as the session's own, and restore would then wait for it to disappear.
    for (const bool same_luid : {true, false}) {
        NetworkSnapshot s = machine.connected();
        if (same_luid) {
            s.adapters[1].luid = machine.nic.luid;
        } else {
            s.adapters[1].adapter_name = machine.nic.adapter_name;
            // Adapter names are compared without regard to ASCII case, so a lower-case copy is
            // still the same adapter.
            s.adapters[1].adapter_name = ascii::lower(s.adapters[1].adapter_name);
        }
        network.set(s);
        const int before = network.captures;
        expect_failure(session.preflight(), TunFailureKind::NotReady, "TUN 接口无法与启动前状态区分", false);
        EXPECT_EQ(network.captures, before + 1);  // at once, without waiting
    }
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(TunSessionTest, PreflightRefusesTwoAdaptersWithTheDeviceName) {
    network.set(machine.baseline());
    ASSERT_TRUE(session.prepare());
    NetworkSnapshot s = machine.connected();
    // LUID and adapter name are distinct, so the two can be told apart from each other and from
    // the baseline. The device name, compared without case, is what no longer points to one
    // adapter.
    AdapterState twin = machine.tun;
    twin.luid = 201;
    twin.adapter_name = "{twin}";
    twin.friendly_name = "Quendara-Tun";
    s.adapters.push_back(twin);
    network.set(s);
    expect_failure(session.preflight(), TunFailureKind::NotReady, "TUN 同名接口身份不唯一", false);
}

TEST_F(TunSessionTest, PreflightRefusesAnAdapterWithoutLuidOrName) {
    network.set(machine.baseline());
    ASSERT_TRUE(session.prepare());
    NetworkSnapshot s = machine.connected();
    // An empty name cannot prove that the adapter is new, so it is refused like one that matches
    // the baseline.
    s.adapters[1].adapter_name.clear();
    network.set(s);
    expect_failure(session.preflight(), TunFailureKind::NotReady, "TUN 接口无法与启动前状态区分", false);
}

struct ReadinessCase {
    const char* name;
    // Gets the connected snapshot and spoils one property of it.
    std::function<void(NetworkSnapshot&, const Machine&)> change;
};

// The shared fixture already derives from Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TunReadiness : public TunSessionTest, public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(TunReadiness, IsNotReady) {
    network.set(machine.baseline());
    ASSERT_TRUE(session.prepare());
    network.set(machine.with_tun_adapter_only());
    (void)session.preflight();  // identifies the adapter, then times out
    ASSERT_TRUE(session.journal()->observed_adapter);

    NetworkSnapshot s = machine.connected();
    // Must hold before the change, so that the false below can only come from the case itself.
    EXPECT_TRUE(session.is_ready(s));
    GetParam().change(s, machine);
    EXPECT_FALSE(session.is_ready(s));
}

// Each case spoils one condition: the adapter is up, has an address, carries both halves, keeps
// its exact identity, meets no rival tunnel with a default route, and is alone with the device
// name. The last case adds a twin that is down, which still makes the name ambiguous.
INSTANTIATE_TEST_SUITE_P(
    Cases, TunReadiness,
    ::testing::Values(
        ReadinessCase{"adapter_down", [](NetworkSnapshot& s, const Machine&) { s.adapters[1].operational = false; }},
        ReadinessCase{"no_address", [](NetworkSnapshot& s, const Machine&) { s.adapters[1].addresses.clear(); }},
        ReadinessCase{"one_half", [](NetworkSnapshot& s, const Machine&) { s.routes.pop_back(); }},
        ReadinessCase{"index_changed", [](NetworkSnapshot& s, const Machine&) { s.adapters[1].ipv6_if_index = 99; }},
        ReadinessCase{"competing_tunnel",
                      [](NetworkSnapshot& s, const Machine&) {
                          const AdapterState wg = adapter(30, 300, "wg0", 65, true, "WireGuard Tunnel");
                          s.adapters.push_back(wg);
                          // A full IPv6 default is enough, even though the session's own tunnel
                          // routes IPv4 only.
                          s.routes.push_back(route_on(wg, "::", 0));
                      }},
        ReadinessCase{"second_adapter_named_like_device",
                      [](NetworkSnapshot& s, const Machine& m) {
                          AdapterState twin = m.tun;
                          twin.luid = 999;
                          twin.operational = false;
                          twin.friendly_name = "QUENDARA-TUN";
                          s.adapters.push_back(twin);
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- verify ------------------------------------------------------------------

TEST_F(TunSessionTest, VerifyPassesWhileNothingChangedAndWritesNothing) {
    bring_up();
    const std::string before = read_text(path);
    EXPECT_TRUE(session.verify());
    // verify only reads; rewriting the journal on each check would add a chance of losing it.
    EXPECT_EQ(read_text(path), before);
}

TEST_F(TunSessionTest, VerifyNoticesAnotherTunnelTakingTheDefaultRoute) {
    bring_up();
    NetworkSnapshot s = machine.connected();
    const AdapterState other = adapter(31, 310, "Other TUN", 53, true, "Some tunnel");
    s.adapters.push_back(other);
    s.routes.push_back(route_on(other, "0.0.0.0", 0, 1));
    network.set(s);
    expect_failure(session.verify(), TunFailureKind::NotReady, "TUN 接口身份、默认路由或外部接管状态已改变", false);
}

TEST_F(TunSessionTest, VerifyNoticesAChangedRecordedRoute) {
    bring_up();
    NetworkSnapshot s = machine.connected();
    // routes[1] is the tunnel's lower half. The adapter is still ready with another metric, so it
    // is the comparison with the recorded routes that fails.
    s.routes[1].metric = 7;
    network.set(s);
    expect_failure(session.verify(), TunFailureKind::NotReady, "TUN 路由签名已改变", false);
}

// The adapter is known from the failed preflight and the network is ready by now, yet the journal
// never became active. Readiness alone must not pass for a successful preflight.
TEST_F(TunSessionTest, VerifyRequiresTheActivePhase) {
    network.set(machine.baseline());
    ASSERT_TRUE(session.prepare());
    network.set(machine.with_tun_adapter_only());
    ASSERT_FALSE(session.preflight());
    network.set(machine.connected());
    expect_failure(session.verify(), TunFailureKind::NotReady, "TUN 路由签名已改变", false);
}

TEST_F(TunSessionTest, VerifyReportsObservationFailures) {
    bring_up();
    network.set(std::unexpected(std::string("GetAdaptersAddresses failed: 8")));
    expect_failure(session.verify(), TunFailureKind::Observation, "TUN observation failed: GetAdaptersAddresses failed: 8",
                   false);
}

// ---- restore -----------------------------------------------------------------

TEST_F(TunSessionTest, RestoreMarksRestoringThenDeletesOnceTheFootprintIsGone) {
    bring_up();
    std::vector<std::string> phases;
    // Runs at the start of each capture and so reads the file before the session sees the network.
    // The first entry proves that the new phase was on disk before any waiting.
    network.on_capture = [&] { phases.push_back(phase_on_disk()); };
    network.set(machine.connected());
    // set() emptied the script, so this is its second step: the tunnel vanishes 1500 ms from now,
    // well within the limit.
    network.at(clock.elapsed() + 1500ms, machine.baseline());
    ASSERT_TRUE(session.restore());
    EXPECT_EQ(phases.front(), "restoring");
    EXPECT_EQ(clock.elapsed(), 1500ms);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(session.journal());
    EXPECT_FALSE(session.needs_recovery());
    EXPECT_TRUE(dir.entries().empty());
    // Idle again: a new session can start.
    network.on_capture = nullptr;
    EXPECT_TRUE(session.prepare());
}

TEST_F(TunSessionTest, RestoreKeepsTheJournalWhenTheAdapterLingers) {
    bring_up();
    expect_failure(session.restore(), TunFailureKind::RestoreRequired, "TUN 接口或路由仍存在，未安全确认恢复", true);
    // The restore limit, counted from zero because bring_up did not sleep.
    EXPECT_EQ(clock.elapsed(), 3000ms);
    EXPECT_EQ(phase_on_disk(), "restoring");
    EXPECT_EQ(session.journal()->phase, JournalPhase::Restoring);
    expect_failure(session.prepare(), TunFailureKind::RestoreRequired, "TUN 会话尚未安全恢复", true);

    // The journal is already marked as restoring. A repeated restore must accept that phase and
    // finish once the adapter is gone.
    network.set(machine.baseline());
    ASSERT_TRUE(session.restore());
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The active phase is not required in between: a session whose tunnel never came up can be
// restored as well.
TEST_F(TunSessionTest, RestoreOfAPreparedSessionGoesStraightToRestoring) {
    network.set(machine.baseline());
    ASSERT_TRUE(session.prepare());
    std::string phase;
    network.on_capture = [&] { phase = phase_on_disk(); };
    ASSERT_TRUE(session.restore());
    EXPECT_EQ(phase, "restoring");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TunSessionTest, RestoreObservationFailureNeedsRecovery) {
    bring_up();
    network.set(std::unexpected(std::string("boom")));
    // The kind is RestoreRequired although observing failed, unlike in prepare and verify: by now
    // a journal exists and its traces could not be judged.
    expect_failure(session.restore(), TunFailureKind::RestoreRequired, "TUN observation failed: boom", true);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(TunSessionTest, RestoreLeavesAJournalChangedByOthersInPlace) {
    bring_up();
    // Changed before restore begins, so the attempt to mark the journal as restoring already finds
    // bytes the session did not write.
    write_text(path, "changed by someone");
    network.set(machine.baseline());
    expect_failure(session.restore(), TunFailureKind::RestoreRequired, "TUN 恢复记录已由外部改变，未覆盖", true);
    EXPECT_EQ(read_text(path), "changed by someone");
}

TEST_F(TunSessionTest, RestoreDoesNotDeleteAJournalChangedWhileItWaited) {
    bring_up();
    network.set(machine.baseline());
    // Here the change comes after the phase was written. The footprint is clear, but the file is
    // compared once more before deletion, which gives a different message from the test above.
    network.on_capture = [&] { write_text(path, "taken over"); };
    expect_failure(session.restore(), TunFailureKind::RestoreRequired, "TUN 恢复记录无法确认，未删除", true);
    EXPECT_EQ(read_text(path), "taken over");
    EXPECT_TRUE(session.journal());
}

// Without a journal no snapshot can count as ready, so the caller gets the same answer as for a
// tunnel that was changed.
TEST_F(TunSessionTest, VerifyWithoutASessionIsNotReady) {
    network.set(machine.connected());
    expect_failure(session.verify(), TunFailureKind::NotReady, "TUN 接口身份、默认路由或外部接管状态已改变", false);
}

TEST_F(TunSessionTest, RestoreWithNothingToRestoreSucceedsWithoutLooking) {
    EXPECT_TRUE(session.restore());
    EXPECT_EQ(network.captures, 0);
}

TEST_F(TunSessionTest, RestoreWithoutAJournalInMemoryReconcilesTheFile) {
    leave_foreign_journal(777, 5);
    // Pid and creation time both match the journal, so the owner counts as running and its tunnel
    // must be left alone.
    processes.table[777] = std::optional<std::uint64_t>(5);
    expect_failure(session.restore(), TunFailureKind::RestoreRequired, "TUN 恢复记录仍由活动实例管理", true);
    EXPECT_TRUE(session.journal_foreign());

    // Without a table entry the lookup reports that nobody runs under 777.
    processes.table.erase(777);
    network.set(machine.baseline());
    ASSERT_TRUE(session.restore());  // now holds the foreign journal: owner gone, footprint gone
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ---- footprint -----------------------------------------------------------------

struct FootprintCase {
    const char* name;
    // Gets the baseline snapshot and adds whatever should, or should not, count as a trace of the
    // tunnel.
    std::function<void(NetworkSnapshot&, const Machine&)> change;
    bool cleared;
};

class TunFootprint : public TunSessionTest, public ::testing::WithParamInterface<FootprintCase> {};

// bring_up is needed because the judgement uses the recorded identity and routes, not just the
// device name.
TEST_P(TunFootprint, IsJudgedAgainstTheJournal) {
    bring_up();
    NetworkSnapshot s = machine.baseline();
    GetParam().change(s, machine);
    EXPECT_EQ(session.footprint_cleared(s), GetParam().cleared);
}

// Type and names are not tunnel-like, and the LUID is ten times the index, so 51 gives 510 and
// stays clear of the Machine's 40 and 200.
AdapterState plain_nic(std::uint32_t index) { return adapter(index, index * 10, "Ethernet 2", 6, true, "Realtek PCIe GbE"); }

// Anything that may still be the tunnel keeps the footprint: its name, its LUID, its adapter name,
// or a route tied to it. A new default route also counts if its adapter is unknown or tunnel-like.
// On a plain, known adapter it is accepted, since a user may change networks meanwhile. A vanished
// baseline route is accepted too, because only leftovers matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, TunFootprint,
    ::testing::Values(
        FootprintCase{"baseline", [](NetworkSnapshot&, const Machine&) {}, true},
        FootprintCase{"device_name_in_other_case",
                      [](NetworkSnapshot& s, const Machine&) {
                          s.adapters.push_back(adapter(50, 500, "Quendara-Tun", 53, false, "x"));
                      },
                      false},
        FootprintCase{"same_luid_renamed",
                      [](NetworkSnapshot& s, const Machine& m) {
                          AdapterState a = m.tun;
                          a.friendly_name = "Local Area Connection 3";
                          // Both names differ, so the observed LUID is the only thing that still
                          // gives the adapter away.
                          a.adapter_name = "{other}";
                          s.adapters.push_back(a);
                      },
                      false},
        FootprintCase{"same_adapter_name",
                      [](NetworkSnapshot& s, const Machine& m) {
                          AdapterState a = plain_nic(51);
                          a.adapter_name = m.tun.adapter_name;
                          s.adapters.push_back(a);
                      },
                      false},
        FootprintCase{"route_on_observed_luid",
                      [](NetworkSnapshot& s, const Machine& m) {
                          DefaultRoute r = route_on(m.tun, "0.0.0.0", 0);
                          // Without the index the route no longer belongs to the adapter in the
                          // strict sense; here the LUID alone must be enough.
                          r.if_index = 0;
                          s.routes.push_back(r);
                      },
                      false},
        FootprintCase{"route_on_observed_index",
                      [](NetworkSnapshot& s, const Machine& m) {
                          DefaultRoute r = route_on(m.nic, "0.0.0.0", 1);
                          // The opposite mix: the LUID is the Ethernet adapter's 40 and only the
                          // index 20 points to the tunnel.
                          r.if_index = m.tun.if_index;
                          s.routes.push_back(r);
                      },
                      false},
        FootprintCase{"recorded_route_still_there",
                      [](NetworkSnapshot& s, const Machine& m) {
                          // Attributed to no adapter and matching a recorded route exactly.
                          s.routes.push_back(m.connected().routes[1]);
                      },
                      false},
        FootprintCase{"new_default_on_unknown_adapter",
                      [](NetworkSnapshot& s, const Machine&) { s.routes.push_back(route_on(plain_nic(52), "::", 0)); },
                      false},
        FootprintCase{"new_default_on_tunnel_like_adapter",
                      [](NetworkSnapshot& s, const Machine&) {
                          const AdapterState vpn = adapter(53, 530, "Wi-Fi", 71, true, "Contoso VPN");
                          s.adapters.push_back(vpn);
                          s.routes.push_back(route_on(vpn, "0.0.0.0", 0));
                      },
                      false},
        FootprintCase{"new_default_on_plain_ethernet",
                      [](NetworkSnapshot& s, const Machine&) {
                          const AdapterState nic = plain_nic(54);
                          s.adapters.push_back(nic);
                          s.routes.push_back(route_on(nic, "0.0.0.0", 0, 50));
                      },
                      true},
        FootprintCase{"baseline_route_gone", [](NetworkSnapshot& s, const Machine&) { s.routes.clear(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With no record to compare against, even an untouched network gives false, so a caller cannot
// mistake a missing journal for a finished restore.
TEST_F(TunSessionTest, FootprintWithoutAJournalIsNeverCleared) {
    EXPECT_FALSE(session.footprint_cleared(machine.baseline()));
}

// ---- reconcile -------------------------------------------------------------------

TEST_F(TunSessionTest, ReconcileWithoutAFileHasNothingToDo) {
    EXPECT_TRUE(session.reconcile());
    EXPECT_EQ(network.captures, 0);
    EXPECT_FALSE(session.needs_recovery());
}

TEST_F(TunSessionTest, ReconcileLeavesAJournalWhoseOwnerStillRuns) {
    leave_foreign_journal(777, 5);
    const std::string bytes = read_text(path);
    processes.table[777] = std::optional<std::uint64_t>(5);
    expect_failure(session.reconcile(), TunFailureKind::RestoreRequired, "TUN 恢复记录仍由活动实例管理", true);
    // The running owner relies on these exact bytes, so neither the file nor its phase may be
    // touched.
    EXPECT_EQ(read_text(path), bytes);
    EXPECT_EQ(network.captures, 0);
    EXPECT_TRUE(session.needs_recovery());
    // A foreign journal never serves a new session.
    expect_failure(session.preflight(), TunFailureKind::NotReady, "TUN 尚未完成本次会话预检", false);
}

TEST_F(TunSessionTest, ReconcileProceedsWhenTheOwnersIdWasReused) {
    leave_foreign_journal(777, 5);
    // Someone runs as 777, but was created at 6 instead of 5. It is another process, so the owner
    // is gone.
    processes.table[777] = std::optional<std::uint64_t>(6);
    network.set(machine.baseline());
    ASSERT_TRUE(session.reconcile());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(session.journal());
    EXPECT_FALSE(session.journal_foreign());
}

TEST_F(TunSessionTest, ReconcileKeepsAJournalWhoseFootprintRemains) {
    leave_foreign_journal(777, 5);
    const std::string bytes = read_text(path);
    NetworkSnapshot s = machine.baseline();
    // The adapter is not in the snapshot, so this route cannot be explained and counts as a
    // possible trace.
    s.routes.push_back(route_on(plain_nic(60), "0.0.0.0", 0));  // a new default on an unknown adapter
    network.set(s);
    expect_failure(session.reconcile(), TunFailureKind::RestoreRequired, "上次 TUN 会话的接口或路由仍待确认", true);
    EXPECT_EQ(read_text(path), bytes);
    EXPECT_TRUE(session.journal());
    EXPECT_EQ(session.journal()->phase, JournalPhase::Active);  // reconcile never changes the phase
    // reconcile looks once and does not wait, unlike restore, so the caller has to try again
    // later.
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(TunSessionTest, ReconcileReportsAnOwnerItCannotQuery) {
    leave_foreign_journal(777, 5);
    // A failed lookup does not show that the owner has ended, so the journal is kept.
    processes.table[777] = std::unexpected(std::string("OpenProcess(777) failed: 5"));
    expect_failure(session.reconcile(), TunFailureKind::RestoreRequired, "无法确认上次 TUN 管理进程状态", true);
}

TEST_F(TunSessionTest, ReconcileReportsUnusableJournals) {
    // Proper JSON, but nearly all keys are missing, so it is reported as damaged.
    write_text(path, "{\"schema_version\":3}");
    expect_failure(session.reconcile(), TunFailureKind::RestoreRequired, "TUN 恢复记录损坏或为旧版本，未清除", true);
    EXPECT_TRUE(session.needs_recovery());

    // A new session on the same path, so the first refusal has no influence on the second.
    TunSession second = make_session(path);
    // The journal is complete apart from a creation time of 0, which gives the message for an
    // invalid identity instead of the one for damage.
    leave_foreign_journal(777, 0);
    expect_failure(second.reconcile(), TunFailureKind::RestoreRequired, "TUN 恢复记录版本或接口身份无效", true);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(TunSessionTest, ReconcileObservationFailureNeedsRecovery) {
    leave_foreign_journal(777, 5);
    // Owner 777 is not in the process table, so the owner check passes and the capture is what
    // fails.
    network.set(std::unexpected(std::string("boom")));
    expect_failure(session.reconcile(), TunFailureKind::RestoreRequired, "TUN observation failed: boom", true);
}

TEST_F(TunSessionTest, ReconcileAsksForManualRecoveryWhenTheFileIsGoneButWasNeverCleared) {
    leave_foreign_journal(777, 5);
    processes.table[777] = std::optional<std::uint64_t>(5);
    // Loads the foreign journal and leaves the session in need of recovery.
    ASSERT_FALSE(session.reconcile());
    // A missing file normally means there is nothing to do. Here the session remembers a journal
    // it did not clear, so the disappearance proves nothing about the network.
    std::filesystem::remove(path);
    expect_failure(session.reconcile(), TunFailureKind::RestoreRequired, "TUN 恢复记录无法确认，需人工恢复", true);
}

TEST_F(TunSessionTest, ReconcileClearsTheOwnJournalOfAFailedRestore) {
    bring_up();
    ASSERT_FALSE(session.restore());  // the adapter lingered
    network.set(machine.baseline());
    // Our own journal: this process still runs, but the owner check passes.
    ASSERT_TRUE(session.reconcile());
    EXPECT_FALSE(std::filesystem::exists(path));
    // reconcile recognised its own journal without asking about the process. Had it asked, pid
    // 4242 would have been found running and the session could not have cleaned up after itself.
    EXPECT_TRUE(processes.queried.size() == 1u);  // only prepare's own identity query
}

// The fixture passes no timeouts, so the waits of 8000 ms and 3000 ms tested above rest on these
// defaults.
TEST(TunSessionDefaults, UsesEightAndThreeSeconds) {
    TunTimeouts timeouts;
    EXPECT_EQ(timeouts.preflight, std::chrono::seconds(8));
    EXPECT_EQ(timeouts.restore, std::chrono::seconds(3));
}

}  // namespace
}  // namespace corvent::tun
