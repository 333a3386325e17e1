// The helper commands over doubles: the pipe client over an in-memory
// service for status and self-update, the link double for what needs the
// user's SID, in-memory payload files for the shipped copy's check, and a
// recorded elevation prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bundle_documents.hpp"
#include "corvent/client_runtime/helper_commands.hpp"
#include "corvent/client_runtime/helper_pipe_link.hpp"
#include "corvent/client_runtime/testing/fake_helper.hpp"
#include "corvent/client_runtime/testing/recording_elevated_starter.hpp"
#include "corvent/helper/testing/in_memory_endpoint.hpp"
#include "corvent/helper/testing/in_memory_payload_files.hpp"

namespace corvent::client_runtime {
namespace helper_commands_test {

using helper::testing::Answer;
using helper::testing::InMemoryHelperEndpoint;
using helper::testing::InMemoryPayloadFiles;
using helper::testing::ServiceScript;
using testing::ElevatedOutcome;
using testing::FakeHelper;
using testing::RecordingElevatedStarter;
using Availability = HelperAvailability;

// Goes into both the link's identity and the signed descriptors, so the two agree. The expected
// command lines below and kInstallDir spell the same word out as literals and have to change with
// it.
constexpr std::string_view kBrand = "elevtest";
// The bytes of the shipped executable, and also the image its descriptor is made for. A test that
// stores other bytes at kHelperExe breaks that match without touching the signature.
constexpr std::string_view kImage = "shipped service image";
const std::filesystem::path kCoreDir = "/Program Files/Halvera/resources/mihomo";
const std::filesystem::path kHelperExe = "/Program Files/Halvera/resources/helper/ferrydock.exe";
const std::filesystem::path kInstallDir = "/ProgramData/elevtest/helper";
const std::filesystem::path kClientExe = "/Program Files/Halvera/quendara-windows.exe";

// Sets only the brand and the install directory; the other fields keep their defaults. The install
// directory is where the updatable test puts the installed copy's descriptor.
helper::HelperIdentity test_identity() {
    helper::HelperIdentity identity;
    identity.brand = std::string(kBrand);
    identity.install_dir = kInstallDir;
    return identity;
}

// The brand is written into the descriptor before bundle_file signs it. Signer, serial and image
// are parameters so that a test can vary one of them while the rest stays valid.
std::string signed_descriptor(const helper::test::TestSigner& signer, std::uint64_t serial,
                              std::string_view image = kImage) {
    auto descriptor = helper::test::descriptor(serial, image);
    descriptor["brand"] = kBrand;
    return helper::test::bundle_file(signer, descriptor);
}

// The machine around the commands: the shipped copy with a descriptor that
// vouches for it, the prompt, and a sleep that only counts.
struct Machine {
    // Serial 2 is the baseline for the version comparisons: an installed descriptor with serial 1
    // is older than the shipped copy, one with serial 2 is the same.
    Machine() {
        files.put_file(kHelperExe, std::string(kImage));
        files.put_file(kHelperExe.parent_path() / "bundle.sig.json", signed_descriptor(signer, 2));
    }
    // The result points at this machine's starter and files, and its callbacks capture this. The
    // Machine must therefore outlive the system and any context built from it, and must not be
    // moved meanwhile.
    HelperCommandSystem system() {
        HelperCommandSystem out;
        out.starter = &starter;
        out.files = &files;
        out.trusted_keys = keys;
        // Reads client_exe when the command asks, not when the system is built, so a test can
        // still reset the path after it has made its context.
        out.client_executable = [this] { return client_exe; };
        // Adds the pause up instead of waiting, which keeps commands that poll from slowing the
        // tests.
        out.sleep = [this](std::chrono::milliseconds pause) { slept += pause; };
        return out;
    }
    // A null control leaves the link empty, and that is how the commands see a client that has no
    // helper link at all.
    HelperCommandContext context(std::shared_ptr<HelperControl> control) {
        HelperCommandContext out;
        if (control) out.link = HelperLink::over(std::move(control), kCoreDir);
        // Points the link at the path where the constructor put the image and its descriptor, so
        // the check of the shipped copy finds them in the in-memory files.
        if (out.link) out.link->helper_exe = kHelperExe;
        // Read at call time like client_exe; the failure table sets in_use only after the context
        // exists.
        out.helper_in_use = [this] { return in_use; };
        out.system = system();
        return out;
    }

