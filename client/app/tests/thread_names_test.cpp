#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "corvent/client/app/panic.hpp"

namespace corvent::client::app {
namespace {

std::string name_on_new_thread(const std::function<void()>& before) {
    std::string name;
    std::thread thread([&] {
        if (before) before();
        name = current_thread_name();
    });
    thread.join();
    return name;
}

TEST(ThreadNames, MainUnnamedAndNamedThreads) {
    // While this thread, marked as the main one, lives, no other has its id.
    mark_main_thread();
    EXPECT_TRUE(is_main_thread());
    EXPECT_EQ(current_thread_name(), "main");
    EXPECT_EQ(name_on_new_thread(nullptr), "-");
    EXPECT_EQ(name_on_new_thread([] { set_current_thread_name("standin-http"); }), "standin-http");
    // A name set on the marked main thread wins over "main".
    std::string named_main;
    std::thread renamed([&] {
        mark_main_thread();
        set_current_thread_name("ui");
        named_main = current_thread_name();
    });
    renamed.join();
    EXPECT_EQ(named_main, "ui");
    EXPECT_FALSE(is_main_thread());
    mark_main_thread();  // no later thread may inherit the ended thread's id as "main"
}

}  // namespace
}  // namespace corvent::client::app
