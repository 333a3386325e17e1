/*
 * Drives SystemProxy's apply, restore and verify against an in-memory registry, a fake process
 * table and a recording notifier. Hooks on single registry calls or on the notification let a
 * foreign edit, a takeover or a failure land at an exact step. The tests then compare the Internet
 * Settings values, the recovery journal and the reported error, since the journal must outlive any
 * state in which Windows may still depend on the endpoint. ProxyRig holds these parts together,
 * and tables whose cases plant hooks build a new rig per case so that nothing carries over.
 */
#include <gtest/gtest.h>

#include <functional>

#include "corvent/winproxy/system_proxy.hpp"
#include "corvent/winproxy/testing/fake_processes.hpp"
#include "corvent/winproxy/testing/in_memory_registry.hpp"
#include "corvent/winproxy/testing/recording_notifier.hpp"
#include "test_printers.hpp"

namespace corvent::winproxy {
namespace {

using testing::FakeProcesses;
using testing::InMemoryRegistry;
using testing::kAny;
using testing::RecordingNotifier;
using testing::RegistryOp;
using Kind = SystemProxyError::Kind;
using State = ProcessLookup::State;
using enum ProxyValueName;

constexpr std::string_view kSettings = kInternetSettingsKey;
constexpr std::string_view kJournal = kRecoveryJournalKey;
// A process is identified by pid and creation time together, so a reused pid with another creation
// time is a different process.
constexpr ProcessIdentity kSelf{100, 5000};
const ProxyEndpoint kEndpoint = ProxyEndpoint::loopback(7890);

RegistryValue text(std::string_view value) { return RegistryValue::text(value); }
RegistryValue dword(std::uint32_t value) { return RegistryValue::dword(value); }

// The backend over an in-memory registry in which the test can act as
// another program.
struct ProxyRig {
    ProxyRig() {
        // The user's own settings: proxy off, a bypass list, nothing else.
        set(ProxyEnable, dword(0));
        set(ProxyOverride, text("*.corp.example"));
    }

    // Edits made this way must not show up in settings_writes(): some tests expect zero there
    // without clearing the calls after the constructor has run.
    void set(ProxyValueName name, const RegistryValue& value) { registry.put(kSettings, value_name(name), value); }
    void remove(ProxyValueName name) { registry.erase(kSettings, value_name(name)); }
    // A value, or no value at all.
    void assign(ProxyValueName name, const std::optional<RegistryValue>& value) {
        if (value)
            set(name, *value);
        else
            remove(name);
    }
    std::optional<RegistryValue> get(ProxyValueName name) const { return registry.get(kSettings, value_name(name)); }

    // Absent values stay nullopt, so comparing two results covers which values exist as well as
    // what they contain.
    ProxySettings settings() const {
        ProxySettings all;
        for (const ProxyValueName name : kProxyValueNames) all[name] = get(name);
        return all;
    }

    // A journal that cannot be read is a test failure here, not an empty result. Tests that expect
    // an unreadable one call RecoveryJournal::read themselves.
    std::optional<RecoveryJournal> journal() {
        auto read = RecoveryJournal::read(registry);
        EXPECT_TRUE(read) << read.error().display();
        return read ? *read : std::nullopt;
    }

    // Demands that the endpoint was really written: apply yields true when it was already in force
    // and false when it had to write.
    void apply_ok(const ProxyEndpoint& endpoint = kEndpoint) {
        auto applied = proxy.apply(endpoint);
        ASSERT_TRUE(applied) << applied.error().display();
        ASSERT_FALSE(*applied);
    }

    int settings_writes() const {
        // Deletions count as changes too, because applying an endpoint also removes AutoConfigURL.
        return registry.count(RegistryOp::Set, kSettings) + registry.count(RegistryOp::DeleteValue, kSettings);
    }

    // What another instance leaves behind: its journal over the user's
    // settings and, once applied, its endpoint in place.
    void leave_journal_of(ProcessIdentity owner, bool applied) {
        // The last two fields are active and applied. settings() has to be taken before the loop
        // below puts the endpoint in place, or the snapshot would hold the endpoint instead of the
        // user's values.
        const RecoveryJournal other{kEndpoint.server, kEndpoint.override_list, owner, settings(), true, applied};
        ASSERT_TRUE(other.write(registry));
        if (applied) {
            // assign rather than set, because owned_settings has entries without a value, and
            // those must be removed.
            for (const auto& [name, value] : owned_settings(kEndpoint)) assign(name, value);
        }
    }

    // A journal whose write stopped before its last values: its owner is in
    // place, "Active" is still 0 and a snapshot marker is missing. Returns
    // what completes it.
    std::function<void(InMemoryRegistry&)> leave_unfinished_journal_of(ProcessIdentity owner) {
        const RecoveryJournal other{kEndpoint.server, kEndpoint.override_list, owner, settings(), true, false};
        EXPECT_TRUE(other.write(registry));
        // Copied before the damage below, so it still holds the marker and "Active" as 1.
        const auto complete = registry.values(kJournal);
        registry.erase(kJournal, "AutoDetect.Exists");
        registry.put(kJournal, "Active", dword(0));
        // Captures the copy by value because the closure outlives this call, and takes the
        // registry as a parameter so that it can serve directly as a registry hook.
        return [complete](InMemoryRegistry& r) {
            for (const auto& [name, value] : complete) r.put(kJournal, name, value);
        };
    }