    // Has to stay declared ahead of keys, whose initializer calls it. The constructor signs with
    // the same signer, so the shipped descriptor verifies against the trusted keys.
    helper::test::TestSigner signer;
    std::vector<update::TrustedKey> keys = signer.keys();
    InMemoryPayloadFiles files;
    RecordingElevatedStarter starter;
    std::optional<std::filesystem::path> client_exe = kClientExe;
    std::chrono::milliseconds slept{0};
    bool in_use = false;
};

// The pipe client over an in-memory service answering every request but
// "hello" with `answer`.
struct PipeService {
    // With compatible set to false the given answer is dropped and the service never gets past its
    // greeting. The initializers depend on the member order: the endpoint takes the script, and
    // the link's client takes the endpoint.
    explicit PipeService(std::function<Answer(const helper::Request&)> answer, bool compatible = true)
        : script(std::make_shared<ServiceScript>(
              compatible ? ServiceScript::greeting_then(std::move(answer))
                         : ServiceScript::Answerer([](std::size_t, const helper::Request&) -> Answer {
                               // Sent whatever the request is, so a retried greeting is refused as
                               // well.
                               return helper::testing::hello_reply(false);
                           }))),
          endpoint(std::make_shared<InMemoryHelperEndpoint>(script)),
          link(std::make_shared<HelperPipeLink>(
              helper::HelperClient::create(endpoint, helper::HelperDeadlines{}, true), test_identity())) {}

