// The dispatcher over the client's own table with recording handlers: which
// arguments reach a handler and which are refused before it runs, on which
// thread each kind of row is answered, and what a failing handler leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corvent/client/app/identity.hpp"
#include "corvent/client/app/panic.hpp"
#include "corvent/client/dispatch/command_table.hpp"
#include "corvent/client/dispatch/dispatcher.hpp"
#include "corvent/testing/scoped_environment.hpp"
#include "corvent/testing/temp_dir.hpp"
#include "dispatch_test_host.hpp"

namespace corvent::client::dispatch {
namespace {

using test_host::PageEntry;
using test_host::RecordingDispatchHost;

// The client's rows with their states dropped and each handler replaced by
// one that counts its runs and answers with the arguments it was given.
struct RecordingTable {
    // A copy, so replacing states and handlers here leaves the client's own table as it is.
    std::vector<CommandRow> rows;
    // Shared, because every handler holds its own pointer to the one counter, and atomic, because
    // async rows run their handler on another thread.
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

    // Names, run kinds and argument readers stay the client's. The tests therefore check the real
    // argument rules without running any real command.
    RecordingTable() : rows(command_table().begin(), command_table().end()) {
        for (CommandRow& row : rows) {
            // With no states required, a host that has none registered can serve every row.
            row.states.clear();
            // The pointer is copied into the handler, so the handler does not depend on this
            // object. `runs` already has its value here, since members are initialised before the
            // constructor's body.
            row.handler = [runs = runs](Call& call) -> Answer {
                ++*runs;
                return call.args;
            };
        }
    }
};

// One call and its expected outcome. `args` is parsed by the test and need not be an object: an
// array, a text and null are among the cases.
struct ArgumentCase {
    const char* label;
    const char* cmd;
    const char* args;  // JSON
    // Empty: the handler runs; otherwise the exact rejection, or (ending in
    // "*") its beginning.
    std::string refusal;
};

// For example, "invalid args `request` for command `connect`: *" accepts any refusal that begins
// with the part before the star. Without a star the whole text has to be equal, as for "command
// login_cancel missing required key requestId".
bool refusal_matches(const std::string& expected, const std::string& got) {
    // The empty check comes first because `back()` on an empty string is undefined.
    if (!expected.empty() && expected.back() == '*') return got.starts_with(expected.substr(0, expected.size() - 1));
    return got == expected;
}

// Limits come in pairs: port 65535 runs and 65536 is refused, ticket level 255 runs and 256 is
// refused. A required key that is absent gives the exact "missing required key" text, while a
// value of the wrong form gives the "invalid args" text. For `connect` the request is optional, so
// both `{}` and a null request run.
const std::vector<ArgumentCase>& argument_cases() {
    // Some rules differ between commands. `service_order_cancel` takes `trade_no` or `tradeNo`
    // inside its request, but `service_order_status` wants exactly `tradeNo` as its own key. An
    // extra key is refused in a route mode request yet accepted in a sign-in request. A null
    // `timeoutMs` runs and a null `immediate` does not. Arguments that are no object count as
    // having no keys, so `[true]` is reported as missing `enabled`.
    static const std::vector<ArgumentCase> cases = {
        {"connect in tun without a node", "connect", R"({"request":{"mode":"tun"}})", ""},
        {"connect with an empty request", "connect", R"({"request":{}})", ""},
        {"connect without a request", "connect", R"({})", ""},
        {"connect with a null request", "connect", R"({"request":null})", ""},
        {"connect with an unknown mode", "connect", R"({"request":{"mode":"vpn"}})",
         "invalid args `request` for command `connect`: *"},
        {"connect with a request that is no object", "connect", R"({"request":"tun"})",
         "invalid args `request` for command `connect`: *"},
        {"port 0", "runtime_set_proxy_port", R"({"port":0})", ""},
        {"port 65535", "runtime_set_proxy_port", R"({"port":65535})", ""},
        {"port 65536", "runtime_set_proxy_port", R"({"port":65536})",
         "invalid args `port` for command `runtime_set_proxy_port`: *"},
        {"port 1.5", "runtime_set_proxy_port", R"({"port":1.5})",
         "invalid args `port` for command `runtime_set_proxy_port`: *"},
        {"port 80.0", "runtime_set_proxy_port", R"({"port":80.0})",
         "invalid args `port` for command `runtime_set_proxy_port`: *"},
        {"port -1", "runtime_set_proxy_port", R"({"port":-1})",
         "invalid args `port` for command `runtime_set_proxy_port`: *"},
        {"port quoted", "runtime_set_proxy_port", R"({"port":"80"})",
         "invalid args `port` for command `runtime_set_proxy_port`: *"},
        {"port missing", "runtime_set_proxy_port", R"({})", "command runtime_set_proxy_port missing required key port"},
        {"route mode", "runtime_set_route_mode", R"({"request":{"mode":"rule"}})", ""},
        {"route mode with an extra key", "runtime_set_route_mode", R"({"request":{"mode":"rule","extra":1}})",
         "invalid args `request` for command `runtime_set_route_mode`: *"},
        {"route mode unknown", "runtime_set_route_mode", R"({"request":{"mode":"direct"}})",
         "invalid args `request` for command `runtime_set_route_mode`: *"},
        {"order cancel by trade_no", "service_order_cancel", R"({"request":{"trade_no":"T1"}})", ""},
        {"order cancel by tradeNo", "service_order_cancel", R"({"request":{"tradeNo":"T1"}})", ""},
        {"order cancel without its number", "service_order_cancel", R"({"request":{}})",
         "invalid args `request` for command `service_order_cancel`: *"},
        {"order status", "service_order_status", R"({"tradeNo":"T1"})", ""},
        {"order status without tradeNo", "service_order_status", R"({"trade_no":"T1"})",
         "command service_order_status missing required key tradeNo"},
        {"kx order without immediate", "kx_order_preview", R"({"request":{"planId":1,"period":"month"}})", ""},
        {"kx order with immediate null", "kx_order_preview",
         R"({"request":{"planId":1,"period":"month","immediate":null}})",
         "invalid args `request` for command `kx_order_preview`: *"},
        {"delay test with timeoutMs null", "runtime_test_delay", R"({"request":{"nodeName":"a","timeoutMs":null}})",
         ""},
        {"delay test with a negative timeout", "runtime_test_delay",
         R"({"request":{"nodeName":"a","timeoutMs":-1}})", "invalid args `request` for command `runtime_test_delay`: *"},
        {"ticket level 255", "service_ticket_create", R"({"request":{"subject":"s","level":255,"message":"m"}})", ""},
        {"ticket level 256", "service_ticket_create", R"({"request":{"subject":"s","level":256,"message":"m"}})",
         "invalid args `request` for command `service_ticket_create`: *"},
        {"group names", "runtime_group_selections", R"({"groupNames":["Pick"]})", ""},
        {"group names with a number", "runtime_group_selections", R"({"groupNames":[1.0]})",
         "invalid args `groupNames` for command `runtime_group_selections`: *"},
        {"commission records without a request", "service_commission_records", R"({})", ""},
        {"commission records with a null request", "service_commission_records", R"({"request":null})", ""},
        {"commission records with a bad page", "service_commission_records", R"({"request":{"page":-1}})",
         "invalid args `request` for command `service_commission_records`: *"},
        {"heartbeat with a text for a bool", "bundle_heartbeat", R"({"rendered":"yes","visible":true})",
         "invalid args `rendered` for command `bundle_heartbeat`: invalid type: expected a boolean"},
        {"close to tray without enabled", "desktop_set_close_to_tray", R"({})",
         "command desktop_set_close_to_tray missing required key enabled"},
        {"arguments that are an array", "desktop_set_close_to_tray", R"([true])",
         "command desktop_set_close_to_tray missing required key enabled"},
        {"arguments that are a text", "login_cancel", R"("r1")", "command login_cancel missing required key requestId"},
        {"arguments that are null", "runtime_set_failover_plan", R"(null)",
         "command runtime_set_failover_plan missing required key request"},
        {"failover plan candidate with an extra key", "runtime_set_failover_plan",
         R"({"request":{"candidates":[{"groupName":"g","nodeName":"n","x":1}]}})",
         "invalid args `request` for command `runtime_set_failover_plan`: *"},
        {"failover plan", "runtime_set_failover_plan", R"({"request":{"candidates":[{"groupName":"g","nodeName":"n"}]}})",
         ""},
        {"sign-in without identifier", "login_start", R"({"request":{"requestId":"r"}})",
         "invalid args `request` for command `login_start`: *"},
        {"sign-in with a null password", "login_start",
         R"({"request":{"requestId":"r","identifier":"a@b.c","password":null,"extra":1}})", ""},
    };
    return cases;
}

// The plain readers: integers only (a fraction, even a whole one, or a quoted
// number is of the wrong type), each within its range.
TEST(DispatcherArguments, PlainReadersTakeWhatTheirTypeAllows) {
    // The reader is held by address, so the test runs the very reader objects that the rows are
    // written with.
    struct Case {
        const ArgumentReader* reader;
        const char* value;
        bool accepted;
    };
    // Each range is tried at its edge: -9223372036854775808 is the lowest signed 64-bit value and
    // is accepted, while 9223372036854775808 is one past the highest and is refused. An empty list
    // is a valid string array, but a single number among the texts refuses the whole list.
    const std::vector<Case> cases = {
        {&kBoolReader, "true", true},          {&kBoolReader, "1", false},
        {&kStringReader, R"("a")", true},      {&kStringReader, "null", false},
        {&kI64Reader, "-9223372036854775808", true}, {&kI64Reader, "9223372036854775808", false},
        {&kI64Reader, "2.0", false},           {&kPortReader, "0", true},
        {&kPortReader, "65535", true},         {&kPortReader, "65536", false},
        {&kSmallReader, "255", true},          {&kSmallReader, "256", false},
        {&kSmallReader, "-1", false},          {&kU32Reader, "4294967295", true},
        {&kU32Reader, "4294967296", false},    {&kU32Reader, R"("7")", false},
        {&kStringArrayReader, R"([])", true},  {&kStringArrayReader, R"(["a","b"])", true},
        {&kStringArrayReader, R"(["a",1])", false}, {&kStringArrayReader, R"("a")", false},
    };
    for (const auto& c : cases) {
        const auto value = json::parse_strict(c.value);
        // The JSON itself has to parse, even for values the reader refuses, so that a refusal can
        // only come from the reader.
        ASSERT_TRUE(value.has_value()) << c.value;
        const auto read = c.reader->check(*value);
        EXPECT_EQ(read.has_value(), c.accepted) << c.reader->type << " " << c.value;
        if (!read) {
            // The message must not contain the value as written. A refusal of 65536 may not hold
            // "65536" anywhere, and a refusal of null may not even use the word "null".
            EXPECT_EQ(read.error().find(c.value), std::string::npos) << read.error();
        }
    }
}

TEST(DispatcherArguments, EachArgumentReachesTheHandlerOrIsRefusedBeforeIt) {
    // One table serves all cases, so its counter keeps growing and each case compares it with the
    // value from just before its call.
    RecordingTable table;
    for (const auto& c : argument_cases()) {
        // A new host per case gives an empty log, so the answer found belongs to this call.
        auto host = std::make_shared<RecordingDispatchHost>();
        const auto args = json::parse_strict(c.args);
        ASSERT_TRUE(args.has_value()) << c.label;
        const int runs_before = *table.runs;
        ASSERT_TRUE(dispatch(table.rows, host, host->invocation(c.cmd, *args))) << c.label;
        // Waiting covers both kinds of row: a sync row has already answered, an async one answers
        // from its task.
        const auto answer = host->log->wait_answer();
        ASSERT_TRUE(answer.has_value()) << c.label;
        if (c.refusal.empty()) {
            EXPECT_EQ(answer->kind, PageEntry::Kind::Resolved) << c.label << ": " << answer->value.dump();
            // The handler counts before it returns and its answer is logged after that, so the
            // count is up to date once the answer has been seen.
            EXPECT_EQ(*table.runs, runs_before + 1) << c.label;
        } else {
            // Kind and type are asserted first, because reading a value that is no text as a
            // string would throw.
            ASSERT_EQ(answer->kind, PageEntry::Kind::Rejected) << c.label;
            ASSERT_TRUE(answer->value.is_string()) << c.label;
            EXPECT_TRUE(refusal_matches(c.refusal, answer->value.get<std::string>()))
                << c.label << ": " << answer->value.get<std::string>();
            // The refusal has to come before the handler, not from it, so the count must not have
            // moved.
            EXPECT_EQ(*table.runs, runs_before) << c.label << ": the handler ran";
        }
        // The tasks are joined before the answers are counted; otherwise a second answer could
        // still be on its way.
        host->finish_tasks();
        EXPECT_EQ(host->log->answers().size(), 1u) << c.label;
    }
}

// A refusal names the field and the type it wants, never what the page sent.
TEST(DispatcherArguments, ARefusalNeverRepeatsTheValueSent) {
    // The marker text sits in each place a message could pick it up: inside a field of the wrong
    // type, as an unknown mode, and as the name of an unknown key.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"login_start", R"({"request":{"requestId":"r","identifier":"u","password":["s3cret"]}})"},
        {"account_register",
         R"({"request":{"requestId":"r","email":"e","password":["s3cret"],"emailCode":"c"}})"},
        {"service_change_password", R"({"request":{"old_password":["s3cret"],"new_password":"n"}})"},
        {"connect", R"({"request":{"mode":"s3cret"}})"},
        {"runtime_set_route_mode", R"({"request":{"mode":"rule","s3cret":1}})"},
        {"kx_giftcard_redeem", R"({"request":{"code":["s3cret"]}})"},
    };
    RecordingTable table;
    for (const auto& [cmd, text] : cases) {
        auto host = std::make_shared<RecordingDispatchHost>();
        // The parsed text is dereferenced without a check because the literals above are valid
        // JSON.
        ASSERT_TRUE(dispatch(table.rows, host, host->invocation(cmd, *json::parse_strict(text))));
        const auto answer = host->log->wait_answer();
        ASSERT_TRUE(answer.has_value()) << cmd;
        ASSERT_EQ(answer->kind, PageEntry::Kind::Rejected) << cmd;
        const auto refusal = answer->value.get<std::string>();
        // The prefix is checked as well, so that an unrelated error which happens not to hold the
        // marker does not pass.
        EXPECT_TRUE(refusal.starts_with("invalid args `request` for command `" + std::string(cmd) + "`: ")) << refusal;
        EXPECT_EQ(refusal.find("s3cret"), std::string::npos) << refusal;
        host->finish_tasks();
    }
}

// Inline and sync rows are answered on the calling thread before dispatch
// returns; an async row's call stays open until its task, on another thread,
// has read the arguments and run the handler.
TEST(DispatcherRunKinds, InlineAndSyncAnswerAtOnceAsyncInItsTask) {
    // The gate that holds the async handler. The future is shared because the list of rows is
    // copied into the vector, so a handler's captures must be copyable, which a plain future is
    // not.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<CommandRow> rows = {
        {"now", RunKind::Inline, {}, {}, [](Call&) -> Answer { return json::Json("inline"); }},
        {"here", RunKind::Sync, {}, {{"enabled", kBoolReader}}, [](Call&) -> Answer { return json::Json("sync"); }},
        {"later", RunKind::Async, {}, {{"enabled", kBoolReader}},
         [released](Call&) -> Answer {
             // Holds the task until the test has looked at the empty log, which makes that check
             // independent of thread timing.
             released.wait();
             return json::Json("async");
         }},
    };
    const auto caller = std::this_thread::get_id();
    for (const char* name : {"now", "here"}) {
        auto host = std::make_shared<RecordingDispatchHost>();
        // Both rows get `enabled`, though `now` declares no arguments: a key the row does not list
        // does not stop the call.
        ASSERT_TRUE(dispatch(rows, host, host->invocation(name, json::Json{{"enabled", true}})));
        // Read without waiting; an answer that came later from a task would leave this empty and
        // fail the count.
        const auto answers = host->log->answers();
        ASSERT_EQ(answers.size(), 1u) << name;
        EXPECT_EQ(answers[0].thread, caller) << name;
    }
    auto host = std::make_shared<RecordingDispatchHost>();
    ASSERT_TRUE(dispatch(rows, host, host->invocation("later", json::Json{{"enabled", true}})));
    // The handler cannot have returned yet, so any entry here would mean the call was answered
    // ahead of its handler.
    EXPECT_TRUE(host->log->answers().empty());
    // Must come before the wait, since the handler blocks until then and no answer could arrive.
    release.set_value();
    const auto answer = host->log->wait_answer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, json::Json("async"));
    // The log stores the thread that delivered the answer, so this shows that the task itself
    // answered and did not hand the result back to the caller.
    EXPECT_NE(answer->thread, caller);
    host->finish_tasks();
    EXPECT_EQ(host->log->answers().size(), 1u);
}

