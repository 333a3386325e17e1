/*
 * Checks the way from an adapter list to removed Wintun devices, first the text checks and then
 * the remover that joins them. An adapter name must be braced hex before its instance id is read,
 * and the id must pass the Wintun check before it reaches the removal tool. FakeDeviceControl
 * stands in for the registry and the tool, and its records show how far an entry got.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "corvent/tun/device_removal.hpp"
#include "tun_test_records.hpp"

namespace corvent::tun {
namespace {

TEST(GuidAdapterName, AcceptsOnlyBracedHexAndDashes) {
    EXPECT_TRUE(is_guid_adapter_name("{4D36E972-E325-11CE-BFC1-08002BE10318}"));
    // Length is not checked, so a short body passes.
    EXPECT_TRUE(is_guid_adapter_name("{abc}"));
    EXPECT_FALSE(is_guid_adapter_name(""));
    EXPECT_FALSE(is_guid_adapter_name("4D36E972"));
    EXPECT_FALSE(is_guid_adapter_name("{4D36E972}x"));
    // Dots and backslashes are neither hex digits nor dashes, which keeps path steps out of the
    // name.
    EXPECT_FALSE(is_guid_adapter_name("{..\\..\\Run}"));
    EXPECT_FALSE(is_guid_adapter_name("{4D36 E972}"));
}

struct IdCase {
    const char16_t* id;
    bool accepted;
};

class WintunInstanceId : public ::testing::TestWithParam<IdCase> {};

TEST_P(WintunInstanceId, ChecksEnumeratorLengthAndCharacters) {
    EXPECT_EQ(is_wintun_instance_id(GetParam().id), GetParam().accepted);
}

// The prefix has 12 characters, so 52 digits after it give 64 and pass, while 53 give 65 and fail.
// Letter case does not matter, but a space, a quote or a non-ASCII letter in the tail is refused.
INSTANTIATE_TEST_SUITE_P(
    Ids, WintunInstanceId,
    ::testing::Values(IdCase{u"ROOT\\WINTUN\\0000", true}, IdCase{u"root\\wintun\\0000", true},
                      IdCase{u"ROOT\\WINTUN\\", true},  // exactly 12 characters
                      IdCase{u"ROOT\\WINTUN", false}, IdCase{u"ROOT\\NET\\0000", false},
                      IdCase{u"PCI\\WINTUN\\0000", false}, IdCase{u"ROOT\\WINTUN\\00 00", false},
                      IdCase{u"ROOT\\WINTUN\\A&B-C_D", true}, IdCase{u"ROOT\\WINTUN\\0000\"", false},
                      IdCase{u"ROOT\\WINTUN\\\u00C40000", false},
                      IdCase{u"ROOT\\WINTUN\\0123456789012345678901234567890123456789012345678901", true},
                      IdCase{u"ROOT\\WINTUN\\01234567890123456789012345678901234567890123456789012", false}));

TEST(InstanceIdFromValue, StopsAtTheFirstNulAndRefusesBrokenUtf16) {
    // The id's 16 characters, one NUL and 4 of junk make 21; without the explicit length the
    // string would already end at the NUL.
    EXPECT_EQ(instance_id_from_value(std::u16string(u"ROOT\\WINTUN\\0000\0junk", 21)), u"ROOT\\WINTUN\\0000");
    EXPECT_EQ(instance_id_from_value(std::u16string(300, u'A'))->size(), 256u);
    // A high surrogate needs a low one after it, and a low one cannot come first. D83D followed by
    // DE00 is a valid pair, U+1F600.
    EXPECT_FALSE(instance_id_from_value(std::u16string{u'R', static_cast<char16_t>(0xD800), u'X'}));
    EXPECT_FALSE(instance_id_from_value(std::u16string{static_cast<char16_t>(0xDC00)}));
    EXPECT_TRUE(instance_id_from_value(std::u16string{static_cast<char16_t>(0xD83D), static_cast<char16_t>(0xDE00)}));
}

class FakeDeviceControl final : public DeviceControl {
public:
    bool removal_tool_available() override { return tool_available; }
    std::optional<std::u16string> read_pnp_instance_id(std::string_view adapter_name) override {
        // Recorded before the lookup, so a miss appears in reads too.
        reads.emplace_back(adapter_name);
        auto it = registry.find(std::string(adapter_name));
        if (it == registry.end()) return std::nullopt;
        return it->second;
    }
    bool remove_device(std::u16string_view instance_id) override {
        // Recorded whatever the outcome, so a failed run still shows as an attempt.
        removed.emplace_back(instance_id);
        return tool_exit_zero;
    }

    bool tool_available = true;
    bool tool_exit_zero = true;
    std::map<std::string, std::u16string> registry;
    std::vector<std::string> reads;
    std::vector<std::u16string> removed;
};

AdapterState named(std::string adapter_name) {
    AdapterState a = testing::adapter(1, 10, "Wintun 2", 53, false, "Wintun Userspace Tunnel");
    a.adapter_name = std::move(adapter_name);
    return a;
}

TEST(DeviceAdapterRemover, HandsOnlyCheckedWintunIdsToTheTool) {
    FakeDeviceControl control;
    // {A} and {C} hold usable ids, {C} with two trailing NULs in its 18 units. {B} has the wrong
    // enumerator, {D} contains a space and {E} has no entry.
    control.registry = {{"{A}", u"root\\wintun\\0001"},
                        {"{B}", u"ROOT\\NET\\0000"},
                        {"{C}", std::u16string(u"ROOT\\WINTUN\\0002\0\0", 18)},
                        {"{D}", u"ROOT\\WINTUN\\00 3"}};
    const std::vector<AdapterState> adapters = {named("{A}"), named("{B}"), named("not-a-guid"), named("{C}"),
                                                named("{D}"), named("{E}")};
    DeviceAdapterRemover remover(control);
    EXPECT_EQ(remover.remove_adapter_device(adapters), 2u);
    // The id goes to the tool as read, in small letters too.
    EXPECT_EQ(control.removed, (std::vector<std::u16string>{u"root\\wintun\\0001", u"ROOT\\WINTUN\\0002"}));
    // The name "not-a-guid" fails before the registry is asked, while {B}, {D} and {E} drop out
    // after their read.
    EXPECT_EQ(control.reads, (std::vector<std::string>{"{A}", "{B}", "{C}", "{D}", "{E}"}));
}

TEST(DeviceAdapterRemover, CountsOnlySuccessfulRuns) {
    FakeDeviceControl control;
    control.registry = {{"{A}", u"ROOT\\WINTUN\\0001"}};
    control.tool_exit_zero = false;
    DeviceAdapterRemover remover(control);
    const std::vector<AdapterState> adapters = {named("{A}")};
    EXPECT_EQ(remover.remove_adapter_device(adapters), 0u);
    EXPECT_EQ(control.removed.size(), 1u);
}

TEST(DeviceAdapterRemover, WithoutTheToolRemovesNothing) {
    FakeDeviceControl control;
    control.tool_available = false;
    control.registry = {{"{A}", u"ROOT\\WINTUN\\0001"}};
    DeviceAdapterRemover remover(control);
    const std::vector<AdapterState> adapters = {named("{A}")};
    EXPECT_EQ(remover.remove_adapter_device(adapters), 0u);
    // The tool is checked first, so without it not even a read takes place.
    EXPECT_TRUE(control.reads.empty());
    EXPECT_TRUE(control.removed.empty());
}

}  // namespace
}  // namespace corvent::tun