    std::shared_ptr<ServiceScript> script;
    // Shared with the client inside the link, so switches such as running or start_fails set after
    // construction still affect the link's next contact.
    std::shared_ptr<InMemoryHelperEndpoint> endpoint;
    std::shared_ptr<HelperPipeLink> link;
};

// Besides being the normal status reply, this serves the self-update table as a well-formed reply
// of the wrong kind.
Answer idle_state(const helper::Request&) { return helper::testing::state_reply(helper::ServiceState::Idle); }

// Runs one status query per row on a fresh machine and service. Without an installed service the
// shipped copy decides between NotInstalled and Unsupported; with one, a stopped service is Ready
// without being asked, while a running one has to answer.
TEST(HelperStatusCommand, ReportsEachAvailability) {
    struct Case {
        const char* name;
        bool has_link;
        bool installed;
        bool running;
        bool shipped;
        bool compatible;
        bool start_fails;
        Availability expected;
        // A refused greeting still counts as contact, because hello reached the script. A failed
        // open does not, because nothing was sent.
        bool contacted;  // a request reached the service
    };
    const Case cases[] = {
        {"no helper link", false, false, false, true, true, false, Availability::Unsupported, false},
        {"not installed, copy shipped", true, false, false, true, true, false, Availability::NotInstalled, false},
        {"not installed, nothing shipped", true, false, false, false, true, false, Availability::Unsupported, false},
        {"installed and stopped", true, true, false, true, true, false, Availability::Ready, false},
        {"installed and running", true, true, true, true, true, false, Availability::Ready, true},
        {"greeting refused", true, true, true, true, false, false, Availability::Incompatible, true},
        {"start refused", true, true, true, true, true, true, Availability::Unavailable, false},
    };
    for (const Case& c : cases) {
        Machine machine;
        if (!c.shipped) {
            // Removes the executable only. Its descriptor stays behind, so this row shows that a
            // descriptor alone does not count as a shipped copy.
            ASSERT_TRUE(machine.files.remove(kHelperExe)) << c.name;
        }
        PipeService service(idle_state, c.compatible);
        service.endpoint->installed = c.installed;
        service.endpoint->running = c.running;
        service.endpoint->start_fails = c.start_fails;
        // This row also marks the service as running, so the status query tries to open the pipe.
        // Failing the open is what keeps the script's request list empty.
        if (c.start_fails) service.endpoint->fail_opens_with(helper::HelperClientError::unavailable());
        const auto status = helper_status(machine.context(c.has_link ? service.link : nullptr));
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(status->availability, c.expected) << c.name;
        EXPECT_EQ(!service.script->request_types().empty(), c.contacted) << c.name;
    }
}

TEST(HelperStatusCommand, StoppedServiceIsReadyWithNothingSentOrStarted) {
    Machine machine;
    PipeService service(idle_state);
    service.endpoint->running = false;
    const auto status = helper_status(machine.context(service.link));
    ASSERT_TRUE(status);
    // Updatable is true here because no descriptor lies in the install directory, which counts as
    // older than the shipped serial 2.
    EXPECT_EQ(status->to_json().dump(), R"({"availability":"ready","inUse":false,"updatable":true})");
    // Asking for the status must not have side effects: a stopped service is judged without
    // starting it or opening its pipe.
    EXPECT_EQ(service.endpoint->starts(), 0u);
    EXPECT_EQ(service.endpoint->opens(), 0u);
}

// Compares the serial in the install directory with the shipped serial 2. Serial 1 gives true and
// serial 2 gives false. A missing descriptor gives true if the service is installed, but false if
// it is not, since the helper is then not Ready.
TEST(HelperStatusCommand, UpdatableOnlyWhenReadyAndTheShippedSerialIsNewer) {
    struct Case {
        const char* name;
        // None means that no descriptor file is written to the install directory, which is
        // separate from whether the service is installed.
        std::optional<std::uint64_t> installed_serial;
        bool installed;
        bool updatable;
    };
    const Case cases[] = {
        {"nothing installed yet", std::nullopt, false, false},
        {"installed older", 1, true, true},
        {"installed same", 2, true, false},
        {"installed descriptor missing", std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        Machine machine;
        if (c.installed_serial) {
            // Signed with the machine's own signer, so the serial is the only thing that differs
            // between the rows with a descriptor.
            machine.files.put_file(kInstallDir / "bundle.sig.json", signed_descriptor(machine.signer, *c.installed_serial));
        }
        PipeService service(idle_state);
        service.endpoint->installed = c.installed;
        service.endpoint->running = false;
        // Set for the whole table to show that use does not clear updatable. The status reports
        // the two separately, and it is the self-update command that refuses while TUN is in use.
        machine.in_use = true;
        const auto status = helper_status(machine.context(service.link));
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(status->updatable, c.updatable) << c.name;
        EXPECT_TRUE(status->in_use) << c.name;
    }
}

// A ping asks whether something answers, not whether it can work right now, so a Busy refusal
// passes. Silence and a hang-up both leave the client without a reply and fail.
TEST(PingHelper, AnyReplyCountsAndNoReplyDoesNot) {
    struct Case {
        const char* name;
        std::function<Answer(const helper::Request&)> answer;
        bool expected;
    };
    const Case cases[] = {
        {"state", idle_state, true},
        {"refusal", [](const helper::Request&) -> Answer { return helper::testing::refusal_reply(helper::ErrorCode::Busy); }, true},
        {"silence", [](const helper::Request&) -> Answer { return helper::testing::Silence{}; }, false},
        {"hang-up", [](const helper::Request&) -> Answer { return helper::testing::Hangup{}; }, false},
    };
    for (const Case& c : cases) {
        PipeService service(c.answer);
        EXPECT_EQ(ping_helper(*service.link), c.expected) << c.name;
    }
}

// The parameters travel as one string that the started program splits again, so the expected
// values follow the Windows quoting rules. Backslashes are literal unless they stand before a
// quote.
TEST(ElevationParameters, QuotesOnlyWhatNeedsItAndKeepsTrailingBackslashes) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"plain words", {"uninstall", "--brand", "quendara"}, "uninstall --brand quendara"},
        {"blank", {"--core-dir", "C:\\Program Files\\H\\mihomo"}, "--core-dir \"C:\\Program Files\\H\\mihomo\""},
        {"empty", {"a", "", "b"}, "a \"\" b"},
        {"blank and trailing backslash", {"--core-dir", "C:\\Program Files\\H\\", "--x"},
         "--core-dir \"C:\\Program Files\\H\\\\\" --x"},
        {"trailing backslash without blank", {"C:\\H\\", "b"}, "C:\\H\\ b"},
        {"quote inside", {"a\"b"}, "\"a\\\"b\""},
    };
    for (const Case& c : cases) EXPECT_EQ(elevation_parameters(c.arguments), c.expected) << c.name;
}

