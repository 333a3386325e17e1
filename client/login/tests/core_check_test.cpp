// The sign-in's check of a new profile with the shipped core, here the stand-in core the build puts where the
// product keeps its core.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corvent/login/sign_in.hpp"
#include "flow_fixture.hpp"

namespace corvent::login {
namespace {

using namespace std::chrono_literals;
using test::Flow;
using test::kRejectedProfile;
using test::PanelAnswer;

const std::filesystem::path kCoreFolder = CORVENT_LOGIN_CORE_DIR;

// A profile on which the core's check never answers.
std::string hanging_check_profile() { return "x-standin: {check-hang: true}\n" + test::profile_yaml(2); }

std::filesystem::path check_folder(const Flow& flow) { return flow.folder.path() / "runtime" / "core-check"; }

void set_core_check(Flow& flow, std::chrono::milliseconds time_limit) {
    flow.state->set_core_check(CoreCheck{kCoreFolder / "mihomo.exe", check_folder(flow), time_limit});
}

PanelAnswer answer_with(std::string yaml) {
    PanelAnswer answer;
    answer.document = test::carried_document(yaml);
    return answer;
}

TEST(SignInCoreCheck, OnlyAProfileTheCoreRefusesFailsTheSignIn) {
    struct Case {
        const char* name;
        std::string yaml;
        bool commits;
    };
    const std::vector<Case> cases = {
        {"accepted", test::profile_yaml(2), true},
        {"refused", kRejectedProfile, false},
        {"no answer within the check's limit", hanging_check_profile(), true},
    };
    for (const Case& c : cases) {
        Flow flow;
        set_core_check(flow, 1500ms);
        flow.services.auth->script_login(answer_with(c.yaml).outcome());
        const auto result = flow.sign_in();
        EXPECT_EQ(test::failure(result), c.commits ? "succeeded" : "profile") << c.name;
        EXPECT_EQ(flow.state->has_session(), c.commits) << c.name;
        EXPECT_EQ(flow.secrets().has_value(), c.commits) << c.name;
        if (!c.commits) {
            EXPECT_EQ(flow.progress.phases(), (std::vector<std::string>{"fetching_config", "authenticating",
                                                                        "validating"}));
        }
    }
}

TEST(SignInCoreCheck, WithoutACoreCheckTheProfileIsNotChecked) {
    Flow flow;
    flow.services.auth->script_login(answer_with(kRejectedProfile).outcome());
    EXPECT_TRUE(flow.sign_in());
    EXPECT_FALSE(std::filesystem::exists(check_folder(flow)));
}

TEST(SignInCoreCheck, TheSignInsLimitEndsAWaitForTheCheck) {
    Flow flow;
    // Were the wait not bound by the sign-in's limit, the check would end without an answer after this and the
    // sign-in would commit.
    set_core_check(flow, 4s);
    flow.progress.on_phase([&](const std::string& phase) {
        if (phase != "validating") return;
        // Moved from another thread, once the check may already be running.
        std::thread([clock = flow.clock] { clock->advance(kSignInLimit); }).detach();
    });
    flow.services.auth->script_login(answer_with(hanging_check_profile()).outcome());
    EXPECT_EQ(test::failure(flow.sign_in()), "timeout");
    EXPECT_EQ(flow.state->operation_slot().running(), std::nullopt);
    EXPECT_FALSE(flow.secrets());
    EXPECT_FALSE(flow.state->has_session());

    // The abandoned check goes on by itself; its core is not left behind when the test ends.
    const auto check_file = check_folder(flow) / "config.check.yaml";
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::filesystem::exists(check_file) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace
}  // namespace corvent::login