    InMemoryRegistry registry;
    FakeProcesses processes{kSelf};
    RecordingNotifier notifier;
    // Members are initialised in declaration order, so the fakes that this is built from must stay
    // above it.
    SystemProxy proxy{registry, processes, notifier};
};

// Single-scenario tests use the rig's members directly; gtest constructs a new fixture, and so a
// new rig, for each test.
class SystemProxyTest : public ::testing::Test, protected ProxyRig {};

TEST_F(SystemProxyTest, ApplyJournalsFirstAndRestoreBringsTheUserSettingsBack) {
    const ProxySettings user = settings();
    bool journaled_first = false;
    const auto check_journal = [&](InMemoryRegistry& r) {
        // read_active can fail, find no flag or find one; only a flag that is present and true
        // counts as journaled.
        const auto active = RecoveryJournal::read_active(r);
        journaled_first = active && *active == std::optional<bool>(true);
    };
    // The user has no AutoConfigURL, yet apply is expected to issue the deletion anyway. If the
    // hook did not run, journaled_first would stay false and the test would fail.
    registry.before(RegistryOp::DeleteValue, kSettings, kAny, 1, check_journal);

    apply_ok();
    EXPECT_TRUE(journaled_first);
    EXPECT_EQ(settings(), owned_settings(kEndpoint));
    const auto written = journal();
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->active);
    EXPECT_TRUE(written->applied);
    EXPECT_EQ(written->owner, kSelf);
    EXPECT_EQ(written->snapshot, user);
    EXPECT_EQ(written->endpoint_server, "127.0.0.1:7890");
    // One notification per apply and one more per restore, hence 2 further down.
    EXPECT_EQ(notifier.calls(), 1);
    EXPECT_EQ(proxy.verify(), true);

    EXPECT_EQ(proxy.restore(), RestoreOutcome::Restored);
    EXPECT_EQ(settings(), user);
    EXPECT_FALSE(registry.has_key(kJournal));
    EXPECT_EQ(notifier.calls(), 2);
    EXPECT_EQ(proxy.verify(), false);
    EXPECT_EQ(proxy.restore(), RestoreOutcome::NothingToRestore);
}

TEST_F(SystemProxyTest, ApplyingAgain) {
    const ProxySettings user = settings();
    apply_ok();
    registry.clear_calls();
    // True means already in force. The journal must not be torn down and rebuilt either, hence the
    // check that no tree was deleted.
    EXPECT_EQ(proxy.apply(kEndpoint), true);
    EXPECT_EQ(settings_writes(), 0);
    EXPECT_EQ(registry.count(RegistryOp::DeleteTree), 0);

    // Another port: the old endpoint goes first, so the new journal holds the
    // user's values rather than ours.
    const ProxyEndpoint other = ProxyEndpoint::loopback(7891);
    apply_ok(other);
    EXPECT_EQ(settings(), owned_settings(other));
    EXPECT_EQ(journal()->snapshot, user);
    EXPECT_EQ(proxy.restore(), RestoreOutcome::Restored);
    EXPECT_EQ(settings(), user);
}

TEST_F(SystemProxyTest, ApplyAgainRewritesWhenWindowsLostTheEndpoint) {
    apply_ok();
    set(ProxyEnable, dword(0));  // e.g. the user switched the proxy off
    // The journal still says applied, so apply has to compare the real settings as well. apply_ok
    // fails if apply answers that the endpoint is already in force.
    apply_ok();
    EXPECT_EQ(settings(), owned_settings(kEndpoint));
}

TEST_F(SystemProxyTest, AJournalOfARunningInstanceIsNeverTouched) {
    const ProcessIdentity other{4242, 777};
    // Registered as running with the same creation time as in the journal, which is what makes the
    // owner count as alive.
    processes.run(other);
    leave_journal_of(other, true);
    const ProxySettings before = settings();
    const auto journal_before = registry.values(kJournal);
    registry.clear_calls();

    const auto applied = proxy.apply(kEndpoint);
    const auto restored = proxy.restore();
    ASSERT_FALSE(applied.has_value());
    ASSERT_FALSE(restored.has_value());
    for (const SystemProxyError& error : {applied.error(), restored.error()}) {
        EXPECT_EQ(error.kind, Kind::OwnedByOtherInstance);
        EXPECT_EQ(error.display(), "another Corvent process owns the system proxy (pid 4242)");
    }
    // False although the endpoint is in the registry, because the journal belongs to someone else.
    EXPECT_EQ(proxy.verify(), false);
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(registry.values(kJournal), journal_before);
    EXPECT_EQ(settings_writes(), 0);
}

TEST_F(SystemProxyTest, AJournalOfAnEndedOwnerIsTakenOver) {
    const ProxySettings user = settings();
    // An owner counts as gone if its pid is 0, unknown, exited, unqueryable, or running with
    // another creation time, here 778 against 777 in the journal. A journal with this process's
    // own identity may be restored as well. Where lookup is nullopt the fake process table is left
    // as it is.
    const struct {
        const char* situation;
        ProcessIdentity owner;
        std::optional<ProcessLookup> lookup;
    } cases[] = {
        {"pid 0", {0, 777}, std::nullopt},
        {"no such process", {4242, 777}, std::nullopt},
        {"exited", {4242, 777}, ProcessLookup{State::Exited}},
        {"id reused", {4242, 777}, ProcessLookup{State::Running, 778}},
        {"refuses a limited query", {4242, 777}, ProcessLookup{State::Unqueryable}},
        {"this process", kSelf, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.lookup) processes.set(c.owner.pid, *c.lookup);
        // The snapshot comes from the current settings, so each round relies on the one before
        // having brought the user's values back.
        leave_journal_of(c.owner, true);
        EXPECT_EQ(proxy.restore(), RestoreOutcome::Restored) << c.situation;
        EXPECT_EQ(settings(), user) << c.situation;
        EXPECT_FALSE(registry.has_key(kJournal)) << c.situation;
        // The cases share one rig, so the pid's entry is reset. The last case resets this
        // process's own entry, which is why kSelf is registered again afterwards.
        processes.set(c.owner.pid, {});
        processes.run(kSelf);
    }

    // apply takes over too, and its journal holds the user's values.
    leave_journal_of({4242, 777}, true);
    apply_ok();
    EXPECT_EQ(journal()->owner, kSelf);
    EXPECT_EQ(journal()->snapshot, user);
}

TEST_F(SystemProxyTest, SettingsChangedByAnotherProgramAreKept) {
    apply_ok();
    set(ProxyServer, text("10.0.0.1:8080"));
    EXPECT_EQ(proxy.verify(), false);
    registry.clear_calls();

    // With a foreign ProxyServer in place the restore writes nothing at all, and since the
    // settings no longer name the listener the journal can go.
    EXPECT_EQ(proxy.restore(), RestoreOutcome::ExternalPreserved);
    EXPECT_EQ(settings_writes(), 0);
    EXPECT_EQ(get(ProxyServer), text("10.0.0.1:8080"));
    // Left on even though apply turned it on: switching it off would disable the other program's
    // proxy.
    EXPECT_EQ(get(ProxyEnable), dword(1));
    EXPECT_FALSE(registry.has_key(kJournal));
}

TEST_F(SystemProxyTest, RestoreKeepsValuesThatAreNoLongerOurs) {
    set(AutoDetect, dword(1));
    const ProxySettings user = settings();

    apply_ok();
    set(AutoDetect, dword(1));  // the user turns detection back on
    set(AutoConfigURL, text("http://pac.other.example/proxy.pac"));
    EXPECT_EQ(proxy.restore(), RestoreOutcome::Restored);
    // The foreign AutoConfigURL is kept although the user's snapshot had none. AutoDetect needs no
    // adjustment, as the value set after the apply and the snapshot are both 1.
    ProxySettings expected = user;
    expected[AutoConfigURL] = text("http://pac.other.example/proxy.pac");
    EXPECT_EQ(settings(), expected);

    // A missing AutoDetect counts as ours and gets the user's value back.
    remove(AutoConfigURL);
    apply_ok();
    remove(AutoDetect);
    // Traced for AutoDetect: the user has 1, apply writes 0, the test removes it, and the restore
    // writes 1 again.
    EXPECT_EQ(proxy.restore(), RestoreOutcome::Restored);
    EXPECT_EQ(settings(), user);
}

TEST_F(SystemProxyTest, AFailedFirstWriteIsRolledBack) {
    const ProxySettings user = settings();
    // The trailing 1 picks the first matching call. The user has no AutoConfigURL, so nothing of
    // theirs is lost by the time ProxyServer is refused, and the rollback can finish.
    registry.fail(RegistryOp::Set, kSettings, "ProxyServer", kErrorAccessDenied, 1);
    auto applied = proxy.apply(kEndpoint);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind, Kind::RolledBack);
    EXPECT_EQ(applied.error().error.context, "write Internet Settings value");
    EXPECT_TRUE(applied.error().display().starts_with(
        "system proxy apply failed and the original settings were restored: write Internet Settings value: "));
    EXPECT_EQ(settings(), user);
    EXPECT_FALSE(registry.has_key(kJournal));
}