// A bad argument of an async row is found by its task, off the calling thread.
TEST(DispatcherRunKinds, AnAsyncRowsBadArgumentIsRefusedByItsTask) {
    RecordingTable table;
    auto host = std::make_shared<RecordingDispatchHost>();
    // Dispatch still returns true: the name was found, and the missing `request` is reported
    // through the answer, not through the return value.
    ASSERT_TRUE(dispatch(table.rows, host, host->invocation("runtime_set_route_mode", json::Json::object())));
    const auto answer = host->log->wait_answer();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, json::Json("command runtime_set_route_mode missing required key request"));
    // The thread tells a refusal made in the task from one made before the task was started.
    EXPECT_NE(answer->thread, std::this_thread::get_id());
    EXPECT_EQ(*table.runs, 0);
    host->finish_tasks();
}

TEST(DispatcherRunKinds, AnUnknownNameIsNotAnsweredByTheDispatcher) {
    RecordingTable table;
    auto host = std::make_shared<RecordingDispatchHost>();
    {
        // The block ends the life of the invocation, so nothing in the test still holds its
        // responder when the log is read.
        auto invocation = host->invocation("Helper_install", json::Json::object());
        EXPECT_FALSE(dispatch(table.rows, host, std::move(invocation)));
    }
    host->finish_tasks();
    EXPECT_EQ(*table.runs, 0);
    // Only the bridge's last resort for a call dropped unanswered reaches the page.
    const auto answers = host->log->answers();
    // Exactly one answer, although dispatch returned false: the caller still learns that the call
    // has ended.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value, json::Json(std::string(app::kUnansweredError)));
}