// ---- install and uninstall, over the link double ----

struct InstallRun {
    Machine machine;
    // Kept next to the machine so that a test can change the double after the context has been
    // made; both share this one object.
    std::shared_ptr<FakeHelper> helper = std::make_shared<FakeHelper>();
    InstallRun() {
        helper->helper_identity = test_identity();
        // Starts with pooled connections, so a test can tell that the command dropped them.
        helper->pooled = true;
    }
    HelperCommandContext context() { return machine.context(helper); }
};

// Follows a successful install from the link's data to the one recorded start: file, command line,
// flags, and the state of the connection pool at the moment of the prompt.
TEST(HelperInstallCommand, RunsTheCheckedCopyElevatedWithItsArguments) {
    InstallRun run;
    run.machine.client_exe = "C:\\Program Files\\Halvera\\quendara-windows.exe";
    auto context = run.context();
    // Replaces the directory the link was made with. It has both a blank and a trailing backslash,
    // so the expected command line ends in a doubled backslash before the closing quote.
    context.link->core_dir = "C:\\Program Files\\Halvera\\resources\\mihomo\\";
    // Starts as true so that the last check also fails if the prompt callback never runs.
    bool pooled_at_prompt = true;
    // Sampled inside the start, because the order matters: the connections must be gone before the
    // installer runs, not merely by the time the command returns.
    run.machine.starter.on_start([&](const ElevatedStart&) { pooled_at_prompt = run.helper->has_connections(); });
    const auto status = helper_install(context);
    ASSERT_TRUE(status) << status.error();
    const auto starts = run.machine.starter.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].file, kHelperExe);
    // The SID is not set in this test; it comes from the link double. The brand comes from the
    // link's identity, and only the two paths with blanks are quoted.
    EXPECT_EQ(starts[0].parameters,
              "reinstall --brand elevtest --user-sid S-1-5-21-1-2-3-1001 --client-exe "
              "\"C:\\Program Files\\Halvera\\quendara-windows.exe\" --core-dir "
              "\"C:\\Program Files\\Halvera\\resources\\mihomo\\\\\"");
    EXPECT_TRUE(starts[0].hidden);
    // The command needs the process to wait for the installer and read its exit code; a start that
    // yields no process is a failure of its own in the table below.
    EXPECT_TRUE(starts[0].keep_process);
    EXPECT_FALSE(pooled_at_prompt);
}

TEST(HelperInstallCommand, UninstallNamesTheLinkBrand) {
    InstallRun run;
    ASSERT_TRUE(helper_uninstall(run.context()));
    ASSERT_EQ(run.machine.starter.starts().size(), 1u);
    // Uninstalling needs neither the user's SID nor the paths, so the brand is the only argument.
    EXPECT_EQ(run.machine.starter.starts()[0].parameters, "uninstall --brand elevtest");
}

