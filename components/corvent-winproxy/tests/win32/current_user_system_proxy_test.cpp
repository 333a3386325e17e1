#include "corvent/winproxy/current_user_system_proxy.hpp"

#include <gtest/gtest.h>

#include "corvent/winproxy/testing/recording_notifier.hpp"
#include "../test_printers.hpp"

namespace corvent::winproxy {
namespace {

// Both forms over the user's real keys. Only verify runs: it never writes,
// and it is false unless this very process has applied, whatever journal
// another program may hold there meanwhile.
TEST(CurrentUserSystemProxy, ReadsTheUsersRealSettings) {
    testing::RecordingNotifier notifier;
    CurrentUserSystemProxy recorded(notifier);
    CurrentUserSystemProxy real;
    EXPECT_EQ(recorded.proxy().verify(), false);
    EXPECT_EQ(real.proxy().verify(), false);
    EXPECT_EQ(notifier.calls(), 0);
}

}  // namespace
}  // namespace corvent::winproxy