TEST_F(SystemProxyTest, APartialApplyThatCannotBeAttributedKeepsItsJournal) {
    set(AutoConfigURL, text("http://pac.corp.example/proxy.pac"));
    // Unlike in the test above, the user's AutoConfigURL has already been deleted when this write
    // fails. A missing value does not show who removed it, and no ProxyServer of ours is there as
    // evidence, so the rollback refuses to guess.
    registry.fail(RegistryOp::Set, kSettings, "ProxyServer", kErrorAccessDenied, 1);
    auto applied = proxy.apply(kEndpoint);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind, Kind::RollbackFailed);
    EXPECT_EQ(applied.error().rollback_error,
              (BackendError{"restore incomplete apply",
                            "partial settings cannot be attributed safely; recovery journal retained"}));
    ASSERT_TRUE(journal());
    // Active but not applied is the mark of an apply that began and did not finish.
    EXPECT_TRUE(journal()->active);
    EXPECT_FALSE(journal()->applied);
}

// Another program edits the settings at each point where an apply could
// overwrite it; the apply stops and undoes only what can be attributed to it.
TEST_F(SystemProxyTest, EditsByAnotherProgramDuringApply) {
    // Captured by reference in the hooks below, so it has to live as long as the table.
    const std::string foreign = "10.1.1.1:3128";
    const struct {
        const char* situation;
        // Plants the edit on a new rig before apply runs; check looks at the registry once apply
        // has failed.
        std::function<void(ProxyRig&)> arrange;
        // How the rollback ended, whereas error is the reason why apply stopped.
        Kind kind;
        BackendError error;
        std::function<void(ProxyRig&)> check;
    } cases[] = {
        {"between two writes",
         [](ProxyRig& t) {
             // The edit arrives as ProxyOverride is about to be written, so that write still goes
             // through and the change is noticed after it. AutoDetect=1 differs from the 0 apply
             // writes, so the rollback leaves it alone while it undoes ProxyServer and
             // ProxyOverride.
             t.registry.before(RegistryOp::Set, kSettings, "ProxyOverride", 1,
                               [](InMemoryRegistry& r) { r.put(kSettings, "AutoDetect", dword(1)); });
         },
         Kind::RolledBack,
         {"apply system proxy", "settings changed during application; stopping further writes"},
         [](ProxyRig& t) {
             EXPECT_EQ(t.get(AutoDetect), dword(1));
             EXPECT_EQ(t.get(ProxyServer), std::nullopt);
             EXPECT_EQ(t.get(ProxyOverride), text("*.corp.example"));
         }},
        {"before a write is read back",
         [&](ProxyRig& t) {
             // Replaces the value between the write and its read-back. The server is now foreign,
             // so the rollback must not remove it.
             t.registry.after(RegistryOp::Set, kSettings, "ProxyServer", 1,
                              [&](InMemoryRegistry& r) { r.put(kSettings, "ProxyServer", text(foreign)); });
         },
         Kind::ExternalPreserved,
         {"verify Internet Settings write", "ProxyServer changed before it could be read back"},
         [&](ProxyRig& t) { EXPECT_EQ(t.get(ProxyServer), text(foreign)); }},
        {"before a deletion is read back",
         [](ProxyRig& t) {
             t.set(AutoConfigURL, text("http://pac.corp.example/a.pac"));
             // The new b.pac is neither the user's a.pac nor the absence that apply wanted. The
             // rollback leaves it in place and keeps the journal, which still holds a.pac.
             t.registry.after(RegistryOp::DeleteValue, kSettings, "AutoConfigURL", 1, [](InMemoryRegistry& r) {
                 r.put(kSettings, "AutoConfigURL", text("http://pac.corp.example/b.pac"));
             });
         },
         Kind::RollbackFailed,
         {"verify Internet Settings deletion", "AutoConfigURL was recreated before it could be read back"},
         [](ProxyRig& t) {
             EXPECT_EQ(t.get(AutoConfigURL), text("http://pac.corp.example/b.pac"));
             EXPECT_TRUE(t.registry.has_key(kJournal));
         }},
        {"removed before a write is read back",
         [](ProxyRig& t) {
             // The read-back finds no value, so the reported cause is the plain file-not-found
             // message. No ProxyServer is also what the user had.
             t.registry.after(RegistryOp::Set, kSettings, "ProxyServer", 1,
                              [](InMemoryRegistry& r) { r.erase(kSettings, "ProxyServer"); });
         },
         Kind::RolledBack,
         {"read back Internet Settings value", BackendError::from_os("", kErrorFileNotFound).message},
         [](ProxyRig& t) { EXPECT_EQ(t.get(ProxyServer), std::nullopt); }},
        {"after the flush",
         [](ProxyRig& t) {
             // The single writes have been read back by now, so only the check of the settings as
             // a whole can notice this. ProxyEnable=0 equals the user's value, and the rest is
             // still ours and is undone.
             t.registry.after(RegistryOp::Flush, kSettings, kAny, 1,
                              [](InMemoryRegistry& r) { r.put(kSettings, "ProxyEnable", dword(0)); });
         },
         Kind::RolledBack,
         {"verify system proxy",
          "Windows did not retain the Corvent endpoint; observed ProxyEnable=0, ProxyServer=127.0.0.1:7890, "
          "ProxyOverride=<local>;localhost;127.*, AutoConfigURL=<none>, AutoDetect=Some(0)"},
         [](ProxyRig& t) {
             EXPECT_EQ(t.get(ProxyServer), std::nullopt);
             EXPECT_EQ(t.get(ProxyOverride), text("*.corp.example"));
             EXPECT_EQ(t.get(AutoDetect), std::nullopt);
         }},
        {"while WinINet is told",
         [&](ProxyRig& t) {
             // The callback runs on later notifications too, so the count limits the edit to the
             // first one, made by apply itself. The call in progress is already included in
             // calls().
             t.notifier.during([&t, &foreign] {
                 if (t.notifier.calls() == 1) t.set(ProxyServer, text(foreign));
             });
         },
         Kind::ExternalPreserved,
         {"verify system proxy",
          "Windows did not retain the Corvent endpoint; observed ProxyEnable=1, ProxyServer=10.1.1.1:3128, "
          "ProxyOverride=<local>;localhost;127.*, AutoConfigURL=<none>, AutoDetect=Some(0)"},
         [&](ProxyRig& t) {
             EXPECT_EQ(t.get(ProxyServer), text(foreign));
             EXPECT_FALSE(t.registry.has_key(kJournal));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        ProxyRig t;
        c.arrange(t);
        auto applied = t.proxy.apply(kEndpoint);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind, c.kind) << applied.error().display();
        EXPECT_EQ(applied.error().error, c.error);
        c.check(t);
    }
}

// The same while a restore puts the user's values back: it stops and keeps
// the journal so that the restore can be repeated.
TEST_F(SystemProxyTest, EditsByAnotherProgramDuringRestore) {
    const struct {
        const char* situation;
        std::function<void(ProxyRig&)> arrange;
        BackendError error;
    } cases[] = {
        {"between two writes",
         [](ProxyRig& t) {
             // ProxyOverride still holds our list at this moment, so the foreign value has to be
             // caught before the restore writes over it.
             t.registry.after(RegistryOp::Set, kSettings, "ProxyEnable", 1,
                              [](InMemoryRegistry& r) { r.put(kSettings, "ProxyOverride", text("x.example")); });
         },
         {"restore system proxy", "settings changed during restoration; journal retained"}},
        {"before the flush",
         [](ProxyRig& t) {
             // Deleting AutoDetect is the last change this restore makes, so no further write
             // follows that could notice the edit; the check ahead of the flush has to.
             t.registry.after(RegistryOp::DeleteValue, kSettings, "AutoDetect", 1,
                              [](InMemoryRegistry& r) { r.put(kSettings, "ProxyOverride", text("x.example")); });
         },
         {"restore system proxy", "settings changed before restoration flush; journal retained"}},
        {"before a write is read back",
         [](ProxyRig& t) {
             // The restore has just written 0, and the read-back finds 1.
             t.registry.after(RegistryOp::Set, kSettings, "ProxyEnable", 1,
                              [](InMemoryRegistry& r) { r.put(kSettings, "ProxyEnable", dword(1)); });
         },
         {"verify Internet Settings write", "ProxyEnable changed before it could be read back"}},
        {"before a deletion is read back",
         [](ProxyRig& t) {
             t.registry.after(RegistryOp::DeleteValue, kSettings, "ProxyServer", 1,
                              [](InMemoryRegistry& r) { r.put(kSettings, "ProxyServer", text("10.1.1.1:3128")); });
         },
         {"verify Internet Settings deletion", "ProxyServer was recreated before it could be read back"}},
        {"while WinINet is told",
         [](ProxyRig& t) {
             // The values are back by now, but a PAC address on port 7890 makes Windows depend on
             // the listener again, so the restore may not report success.
             t.notifier.during([&t] { t.set(AutoConfigURL, text("http://127.0.0.1:7890/proxy.pac")); });
         },
         {"verify proxy restoration",
          "Windows still references the owned listener; the recovery journal must be retained"}},
        {"a per-protocol list that still names the listener",
         [](ProxyRig& t) { t.set(ProxyServer, text("http=127.0.0.1:7890;https=localhost:7890")); },
         {"restore system proxy",
          "an externally edited proxy server list still references the owned listener; recovery is required "
          "before it can stop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        ProxyRig t;
        // Must come before arrange, or the hooks would act on apply's calls instead of the
        // restore's.
        t.apply_ok();
        c.arrange(t);
        auto restored = t.proxy.restore();
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error().kind, Kind::Backend);
        EXPECT_EQ(restored.error().error, c.error);
        const auto kept = t.journal();
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->active);
    }
}

TEST_F(SystemProxyTest, SettingsThatCannotBeReadSafelyBlockTheRestore) {
    // Each case leaves open whether Windows still uses the listener. ProxyEnable must be a DWORD
    // of 0 or 1, the right ProxyServer bytes under the expandable string type are refused, and a
    // PAC address matters even with ProxyEnable at 0.
    const struct {
        // A nullopt value removes the entry.
        std::vector<std::pair<ProxyValueName, std::optional<RegistryValue>>> values;
        const char* message;
    } cases[] = {
        {{{ProxyEnable, dword(2)}}, "ProxyEnable has an unrecognized registry value"},
        {{{ProxyEnable, text("1")}}, "ProxyEnable has an unrecognized registry value"},
        {{{ProxyServer, RegistryValue{text("127.0.0.1:7890").bytes, kRegExpandSz}}},
         "ProxyServer has an unrecognized registry value"},
        {{{ProxyEnable, dword(0)}, {AutoConfigURL, text("file:///C:/proxy.pac")}},
         "AutoConfigURL cannot be safely parsed"},
        {{{AutoConfigURL, dword(1)}}, "AutoConfigURL has an unrecognized registry value"},
        {{{ProxyServer, text(";;")}}, "enabled proxy has an empty server list"},
        {{{ProxyServer, std::nullopt}}, "enabled proxy has no server"},
        {{{ProxyServer, text("http=127.0.0.1:7890;ftp=bad host:21")}}, "ProxyServer contains an unrecognized address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ProxyRig t;
        t.apply_ok();
        for (const auto& [name, value] : c.values) t.assign(name, value);
        const BackendError expected{"read proxy dependency", c.message};
        auto restored = t.proxy.restore();
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error().error, expected);
        // Moving to another port has to undo the old endpoint first, so it runs into the same
        // unreadable value as the restore.
        auto applied = t.proxy.apply(ProxyEndpoint::loopback(7891));
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().error, expected);
        EXPECT_TRUE(t.journal()->active);
    }
}

