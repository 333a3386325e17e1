/*
 * Tests the recovery journal against the in-memory registry: the layout it writes, what it reads
 * back, and how each failing step is named in the error. The tests either write a sample journal
 * or put its values directly, then read it through the journal's static functions. Failure rules
 * on chosen registry calls stand in for writes cut short and for denied access, which shows what a
 * later reader would find.
 */
#include <gtest/gtest.h>

#include <functional>

#include "corvent/winproxy/recovery_journal.hpp"
#include "corvent/winproxy/testing/in_memory_registry.hpp"
#include "test_printers.hpp"

namespace corvent::winproxy {
namespace recovery_journal_test_cases {
namespace {

using testing::InMemoryRegistry;
using testing::kAny;
using testing::RegistryOp;

constexpr std::string_view kKey = kRecoveryJournalKey;

RegistryValue raw(std::uint32_t type, std::vector<std::uint8_t> bytes) { return RegistryValue{std::move(bytes), type}; }

// Gives the two flags different values, so a mix-up between them would show. The snapshot has one
// absent setting and four present ones, among them an empty binary value, which must stay distinct
// from an absent one.
RecoveryJournal sample_journal() {
    RecoveryJournal journal;
    journal.endpoint_server = "127.0.0.1:7890";
    journal.endpoint_override = "<local>;localhost;127.*";
    // The creation time needs more than 32 bits, so storing it in a DWORD would lose part of it.
    journal.owner = {4242, 0x01DB'0000'1234'5678};
    journal.active = true;
    journal.applied = false;
    journal.snapshot = {
        {ProxyValueName::ProxyEnable, RegistryValue::dword(0)},
        {ProxyValueName::ProxyServer, std::nullopt},
        // A string without its NUL and an expandable string come back byte for byte.
        {ProxyValueName::ProxyOverride, raw(kRegSz, {'*', 0, '.', 0, 'c', 0})},
        {ProxyValueName::AutoConfigURL, raw(kRegExpandSz, {'%', 0, 'x', 0, '%', 0, 0, 0})},
        {ProxyValueName::AutoDetect, raw(kRegBinary, {})},
    };
    return journal;
}

class RecoveryJournalTest : public ::testing::Test {
protected:
    // A complete journal, written directly.
    void put_minimal_journal() {
        // The owner's two values and one marker for each setting are what a read insists on. The
        // flags and endpoint texts are left out, because they have defaults.
        registry.put(kKey, "OwnerPid", RegistryValue::dword(7));
        registry.put(kKey, "OwnerCreationTime", RegistryValue::qword(9));
        for (const ProxyValueName name : kProxyValueNames) {
            registry.put(kKey, std::string(value_name(name)) + ".Exists", RegistryValue::dword(0));
        }
    }

    BackendError read_error() {
        auto read = RecoveryJournal::read(registry);
        EXPECT_FALSE(read);
        // If the read succeeds after all, an empty error is returned, so the caller's comparison
        // fails as well instead of touching an error that is not there.
        return read ? BackendError{} : read.error();
    }

    InMemoryRegistry registry;
};

TEST_F(RecoveryJournalTest, WriteStoresTheLayoutAndReadGivesTheJournalBack) {
    const RecoveryJournal journal = sample_journal();
    ASSERT_TRUE(journal.write(registry));

    const auto stored = registry.values(kKey);
    EXPECT_EQ(stored.at("OwnerPid"), RegistryValue::dword(4242));
    EXPECT_EQ(stored.at("OwnerCreationTime"), RegistryValue::qword(0x01DB'0000'1234'5678));
    EXPECT_EQ(stored.at("Active"), RegistryValue::dword(1));
    EXPECT_EQ(stored.at("Applied"), RegistryValue::dword(0));
    EXPECT_EQ(stored.at("EndpointServer"), RegistryValue::text("127.0.0.1:7890"));
    EXPECT_EQ(stored.at("EndpointOverride"), RegistryValue::text("<local>;localhost;127.*"));
    EXPECT_EQ(stored.at("ProxyServer.Exists"), RegistryValue::dword(0));
    // An absent setting is stored as its marker alone, without type or data.
    EXPECT_FALSE(stored.contains("ProxyServer.Type"));
    EXPECT_EQ(stored.at("AutoConfigURL.Exists"), RegistryValue::dword(1));
    EXPECT_EQ(stored.at("AutoConfigURL.Type"), RegistryValue::dword(kRegExpandSz));
    // The data is always stored as binary, with the original type kept beside it as a number. That
    // is how an expandable string comes back unchanged.
    EXPECT_EQ(stored.at("AutoConfigURL.Data"), raw(kRegBinary, {'%', 0, 'x', 0, '%', 0, 0, 0}));
    // Six header values, five markers, and a type and data for each of the four settings present:
    // 19 in all.
    EXPECT_EQ(stored.size(), 6u + 5u + 2u * 4u);
    EXPECT_EQ(registry.count(RegistryOp::Flush, kKey), 1);

    // A read has three outcomes: an error, no journal, or a journal. The expected value is
    // therefore wrapped in an optional.
    EXPECT_EQ(RecoveryJournal::read(registry).value(), std::optional(journal));
}

TEST_F(RecoveryJournalTest, WritingOverAnOldJournalLeavesNoStaleSnapshotValues) {
    RecoveryJournal old = sample_journal();
    ASSERT_TRUE(old.write(registry));
    // A subkey shows whether the whole old tree goes; overwriting or deleting values alone would
    // leave it behind.
    registry.put(std::string(kKey) + "\\Leftover", "x", RegistryValue::dword(1));

    RecoveryJournal fresh = sample_journal();
    fresh.snapshot[ProxyValueName::AutoConfigURL] = std::nullopt;
    fresh.snapshot.erase(ProxyValueName::AutoDetect);  // a missing name is recorded as absent
    ASSERT_TRUE(fresh.write(registry));

    const auto stored = registry.values(kKey);
    EXPECT_FALSE(stored.contains("AutoConfigURL.Type"));
    EXPECT_FALSE(stored.contains("AutoConfigURL.Data"));
    EXPECT_EQ(stored.at("AutoDetect.Exists"), RegistryValue::dword(0));
    EXPECT_FALSE(registry.has_key(std::string(kKey) + "\\Leftover"));
    // Reading back yields an entry for each setting, so the name erased above must return as an
    // explicit nullopt before the two can be equal.
    fresh.snapshot[ProxyValueName::AutoDetect] = std::nullopt;
    EXPECT_EQ(RecoveryJournal::read(registry).value(), std::optional(fresh));
}

// Having no journal is a normal answer for read, read_active and clear, but an error for the two
// functions that change a flag. The last check makes sure none of them created the key along the
// way.
TEST_F(RecoveryJournalTest, MissingKey) {
    EXPECT_EQ(RecoveryJournal::read(registry).value(), std::nullopt);
    EXPECT_TRUE(RecoveryJournal::clear(registry));
    EXPECT_EQ(RecoveryJournal::deactivate(registry).error().context, "open recovery journal");
    EXPECT_EQ(RecoveryJournal::mark_applied(registry).error().context, "open recovery journal");
    EXPECT_EQ(RecoveryJournal::read_active(registry).value(), std::nullopt);
    EXPECT_FALSE(registry.has_key(kKey));
}

TEST_F(RecoveryJournalTest, OptionalValuesAndTheirDefaults) {
    put_minimal_journal();
    auto journal = RecoveryJournal::read(registry);
    ASSERT_TRUE(journal && *journal);
    EXPECT_EQ((*journal)->endpoint_server, "127.0.0.1:7890");
    EXPECT_EQ((*journal)->endpoint_override, "<local>;localhost;127.*");
    EXPECT_EQ((*journal)->owner, (ProcessIdentity{7, 9}));
    EXPECT_FALSE((*journal)->active);
    EXPECT_FALSE((*journal)->applied);
    // Settings marked as absent still get an entry, hence five and not zero.
    EXPECT_EQ((*journal)->snapshot.size(), 5u);

    // Exactly 1 means set, in either byte order; 2 does not. The snapshot markers follow another
    // rule, where any number but 0 counts.
    const struct {
        std::optional<RegistryValue> flag;
        bool set;
    } flags[] = {
        {RegistryValue::dword(1), true},
        {raw(kRegDwordBigEndian, {0, 0, 0, 1}), true},
        {RegistryValue::dword(2), false},
        {RegistryValue::dword(0), false},
        {std::nullopt, false},
    };
    for (const auto& [flag, set] : flags) {
        for (const char* name : {"Active", "Applied"}) {
            // The key is reused from row to row, so a row without a flag has to remove what the
            // row before it stored.
            if (flag)
                registry.put(kKey, name, *flag);
            else
                registry.erase(kKey, name);
        }
        journal = RecoveryJournal::read(registry);
        ASSERT_TRUE(journal && *journal);
        EXPECT_EQ((*journal)->active, set);
        EXPECT_EQ((*journal)->applied, set);
        // read_active must agree with the full read on each row, since both judge the same stored
        // flag.
        EXPECT_EQ(RecoveryJournal::read_active(registry).value(), std::optional<bool>(set));
    }
}

TEST_F(RecoveryJournalTest, ReadFailuresNameTheValue) {
    // Each row spoils one value of an otherwise complete journal, so the reported context can only
    // come from that value. Optional values may be missing, but a wrong type or length in them is
    // still an error.
    const struct {
        const char* name;
        std::optional<RegistryValue> value;
        const char* context;
    } cases[] = {
        {"OwnerPid", std::nullopt, "read journal owner PID"},
        {"OwnerPid", RegistryValue::qword(7), "read journal owner PID"},
        {"OwnerCreationTime", std::nullopt, "read journal owner creation time"},
        {"OwnerCreationTime", RegistryValue::dword(9), "read journal owner creation time"},
        {"OwnerCreationTime", raw(kRegQword, {1, 2, 3, 4}), "read journal owner creation time"},
        {"Active", RegistryValue::text("1"), "read optional journal value"},
        {"Applied", raw(kRegDword, {1, 0}), "read optional journal value"},
        {"EndpointServer", RegistryValue::dword(1), "read optional journal value"},
        {"EndpointOverride", raw(kRegSz, {'a'}), "read optional journal value"},
        {"ProxyServer.Exists", std::nullopt, "read journal snapshot marker"},
        {"ProxyServer.Exists", RegistryValue::qword(1), "read journal snapshot marker"},
        // Any marker other than 0 counts as present and needs its type and data.
        {"ProxyServer.Exists", RegistryValue::dword(5), "read journal snapshot type"},
    };
    for (const auto& c : cases) {
        // Clears away the value spoiled by the row before; otherwise an earlier defect could be
        // reported first.
        registry.remove_tree(kKey);
        put_minimal_journal();
        if (c.value)
            registry.put(kKey, c.name, *c.value);
        else
            registry.erase(kKey, c.name);
        EXPECT_EQ(read_error().context, c.context) << c.name;
    }

    registry.remove_tree(kKey);
    put_minimal_journal();
    // Marker and type are in place and only the data is missing, so the read gets as far as its
    // last step for this setting.
    registry.put(kKey, "AutoDetect.Exists", RegistryValue::dword(1));
    registry.put(kKey, "AutoDetect.Type", RegistryValue::dword(kRegDword));
    EXPECT_EQ(read_error().context, "read journal snapshot data");
    // Reads a second time; nothing has changed in between, so the error is the same. Code 2 is the
    // system's "file not found", here for the missing data value.
    EXPECT_TRUE(read_error().message.ends_with("(os error 2)"));
}

TEST_F(RecoveryJournalTest, RegistryFailuresCarryTheirStep) {
    const struct {
        RegistryOp op;
        const char* value;
        const char* context;
    } write_cases[] = {
        {RegistryOp::DeleteTree, "", "clear old recovery journal"},
        {RegistryOp::CreateKey, "", "create recovery journal"},
        {RegistryOp::Set, "OwnerPid", "write recovery journal header"},
        {RegistryOp::Set, "EndpointOverride", "write recovery journal header"},
        {RegistryOp::Set, "ProxyEnable.Exists", "write recovery snapshot marker"},
        {RegistryOp::Set, "ProxyEnable.Type", "write recovery snapshot value"},
        {RegistryOp::Set, "ProxyOverride.Data", "write recovery snapshot value"},
        {RegistryOp::Flush, "", "flush recovery journal"},
    };
    for (const auto& c : write_cases) {
        // These rules fail each matching call and are never removed, so each row needs a registry
        // of its own.
        InMemoryRegistry fresh;
        // Only Set calls are told apart by value name. Calls on whole keys are recorded with an
        // empty one, which the star matches too.
        fresh.fail(c.op, kAny, c.op == RegistryOp::Set ? c.value : kAny, kErrorAccessDenied);
        auto written = sample_journal().write(fresh);
        ASSERT_FALSE(written) << c.context;
        EXPECT_EQ(written.error().context, c.context);
        EXPECT_TRUE(written.error().message.ends_with("(os error 5)")) << written.error().message;
    }

    // Without a journal in place, the flag changes below would already stop at opening the key.
    ASSERT_TRUE(sample_journal().write(registry));
    const struct {
        RegistryOp op;
        const char* context;
        std::function<BackendResult<void>(Registry&)> run;
    } flag_cases[] = {
        {RegistryOp::OpenKey, "open recovery journal", [](Registry& r) { return RecoveryJournal::deactivate(r); }},
        {RegistryOp::Set, "deactivate recovery journal", [](Registry& r) { return RecoveryJournal::deactivate(r); }},
        {RegistryOp::Flush, "flush inactive recovery journal",
         [](Registry& r) { return RecoveryJournal::deactivate(r); }},
        {RegistryOp::Set, "mark recovery journal applied",
         [](Registry& r) { return RecoveryJournal::mark_applied(r); }},
        {RegistryOp::Flush, "flush applied recovery journal",
         [](Registry& r) { return RecoveryJournal::mark_applied(r); }},
        {RegistryOp::DeleteTree, "clear recovery journal", [](Registry& r) { return RecoveryJournal::clear(r); }},
    };
    for (const auto& c : flag_cases) {
        // Due on the first match only, so the rule is used up within its own row and does not
        // disturb the later ones.
        registry.fail(c.op, kAny, kAny, kErrorAccessDenied, 1);
        auto done = c.run(registry);
        ASSERT_FALSE(done) << c.context;
        EXPECT_EQ(done.error().context, c.context);
    }

    // The failed clear in the last row had no effect, so there is still a journal for these reads
    // to open.
    registry.fail(RegistryOp::OpenKey, kAny, kAny, kErrorAccessDenied, 1);
    EXPECT_EQ(read_error().context, "open recovery journal");
    registry.fail(RegistryOp::Query, kAny, "Applied", kErrorAccessDenied, 1);
    EXPECT_EQ(read_error().context, "read optional journal value");
}

TEST_F(RecoveryJournalTest, DeactivateAndMarkAppliedChangeOnlyTheirFlag) {
    ASSERT_TRUE(sample_journal().write(registry));
    ASSERT_TRUE(RecoveryJournal::mark_applied(registry));
    // Only one field is altered before each comparison, so any other value touched by the flag
    // change would make the journals differ.
    RecoveryJournal expected = sample_journal();
    expected.applied = true;
    EXPECT_EQ(RecoveryJournal::read(registry).value(), std::optional(expected));
    ASSERT_TRUE(RecoveryJournal::deactivate(registry));
    expected.active = false;
    EXPECT_EQ(RecoveryJournal::read(registry).value(), std::optional(expected));
    // One flush from the write and one from each flag change. A flag that was set but not flushed
    // would leave the count short.
    EXPECT_EQ(registry.count(RegistryOp::Flush, kKey), 3);
    ASSERT_TRUE(RecoveryJournal::clear(registry));
    EXPECT_FALSE(registry.has_key(kKey));
}

// A write cut short must never look like a change in force: "Active" only
// becomes 1 with the last value.
TEST_F(RecoveryJournalTest, AnInterruptedWriteIsNeverActive) {
    // The points are spread over the header, the markers and the snapshot data, so the write
    // breaks off at different depths.
    const char* interrupted_at[] = {"Applied", "EndpointServer", "ProxyEnable.Exists", "AutoDetect.Exists",
                                    "AutoConfigURL.Data"};
    for (const char* value : interrupted_at) {
        InMemoryRegistry fresh;
        fresh.fail(RegistryOp::Set, kAny, value, kErrorAccessDenied);
        ASSERT_FALSE(sample_journal().write(fresh)) << value;
        // The answer is false and not nullopt, because by then the key exists: a cut-short journal
        // is found, but it is not in force.
        EXPECT_EQ(RecoveryJournal::read_active(fresh).value(), std::optional<bool>(false)) << value;
    }
    InMemoryRegistry fresh;
    // Active is set twice during a write. The first Set has left it at 0, and the rule stops the
    // second, which would have made it 1.
    fresh.fail(RegistryOp::Set, kAny, "Active", kErrorAccessDenied, 2);
    ASSERT_FALSE(sample_journal().write(fresh));
    EXPECT_EQ(RecoveryJournal::read_active(fresh).value(), std::optional<bool>(false));
}

// What an unreadable journal still tells about its owner: a value that is
// missing or of the wrong type is no owner, a failed query is an error.
TEST_F(RecoveryJournalTest, ReadOwnerOfAnIncompleteJournal) {
    const auto owner_values = [](InMemoryRegistry& r) {
        r.put(kKey, "OwnerPid", RegistryValue::dword(7));
        r.put(kKey, "OwnerCreationTime", RegistryValue::qword(9));
    };
    const struct {
        const char* situation;
        std::function<void(InMemoryRegistry&)> arrange;
        std::optional<ProcessIdentity> owner;
        // Null for rows that expect an answer, which may well be "no owner". Otherwise the context
        // of the expected error, and the owner column is not looked at.
        const char* error_context;
    } cases[] = {
        {"no journal", [](InMemoryRegistry&) {}, std::nullopt, nullptr},
        {"both values", owner_values, ProcessIdentity{7, 9}, nullptr},
        {"creation time not yet written",
         [](InMemoryRegistry& r) { r.put(kKey, "OwnerPid", RegistryValue::dword(7)); }, std::nullopt, nullptr},
        {"pid of the wrong type",
         [&](InMemoryRegistry& r) {
             owner_values(r);
             // Replaces the good pid just stored, so the creation time is intact and the pid alone
             // is at fault.
             r.put(kKey, "OwnerPid", RegistryValue::text("7"));
         },
         std::nullopt, nullptr},
        {"a query that fails",
         [&](InMemoryRegistry& r) {
             owner_values(r);
             // Both values are stored correctly and only the query fails. Reporting that as "no
             // owner" would hide an owner who may exist.
             r.fail(RegistryOp::Query, kKey, "OwnerCreationTime", kErrorAccessDenied);
         },
         std::nullopt, "read journal owner creation time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        InMemoryRegistry fresh;
        c.arrange(fresh);
        const auto owner = RecoveryJournal::read_owner(fresh);
        if (c.error_context) {
            ASSERT_FALSE(owner);
            EXPECT_EQ(owner.error().context, c.error_context);
        } else {
            // The error text is evaluated only when the assertion fails, so error() is not called
            // on a successful result.
            ASSERT_TRUE(owner) << owner.error().display();
            EXPECT_EQ(*owner, c.owner);
        }
    }
}

}  // namespace
}  // namespace recovery_journal_test_cases
}  // namespace corvent::winproxy