// Each row spoils one thing in an otherwise working setup. Those that fail before the prompt must
// leave no recorded start, so the user is not asked for elevation for an install that cannot
// proceed.
TEST(HelperInstallCommand, EveryFailureHasItsText) {
    struct Case {
        const char* name;
        // Gets the context as well as the run, since the link can only be removed from the context
        // itself.
        std::function<void(InstallRun&, HelperCommandContext&)> arrange;
        std::string expected;
        bool prompted;
    };
    const Case cases[] = {
        {"no helper link", [](InstallRun&, HelperCommandContext& c) { c.link.reset(); }, "当前运行方式不支持免提权 TUN。", false},
        {"TUN through the service", [](InstallRun& r, HelperCommandContext&) { r.machine.in_use = true; },
         "请先断开 TUN，再安装、更新或卸载后台组件。", false},
        {"user unknown", [](InstallRun& r, HelperCommandContext&) { r.helper->user_sid_results.push(std::unexpected(std::string("no token"))); },
         "无法确定当前用户。", false},
        {"client executable unknown", [](InstallRun& r, HelperCommandContext&) { r.machine.client_exe.reset(); },
         "无法定位客户端程序。", false},
        {"shipped copy missing", [](InstallRun& r, HelperCommandContext&) { (void)r.machine.files.remove(kHelperExe); },
         "找不到随应用打包的后台组件，请重新安装客户端。", false},
        {"shipped copy changed", [](InstallRun& r, HelperCommandContext&) { r.machine.files.put_file(kHelperExe, "swapped image"); },
         "找不到随应用打包的后台组件，请重新安装客户端。", false},
        {"descriptor from an unknown signer", [](InstallRun& r, HelperCommandContext&) {
             // Image, brand and serial are all valid here; only the key is not among the trusted
             // ones. The result is the same text as for a missing or changed copy.
             const helper::test::TestSigner stranger;
             r.machine.files.put_file(kHelperExe.parent_path() / "bundle.sig.json", signed_descriptor(stranger, 2));
         }, "找不到随应用打包的后台组件，请重新安装客户端。", false},
        {"prompt declined", [](InstallRun& r, HelperCommandContext&) { r.machine.starter.script({ElevatedOutcome::declined()}); },
         "已取消管理员授权。", true},
        {"start failed", [](InstallRun& r, HelperCommandContext&) { r.machine.starter.script({ElevatedOutcome::failed()}); },
         "无法启动安装器。", true},
        {"no process handle", [](InstallRun& r, HelperCommandContext&) { r.machine.starter.script({ElevatedOutcome::no_process()}); },
         "无法等待安装器结束。", true},
        {"installer exits 2", [](InstallRun& r, HelperCommandContext&) { r.machine.starter.script({ElevatedOutcome::exited(2)}); },
         "后台组件操作没有完成（退出码 2），请确认已授权管理员权限后重试。", true},
        {"exit code unreadable", [](InstallRun& r, HelperCommandContext&) { r.machine.starter.script({ElevatedOutcome::exited(std::nullopt)}); },
         "后台组件操作没有完成（退出码 1），请确认已授权管理员权限后重试。", true},
        {"installer crashed", [](InstallRun& r, HelperCommandContext&) {
             // The exception leaves the starter in the middle of the command, which has to turn it
             // into an error text instead of letting it through. The start still counts as
             // prompted.
             r.machine.starter.on_start([](const ElevatedStart&) { throw std::runtime_error("blocking task failed"); });
         }, "安装进程异常结束。", true},
    };
    for (const Case& c : cases) {
        InstallRun run;
        auto context = run.context();
        // Runs after the context was built. It takes effect because the context's callbacks and
        // pointers lead back to the machine and the double.
        c.arrange(run, context);
        const auto result = helper_install(context);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
        EXPECT_EQ(!run.machine.starter.starts().empty(), c.prompted) << c.name;
    }
}

// The copy is checked first and started afterwards, and the prompt can stay open for long in
// between. The command must hold the file throughout, or the bytes that run elevated might not be
// the bytes it checked.
TEST(HelperInstallCommand, TheShippedCopyCannotBeChangedWhileThePromptIsOpen) {
    InstallRun run;
    // Stays empty if the write succeeds or the callback never runs, so either would fail the
    // comparison below.
    std::optional<std::uint32_t> write_error;
    run.machine.starter.on_start([&](const ElevatedStart& start) {
        auto written = run.machine.files.write(start.file, "swapped image");
        if (!written) write_error = written.error().code;
    });
    ASSERT_TRUE(helper_install(run.context()));
    EXPECT_EQ(write_error, InMemoryPayloadFiles::kSharingViolation);
    EXPECT_TRUE(run.machine.files.write(kHelperExe, "later image")) << "the hold ends with the start";
}

// ---- self-update, over the pipe client ----