TEST_F(SystemProxyTest, AUsersOwnFilePacAddressIsRestoredButKeepsTheJournal) {
    set(AutoConfigURL, text("file:///C:/proxy.pac"));
    apply_ok();
    EXPECT_EQ(get(AutoConfigURL), std::nullopt);

    const BackendError unsafe{"read proxy dependency", "AutoConfigURL cannot be safely parsed"};
    // The restore writes the user's file address back and then checks that nothing refers to the
    // listener. That check cannot parse the address, so the call fails although the values are
    // already restored.
    auto restored = proxy.restore();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().error, unsafe);
    EXPECT_EQ(get(AutoConfigURL), text("file:///C:/proxy.pac"));
    EXPECT_EQ(get(ProxyEnable), dword(0));
    // Staying active has a price: the next apply is refused with the same error until the address
    // is changed.
    EXPECT_TRUE(journal()->active);
    EXPECT_EQ(proxy.apply(kEndpoint).error().error, unsafe);
}

TEST_F(SystemProxyTest, RegistryFailuresNameTheirStep) {
    // Backend cases stop before the first settings write; in the others a rollback has run. For
    // "mark applied" the 2 selects the second write of "Applied", because the first belongs to
    // writing the journal itself.
    const struct {
        const char* situation;
        std::function<void(ProxyRig&)> arrange;
        Kind kind;
        const char* context;
    } cases[] = {
        {"open", [](ProxyRig& t) { t.registry.fail(RegistryOp::OpenKey, kSettings, kAny, kErrorAccessDenied, 1); },
         Kind::Backend, "open Internet Settings"},
        {"query",
         [](ProxyRig& t) { t.registry.fail(RegistryOp::Query, kSettings, "ProxyOverride", kErrorAccessDenied, 1); },
         Kind::Backend, "read Internet Settings value"},
        {"type above 11",
         [](ProxyRig& t) {
             // This is the user's own value. Its type is refused while the settings are read, so
             // apply never reaches a point where it would have to put such a value back.
             t.set(AutoDetect, RegistryValue{{1}, 12});
         },
         Kind::Backend, "read Internet Settings value"},
        {"current process",
         [](ProxyRig& t) {
             t.processes.fail_current({"inspect current process", "denied"});
         },
         Kind::Backend, "inspect current process"},
        {"journal", [](ProxyRig& t) { t.registry.fail(RegistryOp::Set, kJournal, "OwnerPid", kErrorAccessDenied, 1); },
         Kind::Backend, "write recovery journal header"},
        {"delete",
         [](ProxyRig& t) {
             t.set(AutoConfigURL, text("http://pac.corp.example/a.pac"));
             // The refused deletion leaves the address where it was, so the rollback can finish.
             t.registry.fail(RegistryOp::DeleteValue, kSettings, "AutoConfigURL", kErrorAccessDenied, 1);
         },
         Kind::RolledBack, "delete Internet Settings value"},
        {"read back",
         [](ProxyRig& t) {
             // The failure is planted from inside the hook so that earlier queries of
             // ProxyOverride succeed and the read-back is the one that is refused.
             t.registry.after(RegistryOp::Set, kSettings, "ProxyOverride", 1, [](InMemoryRegistry& r) {
                 r.fail(RegistryOp::Query, kSettings, "ProxyOverride", kErrorAccessDenied, 1);
             });
         },
         Kind::RolledBack, "read back Internet Settings value"},
        {"read back of a deletion",
         [](ProxyRig& t) {
             t.set(AutoConfigURL, text("http://pac.corp.example/a.pac"));
             // Here the deletion did happen and only its read-back fails. The address is gone and
             // cannot be attributed, hence RollbackFailed, in contrast to the refused deletion
             // above.
             t.registry.after(RegistryOp::DeleteValue, kSettings, "AutoConfigURL", 1, [](InMemoryRegistry& r) {
                 r.fail(RegistryOp::Query, kSettings, "AutoConfigURL", kErrorAccessDenied, 1);
             });
         },
         Kind::RollbackFailed, "read back deleted Internet Settings value"},
        {"flush", [](ProxyRig& t) { t.registry.fail(RegistryOp::Flush, kSettings, kAny, kErrorAccessDenied, 1); },
         Kind::RolledBack, "flush Internet Settings"},
        {"mark applied",
         [](ProxyRig& t) { t.registry.fail(RegistryOp::Set, kJournal, "Applied", kErrorAccessDenied, 2); },
         Kind::RolledBack, "mark recovery journal applied"},
        {"notify",
         [](ProxyRig& t) {
             t.notifier.fail_with({"notify WinINet settings changed", "denied"});
         },
         Kind::RollbackFailed, "notify WinINet settings changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        ProxyRig t;
        c.arrange(t);
        // Taken after arrange, because some cases change the user's settings first.
        const ProxySettings user = t.settings();
        auto applied = t.proxy.apply(kEndpoint);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind, c.kind) << applied.error().display();
        EXPECT_EQ(applied.error().error.context, c.context);
        if (c.kind == Kind::Backend) {
            EXPECT_EQ(t.settings_writes(), 0);
        }
        if (c.kind == Kind::RolledBack) {
            EXPECT_EQ(t.settings(), user);
            EXPECT_FALSE(t.registry.has_key(kJournal));
        }
    }

    // The notifier fails again inside the rollback: the values are back, but
    // the journal stays for a later restore.
    ProxyRig t;
    t.notifier.fail_with({"refresh WinINet settings", "denied"});
    auto applied = t.proxy.apply(kEndpoint);
    ASSERT_FALSE(applied);
    // The same text as the original error, since the fake refuses the rollback's notification just
    // as it refused the first.
    EXPECT_EQ(applied.error().rollback_error, (BackendError{"refresh WinINet settings", "denied"}));
    EXPECT_EQ(applied.error().display(),
              "system proxy apply failed (refresh WinINet settings: denied); rollback also failed "
              "(refresh WinINet settings: denied)");
    EXPECT_TRUE(t.registry.has_key(kJournal));
}

