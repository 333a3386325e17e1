/*
 * Runs the shared registry contract against the in-memory registry, then checks the rules for
 * timed actions and failures that a test can add to it. The factory builds a new scratch object on
 * each call, so registries from separate calls share no keys.
 */
#include "corvent/winproxy/testing/in_memory_registry.hpp"

#include "registry_contract.hpp"

namespace corvent::winproxy {
namespace {

using testing::InMemoryRegistry;
using testing::kAny;
using testing::RegistryOp;

class InMemoryScratch final : public ScratchRegistry {
public:
    Registry& registry() override { return registry_; }
    std::string root() const override { return "Software\\CorventTest"; }

private:
    InMemoryRegistry registry_;
};

INSTANTIATE_TEST_SUITE_P(InMemory, RegistryContract, ::testing::Values(ScratchFactory([] {
                             return std::unique_ptr<ScratchRegistry>(new InMemoryScratch);
                         })));

TEST(InMemoryRegistry, ActsBeforeAndAfterTheChosenCallAndFailsOnRequest) {
    InMemoryRegistry registry;
    registry.put("K", "V", RegistryValue::dword(1));
    auto key = registry.open_key("K", KeyAccess::QueryAndSet);
    ASSERT_TRUE(key);

    // The lower-case names show that rules ignore case. With nth 2 the first query still reads 1.
    registry.before(RegistryOp::Query, "k", "v", 2,
                    [](InMemoryRegistry& r) { r.put("K", "V", RegistryValue::dword(2)); });
    // The erase is a direct edit, so it adds no DeleteValue call to the record.
    registry.after(RegistryOp::Set, kAny, "V", 1, [](InMemoryRegistry& r) { r.erase("K", "V"); });
    registry.fail(RegistryOp::Flush, "K", kAny, kErrorAccessDenied, 2);

    EXPECT_EQ((*key)->query("V"), RegistryValue::dword(1));
    EXPECT_EQ((*key)->query("V"), RegistryValue::dword(2));  // changed right before this read
    ASSERT_TRUE((*key)->set("V", RegistryValue::dword(3)));
    EXPECT_EQ((*key)->query("V"), std::unexpected(kErrorFileNotFound));  // removed right after the write
    EXPECT_TRUE((*key)->flush());
    EXPECT_EQ((*key)->flush(), std::unexpected(kErrorAccessDenied));
    EXPECT_TRUE((*key)->flush());

    // The query that found nothing counts too, as does the flush that was made to fail.
    EXPECT_EQ(registry.count(RegistryOp::Query, "K", "V"), 3);
    EXPECT_EQ(registry.count(RegistryOp::Flush), 3);
    // The put at the start was not recorded, which leaves the open as the first call.
    EXPECT_EQ(registry.calls().front(), (testing::RegistryCall{RegistryOp::OpenKey, "K", ""}));
}

}  // namespace
}  // namespace corvent::winproxy
