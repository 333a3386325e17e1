/*
 * Runs the shared registry contract and the whole SystemProxy backend on the real Windows
 * registry, inside scratch keys. The fixture seeds a user's settings, and the tests then compare
 * those settings and the journal before and after apply and restore. To play another owner, a test
 * rewrites the owner in the journal, using real child processes for the ids.
 */
#include "corvent/winproxy/win32_registry.hpp"

#include <gtest/gtest.h>

#include "corvent/winproxy/system_proxy.hpp"
#include "corvent/winproxy/testing/recording_notifier.hpp"
#include "corvent/winproxy/win32_process_inspector.hpp"
#include "../registry_contract.hpp"
#include "child_process.hpp"
#include "scratch_key.hpp"

namespace corvent::winproxy {
namespace {

class Win32Scratch final : public ScratchRegistry {
public:
    Registry& registry() override { return key_.registry(); }
    std::string root() const override { return key_.path(); }

private:
    ScratchKey key_;
};

// A factory is passed rather than an object, so each call makes its own scratch key and
// registering the suite makes none.
INSTANTIATE_TEST_SUITE_P(Win32, RegistryContract, ::testing::Values(ScratchFactory([] {
                             return std::unique_ptr<ScratchRegistry>(new Win32Scratch);
                         })));

TEST(Win32Registry, ScratchKeysAreRemoved) {
    std::string path;
    {
        ScratchKey scratch;
        path = scratch.path();
        // The child key makes the destructor remove a tree, not just an empty key.
        ASSERT_TRUE(scratch.registry().create_key(path + "\\child"));
    }
    auto gone = Win32Registry().open_key(path, KeyAccess::Query);
    ASSERT_FALSE(gone);
    // Any failed open would pass the line above; only this check tells a removed key from, say, a
    // refused one.
    EXPECT_TRUE(is_missing(gone.error()));
}

// The whole backend on the real registry, with both keys moved under a
// scratch key and the real process table.
class Win32SystemProxy : public ::testing::Test {
protected:
    Win32SystemProxy() {
        paths.internet_settings = scratch.path() + "\\Internet Settings";
        paths.journal = scratch.path() + "\\WindowsProxyBackup";
        // EXPECT, because a fatal ASSERT returns from its function in a way that a constructor
        // does not allow.
        EXPECT_TRUE(scratch.registry().create_key(paths.internet_settings));
        set("ProxyEnable", RegistryValue::dword(0));
        // Any type comes back byte for byte.
        set("ProxyOverride", RegistryValue{{'%', 0, 'x', 0, '%', 0, 0, 0}, kRegExpandSz});
        set("AutoConfigURL", RegistryValue::text("http://pac.corp.example/proxy.pac"));
    }

    // A failed ASSERT leaves this function only, so the caller carries on.
    void set(const char* name, const RegistryValue& value) {
        auto key = scratch.registry().open_key(paths.internet_settings, KeyAccess::Set);
        ASSERT_TRUE(key);
        ASSERT_TRUE((*key)->set(name, value));
    }

    ProxySettings settings() {
        ProxySettings all;
        auto key = scratch.registry().open_key(paths.internet_settings, KeyAccess::Query);
        EXPECT_TRUE(key);
        for (const ProxyValueName name : kProxyValueNames) {
            auto value = (*key)->query(value_name(name));
            // A query that fails for whatever reason reads as nullopt, so a value never set and
            // one deleted again compare equal.
            all[name] = value ? std::optional(*value) : std::nullopt;
        }
        return all;
    }

    // Lives as long as the fixture, so the keys are removed only after a test's local SystemProxy
    // is gone.
    ScratchKey scratch;
    RegistryPaths paths;
    Win32ProcessInspector processes;
    testing::RecordingNotifier notifier;
};

TEST_F(Win32SystemProxy, ApplyVerifyRestoreRoundTrip) {
    SystemProxy proxy(scratch.registry(), processes, notifier, paths);
    const ProxySettings user = settings();
    const ProxyEndpoint endpoint = ProxyEndpoint::loopback(7890);

    auto applied = proxy.apply(endpoint);
    ASSERT_TRUE(applied) << applied.error().display();
    EXPECT_FALSE(*applied);
    EXPECT_EQ(settings(), owned_settings(endpoint));
    auto journal = RecoveryJournal::read(scratch.registry(), paths.journal);
    // The first test is for a failed read, the second for a journal that is not there.
    ASSERT_TRUE(journal && *journal);
    EXPECT_EQ((*journal)->snapshot, user);
    EXPECT_EQ((*journal)->owner.pid, GetCurrentProcessId());
    EXPECT_TRUE((*journal)->applied);
    EXPECT_EQ(proxy.verify(), true);
    // The same endpoint again gives true, where the first apply gave false.
    EXPECT_EQ(proxy.apply(endpoint), true);

    EXPECT_EQ(proxy.restore(), RestoreOutcome::Restored);
    EXPECT_EQ(settings(), user);
    EXPECT_FALSE(scratch.registry().open_key(paths.journal, KeyAccess::Query));
    // Two applies and one restore, but two notifications: the repeated apply is expected to send
    // none.
    EXPECT_EQ(notifier.calls(), 2);
}

TEST_F(Win32SystemProxy, AJournalOfAnEndedProcessIsTakenOver) {
    const ProcessIdentity self = processes.current().value();
    ChildProcess child;
    ASSERT_TRUE(child.started());
    const ProcessIdentity ended = child.identity();
    // The child object stays in scope, so its open handle reserves the ended id for the loop
    // below.
    child.end();
    // Our own id with another creation time: the id was reused.
    const ProcessIdentity reused{self.pid, self.creation_time + 1};
    SystemProxy proxy(scratch.registry(), processes, notifier, paths);
    const ProxySettings user = settings();
    ASSERT_TRUE(proxy.apply(ProxyEndpoint::loopback(7890)));

    // While the child runs, its journal is left alone.
    ChildProcess running;
    ASSERT_TRUE(running.started());
    auto theirs = RecoveryJournal::read(scratch.registry(), paths.journal).value().value();
    // Only the owner changes; the snapshot written by our own apply stays, which the takeovers
    // below rely on.
    theirs.owner = running.identity();
    ASSERT_TRUE(theirs.write(scratch.registry(), paths.journal));
    auto refused = proxy.restore();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SystemProxyError::Kind::OwnedByOtherInstance);
    EXPECT_EQ(refused.error().owner_pid, running.identity().pid);

    // Each pass puts a dead owner in place of the current one: first the running child, then this
    // process, which took the journal over in the first pass.
    for (const ProcessIdentity owner : {ended, reused}) {
        auto journal = RecoveryJournal::read(scratch.registry(), paths.journal).value().value();
        journal.owner = owner;
        ASSERT_TRUE(journal.write(scratch.registry(), paths.journal));
        // The proxy values are still in place, but the journal names another identity, so they do
        // not count as ours.
        EXPECT_EQ(proxy.verify(), false);
        auto applied = proxy.apply(ProxyEndpoint::loopback(7891));
        ASSERT_TRUE(applied) << applied.error().display();
        // A takeover must keep the old snapshot. Taking a new one would record the 7890 proxy
        // settings as the user's, and restore would bring those back.
        EXPECT_EQ(RecoveryJournal::read(scratch.registry(), paths.journal).value()->snapshot, user);
    }
    EXPECT_EQ(proxy.restore(), RestoreOutcome::Restored);
    EXPECT_EQ(settings(), user);
}

}  // namespace
}  // namespace corvent::winproxy