// Another instance takes the journal over while an apply runs: the rollback
// leaves that instance's journal and settings alone and says why.
TEST_F(SystemProxyTest, ARollbackLeavesAJournalThatAnotherInstanceTookOver) {
    const ProcessIdentity other{4242, 777};
    // Only the owner is replaced. The rest of the journal stays readable, so the rollback gets as
    // far as recognising whose it is.
    const auto take_over = [other](InMemoryRegistry& r) {
        r.put(kJournal, "OwnerPid", dword(other.pid));
        r.put(kJournal, "OwnerCreationTime", RegistryValue::qword(other.creation_time));
    };
    const BackendError refused_flush = BackendError::from_os("flush Internet Settings", kErrorAccessDenied);
    const BackendError refused_notify{"notify WinINet settings changed", "denied"};
    // The two rollback contexts tell which stage failed: before the values were completely
    // applied, or afterwards while notifying.
    const struct {
        const char* situation;
        std::function<void(ProxyRig&)> arrange;
        BackendError apply_error;
        const char* rollback_context;
    } cases[] = {
        {"while the values are written",
         [&](ProxyRig& t) {
             // Hook and failure sit on the same flush: the takeover happens first, then the flush
             // is refused and the rollback meets the new owner.
             t.registry.before(RegistryOp::Flush, kSettings, kAny, 1, take_over);
             t.registry.fail(RegistryOp::Flush, kSettings, kAny, kErrorAccessDenied, 1);
         },
         refused_flush, "restore incomplete proxy apply"},
        {"while WinINet is told",
         [&](ProxyRig& t) {
             t.notifier.during([&t, &take_over] { take_over(t.registry); });
             t.notifier.fail_with(refused_notify);
         },
         refused_notify, "restore after proxy apply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        ProxyRig t;
        // Without this the new owner would count as ended, and the rollback would go ahead with
        // its journal.
        t.processes.run(other);
        c.arrange(t);
        auto applied = t.proxy.apply(kEndpoint);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind, Kind::RollbackFailed);
        EXPECT_EQ(applied.error().error, c.apply_error);
        EXPECT_EQ(applied.error().rollback_error,
                  (BackendError{c.rollback_context, "another Corvent process owns the system proxy (pid 4242)"}));
        // Our endpoint stays in place, because from now on it is for the other instance's journal
        // to undo.
        EXPECT_EQ(t.get(ProxyServer), text(kEndpoint.server));
        EXPECT_EQ(t.journal()->owner, other);
    }
}

