// The instances of the helper pipe: what the server asks the system for, and
// what an instance carries. Wine enforces neither the DACL nor the
// first-instance flag, so they are read back rather than tried.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "corvent/helper/pipe_instances.hpp"
#include "corvent/helper/testing/recording_pipe_maker.hpp"
#include "server_harness.hpp"

namespace corvent::helper {
namespace {

using namespace testing;

struct RefusalCase {
    const char* name;
    std::string sid;
    std::size_t count;
    ServerError::Kind kind;
};

// Each row has one thing wrong: the empty pool comes with the SID the other tests use, and the bad
// SIDs with a count of 10. The last SID would close its own entry in the SDDL text and open a
// second one granting GA to WD, which is everyone.
TEST(CreatePipeInstances, RefusesAnEmptyPoolOrASidThatIsNotPlainBeforeCreatingAnything) {
    const std::vector<RefusalCase> cases = {
        {"no instance", kTestUserSid, 0, ServerError::Kind::EmptyPool},
        {"a trailing space", "S-1-5-18 ", 10, ServerError::Kind::InvalidUserSid},
        {"a lower-case s", "s-1-5-18", 10, ServerError::Kind::InvalidUserSid},
        {"an ACE smuggled in", "S-1-5-18)(A;;GA;;;WD", 10, ServerError::Kind::InvalidUserSid},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new maker for each row, so that an empty record shows this row was refused before any
        // instance was asked for.
        RecordingPipeMaker maker;
        const auto made = create_pipe_instances(unique_pipe_name(), c.sid, c.count, 30s, maker);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().kind, c.kind);
        EXPECT_TRUE(made.error().is_invalid_input());
        EXPECT_TRUE(maker.made.empty());
    }
}

// Checks the arguments of each creation call as the maker recorded them, in the order of the
// calls.
TEST(CreatePipeInstances, AsksForTenLocalDuplexInstancesUnderTheUsersDaclTheFirstAloneClaimingTheName) {
    RecordingPipeMaker maker;
    const auto made = create_pipe_instances(unique_pipe_name(), kTestUserSid, kPipeInstances, 30s, maker);
    ASSERT_TRUE(made.has_value()) << made.error().display();
    ASSERT_EQ(made->size(), kPipeInstances);
    ASSERT_EQ(maker.made.size(), kPipeInstances);
    for (std::size_t i = 0; i < maker.made.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& call = maker.made[i];
        // PIPE_ACCESS_DUPLEX is two bits, inbound 1 and outbound 2, so the masked value is
        // compared with the whole constant; a test for non-zero would accept a one-way pipe.
        EXPECT_EQ(call.open_mode & PIPE_ACCESS_DUPLEX, DWORD{PIPE_ACCESS_DUPLEX});
        EXPECT_EQ((call.open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0, i == 0);
        EXPECT_EQ(call.pipe_mode, DWORD{PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS});
        EXPECT_EQ(call.max_instances, DWORD{kPipeInstances});
        EXPECT_EQ(call.out_buffer, 65536u);
        EXPECT_EQ(call.in_buffer, 65536u);
        EXPECT_FALSE(call.inheritable);
        // The user's mask is read and write without the right to create instances: 0x120089 |
        // 0x120116 gives 0x12019f, and taking out FILE_CREATE_PIPE_INSTANCE (0x4) leaves 0x12019b.
        EXPECT_EQ(call.security_text, std::string("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)(A;;0x12019b;;;") +
                                          kTestUserSid + ")");
    }
}

// The access-allowed entries of a DACL: (SID text, mask).
std::vector<std::pair<std::string, ACCESS_MASK>> allowed_entries(PACL dacl) {
    std::vector<std::pair<std::string, ACCESS_MASK>> entries;
    // A null DACL, which grants everyone full access, gives an empty list here, so the caller's
    // check for four entries fails on it.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) break;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            // An entry of another type keeps its place in the list, so it shows up as a mismatch
            // and is not silently passed over.
            entries.emplace_back("not an allow entry", 0);
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        win32::UniqueLocalMemory sid_text;
        // The SID lies inside the entry itself, starting at SidStart, so the address of that field
        // serves as the SID pointer. The text is allocated by the call and stays in sid_text until
        // it has been copied into the list.
        ConvertSidToStringSidA(&allowed->SidStart, reinterpret_cast<LPSTR*>(sid_text.put()));
        entries.emplace_back(static_cast<const char*>(sid_text.get()), allowed->Mask);
    }
    return entries;
}

// Uses the system's maker and reads the security back from the real handles. Two instances cover
// both the one that claims the name and one that joins it.
TEST(CreatePipeInstances, EachInstanceCarriesAProtectedDaclThatLetsTheUserTalkButNotServe) {
    const auto made =
        create_pipe_instances(unique_pipe_name(), kTestUserSid, 2, 30s, system_pipe_instance_maker());
    ASSERT_TRUE(made.has_value()) << made.error().display();
    for (const PipeInstance& instance : *made) {
        // GetSecurityInfo points dacl into the descriptor's memory, so descriptor has to live
        // until the entries have been read.
        PACL dacl = nullptr;
        win32::UniqueLocalMemory descriptor;
        ASSERT_EQ(GetSecurityInfo(instance.handle.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.put())),
                  DWORD{ERROR_SUCCESS});
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.get(), &control, &revision));
        EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "no inherited entry widens it";

        const auto entries = allowed_entries(dacl);
        ASSERT_EQ(entries.size(), 4u);
        // The entries come back in the order of the SDDL text: SY, BA, OW and last the user.
        EXPECT_EQ(entries[0], (std::pair<std::string, ACCESS_MASK>{"S-1-5-18", GENERIC_ALL}));
        EXPECT_EQ(entries[1], (std::pair<std::string, ACCESS_MASK>{"S-1-5-32-544", GENERIC_ALL}));
        EXPECT_EQ(entries[2], (std::pair<std::string, ACCESS_MASK>{"S-1-3-4", GENERIC_ALL}));
        EXPECT_EQ(entries[3].first, kTestUserSid);
        const ACCESS_MASK user = entries[3].second;
        // FILE_GENERIC_WRITE contains the append bit, which on a pipe is
        // FILE_CREATE_PIPE_INSTANCE. Granting plain read and write would therefore let the user
        // serve the name, so the expected mask leaves that bit out.
        EXPECT_EQ(user & (FILE_GENERIC_READ | FILE_GENERIC_WRITE), ACCESS_MASK{FILE_GENERIC_READ | FILE_GENERIC_WRITE} & ~ACCESS_MASK{FILE_CREATE_PIPE_INSTANCE});
        EXPECT_EQ(user & FILE_CREATE_PIPE_INSTANCE, 0u) << "the user cannot put up an instance of the name";
        EXPECT_EQ(user & (WRITE_DAC | WRITE_OWNER | DELETE), 0u);
    }
}

}  // namespace
}  // namespace corvent::helper