TEST(DispatcherStates, AStateNotRegisteredIsNamedWithTheCommand) {
    // Captured by reference, which is sound because a sync row runs its handler, if at all, before
    // dispatch returns.
    bool ran = false;
    std::vector<CommandRow> rows = {
        {"session_snapshot", RunKind::Sync, {StateKind::AppState}, {}, [&ran](Call&) -> Answer {
             ran = true;
             return json::Json(nullptr);
         }},
    };
    // No state is registered on this host, while the row asks for `AppState`. The lookup has to
    // fail before the handler is reached, so `ran` stays false.
    auto host = std::make_shared<RecordingDispatchHost>();
    ASSERT_TRUE(dispatch(rows, host, host->invocation("session_snapshot", json::Json::object())));
    const auto answers = host->log->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value, json::Json("state `AppState` for command `session_snapshot` is not registered"));
    EXPECT_FALSE(ran);
}

// The page receives an event its handler sends before the call's answer.
TEST(DispatcherAnswers, AnInlineRowsEventReachesThePageBeforeItsAnswer) {
    std::vector<CommandRow> rows = {
        {"update_set_auto_install", RunKind::Inline, {}, {{"enabled", kBoolReader}}, [](Call& call) -> Answer {
             // `arg` can be dereferenced here because the row declares `enabled`, so a call
             // without it is refused before the handler runs.
             call.host.emit("update-phase", json::Json{{"autoInstall", call.arg("enabled")->get<bool>()}});
             return json::Json{{"autoInstall", call.arg("enabled")->get<bool>()}};
         }},
    };
    auto host = std::make_shared<RecordingDispatchHost>();
    ASSERT_TRUE(dispatch(rows, host, host->invocation("update_set_auto_install", json::Json{{"enabled", false}})));
    // Events and answers share one log in order of arrival, so the positions below show which came
    // first.
    const auto entries = host->log->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, PageEntry::Kind::Event);
    EXPECT_EQ(entries[0].name, "update-phase");
    EXPECT_EQ(entries[1].kind, PageEntry::Kind::Resolved);
    // Event and answer are both `{"autoInstall": false}`, so a page that listens to either ends up
    // with the same setting.
    EXPECT_EQ(entries[1].value, entries[0].value);
}