TEST(HelperSelfUpdateCommand, MapsEachOutcome) {
    using helper::ErrorCode;
    // Captures the code by value, as the returned answer outlives this call.
    const auto refusal = [](ErrorCode code) {
        return [code](const helper::Request&) -> Answer { return helper::testing::refusal_reply(code); };
    };
    struct Case {
        const char* name;
        std::function<Answer(const helper::Request&)> answer;
        bool compatible;
        bool start_fails;
        std::optional<std::string> expected;  // none: the status
    };
    // Busy and RecoveryRequired share one text, since waiting is the advice for both. A refused
    // greeting, an Internal refusal and a reply of the wrong kind yield needs_admin_update, a
    // marker instead of a sentence.
    const Case cases[] = {
        {"updated", [](const helper::Request&) -> Answer { return helper::Response{helper::responses::Updated{2}}; },
         true, false, std::nullopt},
        {"service older than the protocol", idle_state, false, false, "needs_admin_update"},
        {"service cannot start", idle_state, true, true, "无法连接后台组件，请稍后再试。"},
        {"no reply in time", [](const helper::Request&) -> Answer { return helper::testing::Silence{}; }, true, false,
         "无法连接后台组件，请稍后再试。"},
        {"busy", refusal(ErrorCode::Busy), true, false, "后台组件正忙，请稍后再试。"},
        {"recovery required", refusal(ErrorCode::RecoveryRequired), true, false, "后台组件正忙，请稍后再试。"},
        {"rejected payload", refusal(ErrorCode::UpdateRejected), true, false, "更新包没有通过校验，请更新客户端后再试。"},
        {"internal", refusal(ErrorCode::Internal), true, false, "needs_admin_update"},
        {"a state instead", idle_state, true, false, "needs_admin_update"},
    };
    for (const Case& c : cases) {
        Machine machine;
        PipeService service(c.answer, c.compatible);
        // Stopped at first, so the request has to start the service, which is where the
        // start_fails row breaks off.
        service.endpoint->running = false;
        service.endpoint->start_fails = c.start_fails;
        const auto result = helper_self_update(machine.context(service.link));
        if (c.expected) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), *c.expected) << c.name;
            EXPECT_FALSE(service.link->has_connections()) << c.name << ": the pools are empty afterwards";
        } else {
            // The fresh status asks the restarted service on a new connection.
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(result->availability, Availability::Ready) << c.name;
            EXPECT_EQ(service.script->connections(), 2u) << c.name;
        }
    }
}

// Both refusals come before any contact. The second leaves the script's list empty, without even a
// hello.
TEST(HelperSelfUpdateCommand, RefusedWithoutLinkOrWhileTunRunsThroughTheService) {
    Machine machine;
    const auto no_link = helper_self_update(machine.context(nullptr));
    ASSERT_FALSE(no_link);
    EXPECT_EQ(no_link.error(), "当前运行方式不支持免提权 TUN。");
    PipeService service(idle_state);
    machine.in_use = true;
    const auto in_use = helper_self_update(machine.context(service.link));
    ASSERT_FALSE(in_use);
    EXPECT_EQ(in_use.error(), "TUN 正在使用，断开后才能更新后台组件。");
    EXPECT_TRUE(service.script->request_types().empty());
}

// Calls the request step directly with its own sleep, which plays the service shutting down. Three
// pauses add up to 300 ms, so one pause is 100 ms; a service that never stops is given up on after
// 5000 ms.
TEST(HelperSelfUpdateCommand, WaitsForTheUpdatedServiceToStopAtMostFiveSeconds) {
    struct Case {
        const char* name;
        int running_checks;  // how many checks still find it running
        std::chrono::milliseconds slept;
    };
    const Case cases[] = {
        {"stops at once", 0, std::chrono::milliseconds(0)},
        {"stops after three pauses", 3, std::chrono::milliseconds(300)},
        {"keeps running", 1000, std::chrono::milliseconds(5000)},
    };
    for (const Case& c : cases) {
        auto helper = std::make_shared<FakeHelper>();
        helper->request_results.push(helper::Response{helper::responses::Updated{3}});
        helper->running = c.running_checks > 0;
        std::chrono::milliseconds slept{0};
        int checks_left = c.running_checks;
        const auto reply = request_helper_self_update(*helper, [&](std::chrono::milliseconds pause) {
            slept += pause;
            // Counts down once per pause: with 3 the third pause marks the service stopped and the
            // next check ends the wait. With 0 the service is already stopped and this is never
            // called.
            if (--checks_left <= 0) helper->running = false;
        });
        // Holds for the row that keeps running too: running out of time ends the wait but does not
        // turn a confirmed update into a failure.
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(slept, c.slept) << c.name;
        EXPECT_FALSE(helper->has_connections()) << c.name;
    }
}

}  // namespace helper_commands_test
}  // namespace corvent::client_runtime