TEST_F(SystemProxyTest, AnUnsupportedTypeInTheJournalIsNotWrittenBack) {
    leave_journal_of(kSelf, true);
    // Only the recorded type is changed. The restore has to refuse it before writing, so
    // ProxyOverride keeps the list that apply put there.
    registry.put(kJournal, "ProxyOverride.Type", dword(12));
    auto restored = proxy.restore();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().error, (BackendError{"restore registry value", "unsupported registry type 12"}));
    EXPECT_EQ(get(ProxyOverride), text("<local>;localhost;127.*"));
}

TEST_F(SystemProxyTest, VerifyReadsNoSettingsWithoutAnAppliedJournal) {
    EXPECT_EQ(proxy.verify(), false);
    leave_journal_of(kSelf, false);
    EXPECT_EQ(proxy.verify(), false);
    // The answer comes from the journal alone, both with no journal and with one that is not
    // marked applied.
    EXPECT_EQ(registry.count(RegistryOp::OpenKey, kSettings), 0);
}

TEST_F(SystemProxyTest, AnApplyThatNeverCompletedIsUndoneOnlyWhereItCanBeAttributed) {
    const ProxySettings user = settings();

    // Nothing was written yet.
    leave_journal_of({4242, 1}, false);
    registry.clear_calls();
    EXPECT_EQ(proxy.restore(), RestoreOutcome::Restored);
    EXPECT_EQ(settings_writes(), 0);
    EXPECT_FALSE(registry.has_key(kJournal));

    // ProxyServer was ours before ProxyEnable was turned on.
    leave_journal_of({4242, 1}, false);
    set(ProxyServer, text(kEndpoint.server));
    set(ProxyOverride, text(kEndpoint.override_list));
    // ProxyEnable is still 0, but ProxyServer holds exactly the journaled endpoint. That is proof
    // enough to undo both values.
    EXPECT_EQ(proxy.restore(), RestoreOutcome::Restored);
    EXPECT_EQ(settings(), user);

    // Somebody else replaced ProxyServer after our writes began.
    leave_journal_of({4242, 1}, false);
    set(ProxyServer, text("10.1.1.1:3128"));
    // A foreign server in an unfinished apply is kept, and the journal is dropped because its
    // listener is not referenced.
    EXPECT_EQ(proxy.restore(), RestoreOutcome::ExternalPreserved);
    EXPECT_EQ(get(ProxyServer), text("10.1.1.1:3128"));
    EXPECT_FALSE(registry.has_key(kJournal));
}