class DispatcherFailureTest : public ::testing::Test {
protected:
    // The crash record is looked for under LOCALAPPDATA, in a folder named after the application's
    // identifier.
    std::string crash_log() const {
        return corvent::testing::read_text(dir_.path() / std::string(app::kAppIdentifier) / "crash.log");
    }

    corvent::testing::TempDir dir_;
    // Points LOCALAPPDATA at the temporary folder, so the records land there and not in the user's
    // own profile. It needs `dir_` declared above it, and being declared later it is destroyed
    // first, while the folder still exists.
    corvent::testing::ScopedEnvironment local_{"LOCALAPPDATA", dir_.path().string()};
};

// A handler that panics or throws leaves its crash record; its call is
// rejected with the fixed text and the client goes on answering.
TEST_F(DispatcherFailureTest, AFailingHandlerIsRecordedAndItsCallRejected) {
    // The failures cover a panic on the calling thread, a panic in a task and an exception thrown
    // in a task. The last row works and shows afterwards that the dispatcher still answers.
    std::vector<CommandRow> rows = {
        {"sync_panics", RunKind::Sync, {}, {}, [](Call&) -> Answer { app::panic("the table lost a row"); }},
        {"async_panics", RunKind::Async, {}, {}, [](Call&) -> Answer { app::panic("the task lost its state"); }},
        {"async_throws", RunKind::Async, {}, {}, [](Call&) -> Answer { throw std::runtime_error("password=1"); }},
        {"fine", RunKind::Sync, {}, {}, [](Call&) -> Answer { return json::Json(true); }},
    };
    for (const char* name : {"sync_panics", "async_panics", "async_throws"}) {
        auto host = std::make_shared<RecordingDispatchHost>();
        ASSERT_TRUE(dispatch(rows, host, host->invocation(name, json::Json::object())));
        const auto answer = host->log->wait_answer();
        ASSERT_TRUE(answer.has_value()) << name;
        EXPECT_EQ(answer->kind, PageEntry::Kind::Rejected) << name;
        // The same fixed text for each failure, so the page learns nothing of the cause.
        EXPECT_EQ(answer->value, json::Json(std::string(kCommandFailed))) << name;
        // Joins the task before the answers are counted, and so also before the crash log is read
        // after the loop.
        host->finish_tasks();
        EXPECT_EQ(host->log->answers().size(), 1u) << name;
    }
    // One file is read for all three failures, so a later record must not replace an earlier one.
    const std::string log = crash_log();
    EXPECT_NE(log.find("the table lost a row"), std::string::npos) << log;
    EXPECT_NE(log.find("the task lost its state"), std::string::npos) << log;
    // A panic's message is kept in the record, but for a thrown exception the record names the
    // command and leaves out the exception's own text, which could hold a user's data.
    EXPECT_NE(log.find("command async_throws"), std::string::npos) << log;
    EXPECT_EQ(log.find("password=1"), std::string::npos) << log;

    // A new host but the same rows, called after the failures. `fine` is a sync row, so its answer
    // can be read without waiting.
    auto host = std::make_shared<RecordingDispatchHost>();
    ASSERT_TRUE(dispatch(rows, host, host->invocation("fine", json::Json::object())));
    ASSERT_EQ(host->log->answers().size(), 1u);
    EXPECT_EQ(host->log->answers()[0].value, json::Json(true));
}

}  // namespace
}  // namespace corvent::client::dispatch
