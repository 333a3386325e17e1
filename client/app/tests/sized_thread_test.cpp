/*
 * Runs work on a thread of a requested stack size and name and checks, from inside that thread,
 * that it got both, and that a panic there comes back as a result.
 */
#include "corvent/client/app/sized_thread.hpp"

#include <gtest/gtest.h>

#include "corvent/testing/temp_dir.hpp"
#include "corvent/testing/scoped_environment.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace corvent::client::app {
namespace {

// The stack the calling thread was given, in bytes.
std::size_t own_stack_size() {
#ifdef _WIN32
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    // Windows reports the bounds of the stack, so the size is their difference.
    GetCurrentThreadStackLimits(&low, &high);
    return static_cast<std::size_t>(high - low);
#else
    pthread_attr_t attributes;
    // This fills the attributes with the running thread's real values, and they must be destroyed
    // again after reading.
    pthread_getattr_np(pthread_self(), &attributes);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
#endif
}

TEST(SizedThread, ContextThreadHasExactlyEightMebibytesAndItsName) {
    std::size_t stack = 0;
    std::string name;
    const auto end = run_on_sized_thread("app-context", kContextStackBytes, [&] {
        stack = own_stack_size();
        name = current_thread_name();
    });
    ASSERT_TRUE(end.has_value()) << end.error().display();
    EXPECT_EQ(*end, ThreadEnd::Completed);
    // The check is for equality, so a rounded or default size fails too.
    EXPECT_EQ(stack, std::size_t{8388608});
    EXPECT_EQ(name, "app-context");
}

TEST(SizedThread, PanicEndsOnlyThatThreadAndIsReported) {
    corvent::testing::TempDir dir;
    // The panic writes its record below this folder instead of the real profile.
    corvent::testing::ScopedEnvironment local("LOCALAPPDATA", dir.path().string());
    bool after_panic = false;
    const auto end = run_on_sized_thread("app-context", kContextStackBytes, [&] {
        panic("context cannot be built");
        after_panic = true;
    });
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, ThreadEnd::Panicked);
    EXPECT_FALSE(after_panic);
}

}  // namespace
}  // namespace corvent::client::app