TEST_F(SystemProxyTest, AnUndoneJournalIsRemovedOnceNothingReferencesTheListener) {
    leave_journal_of(kSelf, true);
    // Clears the active flag while the endpoint is still in the settings, so the journal claims to
    // be undone and Windows says otherwise.
    ASSERT_TRUE(RecoveryJournal::deactivate(registry));
    auto restored = proxy.restore();
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().error.context, "verify proxy restoration");
    EXPECT_TRUE(registry.has_key(kJournal));

    set(ProxyEnable, dword(0));
    // ProxyServer still names the listener, but with ProxyEnable at 0 it is not in use, so the
    // leftover journal can be removed.
    EXPECT_EQ(proxy.restore(), RestoreOutcome::NothingToRestore);
    EXPECT_FALSE(registry.has_key(kJournal));
}

// A journal write cut short before any Internet Settings value changed is
// not active, so it must not block later runs.
TEST_F(SystemProxyTest, AnInterruptedJournalWriteDoesNotBlockLaterRuns) {
    const ProxySettings user = settings();
    // Stops in the middle of the snapshot, before "Active" is set, so no settings value can have
    // been touched.
    registry.fail(RegistryOp::Set, kJournal, "ProxyOverride.Data", kErrorAccessDenied, 1);
    auto applied = proxy.apply(kEndpoint);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().error.context, "write recovery snapshot value");
    EXPECT_EQ(settings_writes(), 0);
    ASSERT_FALSE(RecoveryJournal::read(registry));  // incomplete

    EXPECT_EQ(proxy.verify(), false);
    // Being incomplete must not surface as an error here: a journal that never became active has
    // nothing to undo.
    EXPECT_EQ(proxy.restore(), RestoreOutcome::NothingToRestore);
    EXPECT_FALSE(registry.has_key(kJournal));
    EXPECT_EQ(settings(), user);

    registry.fail(RegistryOp::Set, kJournal, "AutoDetect.Exists", kErrorAccessDenied, 1);
    // Interrupts a second write at a later value, this time to let apply rather than restore meet
    // the remains.
    ASSERT_FALSE(proxy.apply(kEndpoint));
    apply_ok();  // straight over the incomplete journal
    EXPECT_EQ(journal()->snapshot, user);
}

// A write cut short by a process that has ended, or by this one, holds
// nothing in force and is removed; so is one cut short before its owner was
// recorded.
TEST_F(SystemProxyTest, AnUnfinishedJournalOfNoLiveInstanceIsRemoved) {
    // Taken from the fixture's rig but valid for the rigs below, as each constructor sets up the
    // same user settings.
    const ProxySettings user = settings();
    const struct {
        const char* situation;
        ProcessIdentity owner;
        std::optional<ProcessLookup> lookup;
        // False removes the creation time. A pid alone does not identify a process, so the journal
        // is removed although 4242 with creation time 777 is running.
        bool owner_recorded;
    } cases[] = {
        {"this process", kSelf, std::nullopt, true},
        {"no such process", {4242, 777}, std::nullopt, true},
        {"exited", {4242, 777}, ProcessLookup{State::Exited}, true},
        {"id reused", {4242, 777}, ProcessLookup{State::Running, 778}, true},
        {"no owner yet", {4242, 777}, ProcessLookup{State::Running, 777}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        ProxyRig t;
        if (c.lookup) t.processes.set(c.owner.pid, *c.lookup);
        t.leave_unfinished_journal_of(c.owner);
        if (!c.owner_recorded) t.registry.erase(kJournal, "OwnerCreationTime");

        EXPECT_EQ(t.proxy.verify(), false);
        EXPECT_EQ(t.proxy.restore(), RestoreOutcome::NothingToRestore);
        EXPECT_FALSE(t.registry.has_key(kJournal));
        EXPECT_EQ(t.settings(), user);
        EXPECT_EQ(t.settings_writes(), 0);
    }
}

// Another instance is writing its journal: its owner goes in first and
// "Active" last. Until then the journal cannot be read, and the writer may
// finish at any moment, right after one of our reads included. Its journal
// must survive, or it would change the settings with no way back.
TEST_F(SystemProxyTest, AJournalStillBeingWrittenByALiveInstanceIsLeftToIt) {
    const ProcessIdentity other{4242, 777};
    const struct {
        const char* moment;
        // The second query is chosen because the value is read once before the read at which the
        // writer should finish. A decision based on the unfinished state is then already out of
        // date.
        std::optional<std::pair<const char*, int>> after_query;  // value name, nth query of it
    } cases[] = {
        {"still writing", std::nullopt},
        {"right after we find it not active", std::pair{"Active", 2}},
        {"right after we read its owner", std::pair{"OwnerCreationTime", 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        ProxyRig t;
        t.processes.run(other);
        const auto complete = t.leave_unfinished_journal_of(other);
        if (c.after_query) {
            // An after hook lets our query return the unfinished state while the registry already
            // holds the complete journal when the next call is made.
            t.registry.after(RegistryOp::Query, kJournal, c.after_query->first, c.after_query->second, complete);
        }
        const auto before = t.settings();
        t.registry.clear_calls();

        const auto restored = t.proxy.restore();
        ASSERT_FALSE(restored.has_value());
        EXPECT_EQ(restored.error().kind, Kind::OwnedByOtherInstance) << restored.error().display();
        EXPECT_EQ(restored.error().display(), "another Corvent process owns the system proxy (pid 4242)");
        // Deleting here could throw away a journal that has just become active, and with it the
        // other instance's only record of the user's values.
        EXPECT_EQ(t.registry.count(RegistryOp::DeleteTree), 0);
        EXPECT_EQ(t.settings_writes(), 0);
        EXPECT_EQ(t.settings(), before);
        if (c.after_query) {
            // Also shows that the hook ran: without it the snapshot marker would still be missing
            // and the journal unreadable.
            const auto finished = t.journal();
            ASSERT_TRUE(finished);
            EXPECT_TRUE(finished->active);
            EXPECT_EQ(finished->owner, other);
        }
        // Refused whether the journal is still unfinished, as in the first case, or complete by
        // now.
        const auto applied = t.proxy.apply(kEndpoint);
        ASSERT_FALSE(applied.has_value());
        EXPECT_EQ(applied.error().kind, Kind::OwnedByOtherInstance);
        EXPECT_TRUE(t.registry.has_key(kJournal));
    }
}

// The last step of a restore, removing the journal, fails: the values are
// back and the journal says so, and the next restore just removes it.
TEST_F(SystemProxyTest, ARestoreWhoseFinalDeleteFailsLeavesAnUndoneJournal) {
    const ProxySettings user = settings();
    apply_ok();
    registry.fail(RegistryOp::DeleteTree, kJournal, kAny, kErrorAccessDenied, 1);
    const auto restored = proxy.restore();
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().error, BackendError::from_os("clear recovery journal", kErrorAccessDenied));
    EXPECT_EQ(settings(), user);
    // The flag is cleared before the key is deleted. If it were still 1 after the failed delete,
    // the next restore would treat the user's own values as something to undo.
    EXPECT_EQ(registry.get(kJournal, "Active"), dword(0));
    EXPECT_EQ(proxy.verify(), false);

    registry.clear_calls();
    // Nothing refers to the listener, so the undone journal is removed without another settings
    // write.
    EXPECT_EQ(proxy.restore(), RestoreOutcome::NothingToRestore);
    EXPECT_EQ(settings_writes(), 0);
    EXPECT_FALSE(registry.has_key(kJournal));
    EXPECT_EQ(settings(), user);
}

TEST_F(SystemProxyTest, AnUnreadableActiveJournalIsKept) {
    leave_journal_of({4242, 1}, true);
    // Damages the snapshot while "Active" stays 1. Unlike a write that was cut short, this journal
    // may stand for an endpoint in force, so it is kept even though its owner has ended.
    registry.erase(kJournal, "ProxyEnable.Exists");
    const auto restored = proxy.restore();
    const auto applied = proxy.apply(kEndpoint);
    ASSERT_FALSE(restored.has_value());
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(restored.error().error.context, "read journal snapshot marker");
    EXPECT_EQ(applied.error().error.context, "read journal snapshot marker");
    // An error rather than false, because verify cannot tell whether the endpoint is applied.
    EXPECT_FALSE(proxy.verify().has_value());
    EXPECT_TRUE(registry.has_key(kJournal));
}

}  // namespace
}  // namespace corvent::winproxy
