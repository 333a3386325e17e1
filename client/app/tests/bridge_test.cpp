/*
 * Checks how page messages become calls and how their answers travel back. Text passed to
 * receive() is parsed and dispatched as an Invocation, whose responder may settle on another
 * thread; the reply then waits in the main queue until run_main() posts it to the page. Events
 * take a shorter way and reach the page directly from emit(). The fixture plays both page and main
 * thread, and its two flags make either refuse.
 */
#include "corvent/client/app/bridge.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace corvent::client::app {
namespace {

using json::Json;

// Each case expects either an invoke or an error. The error carries an id only when the message
// was sound enough to be answered with a rejection.
TEST(PageMessages, InvokesAreReadStrictly) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<PageInvoke> invoke;
        std::optional<std::uint64_t> answerable_id;
    };
    // A bad command next to a valid id keeps the id, as with 7 to 10. Bad JSON, another kind or an
    // unusable id leaves nobody to answer. The limits on nesting and size also give no id,
    // although 11 and 12 can be seen in the text. The largest id is 2^53 - 1, up to which a
    // JavaScript number holds each integer exactly; one more is refused.
    const std::vector<Case> cases = {
        {"full", R"({"kind":"invoke","id":1,"cmd":"runtime_snapshot","args":{"a":1}})",
         PageInvoke{1, "runtime_snapshot", Json{{"a", 1}}}, {}},
        {"missing args is an empty object", R"({"kind":"invoke","id":2,"cmd":"c"})",
         PageInvoke{2, "c", Json::object()}, {}},
        {"non-object args are passed on", R"({"kind":"invoke","id":3,"cmd":"c","args":[1,2]})",
         PageInvoke{3, "c", Json::array({1, 2})}, {}},
        {"null args are passed on", R"({"kind":"invoke","id":4,"cmd":"c","args":null})", PageInvoke{4, "c", Json()}, {}},
        {"largest safe id", R"({"kind":"invoke","id":9007199254740991,"cmd":"c"})",
         PageInvoke{9007199254740991ULL, "c", Json::object()}, {}},
        {"not JSON", R"({"kind":"invoke",)", std::nullopt, {}},
        {"trailing text", R"({"kind":"invoke","id":1,"cmd":"c"} x)", std::nullopt, {}},
        {"duplicate key", R"({"kind":"invoke","id":1,"id":2,"cmd":"c"})", std::nullopt, {}},
        {"not an object", R"(["invoke",1])", std::nullopt, {}},
        {"a text message", R"("hello")", std::nullopt, {}},
        {"another kind", R"({"kind":"reply","id":1,"ok":true})", std::nullopt, {}},
        {"id missing", R"({"kind":"invoke","cmd":"c"})", std::nullopt, {}},
        {"id negative", R"({"kind":"invoke","id":-1,"cmd":"c"})", std::nullopt, {}},
        {"id a fraction", R"({"kind":"invoke","id":1.5,"cmd":"c"})", std::nullopt, {}},
        {"id past safe integers", R"({"kind":"invoke","id":9007199254740992,"cmd":"c"})", std::nullopt, {}},
        {"id a string", R"({"kind":"invoke","id":"1","cmd":"c"})", std::nullopt, {}},
        {"command missing", R"({"kind":"invoke","id":7})", std::nullopt, 7},
        {"command empty", R"({"kind":"invoke","id":8,"cmd":""})", std::nullopt, 8},
        {"command not text", R"({"kind":"invoke","id":9,"cmd":5})", std::nullopt, 9},
        {"command too long", R"({"kind":"invoke","id":10,"cmd":")" + std::string(129, 'c') + "\"}", std::nullopt, 10},
        {"nested too deep", R"({"kind":"invoke","id":11,"cmd":"c","args":)" + std::string(70, '[') + std::string(70, ']') + "}",
         std::nullopt, {}},
        {"too large", R"({"kind":"invoke","id":12,"cmd":"c","args":")" + std::string(kMaxPageMessageBytes, 'x') + "\"}",
         std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_page_message(c.text);
        // Stops on a mismatch, because the branches below read the invoke or the error without
        // asking again.
        ASSERT_EQ(parsed.has_value(), c.invoke.has_value()) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->id, c.invoke->id) << c.name;
            EXPECT_EQ(parsed->cmd, c.invoke->cmd) << c.name;
            EXPECT_EQ(parsed->args, c.invoke->args) << c.name;
        } else {
            EXPECT_EQ(parsed.error().id, c.answerable_id) << c.name;
        }
    }
}

// A reply has either "value" or "error", never both, and a null payload is written out instead of
// being left out.
TEST(HostMessages, RepliesAndEventsHaveTheirShapes) {
    EXPECT_EQ(reply_message(5, true, Json{{"phase", "disconnected"}}).value(),
              R"({"kind":"reply","id":5,"ok":true,"value":{"phase":"disconnected"}})");
    EXPECT_EQ(reply_message(6, false, Json("host-command-denied")).value(),
              R"({"kind":"reply","id":6,"ok":false,"error":"host-command-denied"})");
    EXPECT_EQ(event_message("desktop-open-settings", Json()).value(),
              R"({"kind":"event","name":"desktop-open-settings","payload":null})");
}

// A page and a main thread in one: the main thread's work waits in a queue
// the test runs.
class BridgeTest : public ::testing::Test {
protected:
    // The first callback is the page and returns false when closed; the second queues work for the
    // main thread and returns false once the shell has ended. Only the second locks, since it may
    // be called from a worker thread.
    BridgeTest()
        : bridge_(
              [this](std::string_view text) {
                  if (!page_open_) return false;
                  page_.emplace_back(text);
                  return true;
              },
              [this](std::function<void()> work) {
                  std::lock_guard lock(mutex_);
                  if (shell_ended_) return false;
                  main_.push_back(std::move(work));
                  return true;
              }) {}

    void run_main() {
        std::deque<std::function<void()>> batch;
        {
            // The queue is emptied under the lock but run outside it, so work that posts more does
            // not deadlock. What it posts waits for the next run_main().
            std::lock_guard lock(mutex_);
            batch.swap(main_);
        }
        for (auto& work : batch) work();
    }

    // Receives `text` and keeps what was dispatched.
    void receive(std::string_view text) {
        // Keeping the invocation keeps its responder alive, so each test decides when, and
        // whether, the call is answered.
        bridge_.receive(text, [this](Invocation invocation) { calls_.push_back(std::move(invocation)); });
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> main_;
    bool shell_ended_ = false;
    bool page_open_ = true;
    std::vector<std::string> page_;
    std::vector<Invocation> calls_;
    // Declared last, so the members its callbacks use are built before it and destroyed after it.
    Bridge bridge_;
};

// The first answer wins, and the rejection sent after it is ignored without an error.
TEST_F(BridgeTest, EachInvokeIsAnsweredOnceOnTheMainThread) {
    receive(R"({"kind":"invoke","id":1,"cmd":"desktop_snapshot"})");
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].window_label, "main");
    EXPECT_EQ(calls_[0].webview_label, "main");
    std::thread worker([&] {
        calls_[0].responder.resolve(Json{{"closeToTray", false}});
        calls_[0].responder.reject(Json("second answer"));
    });
    worker.join();
    // The worker has answered, yet nothing reached the page: the reply waits for the main thread.
    EXPECT_TRUE(page_.empty());
    run_main();
    EXPECT_EQ(page_, std::vector<std::string>{R"({"kind":"reply","id":1,"ok":true,"value":{"closeToTray":false}})"});
}

TEST_F(BridgeTest, UnansweredCallsAreRejectedWhenTheirHandlerLetsGo) {
    receive(R"({"kind":"invoke","id":2,"cmd":"c"})");
    // Destroys the only responder without an answer, which has to reject the call; otherwise the
    // page would wait for ever.
    calls_.clear();
    run_main();
    EXPECT_EQ(page_, std::vector<std::string>{R"({"kind":"reply","id":2,"ok":false,"error":"command-unanswered"})"});
}

// Three broken messages, one reply: only the first has an id to which a rejection can be
// addressed.
TEST_F(BridgeTest, BrokenInvokesWithAnIdAreRejectedOthersDropped) {
    receive(R"({"kind":"invoke","id":3})");
    receive(R"({"kind":"invoke","cmd":"c"})");
    receive("not json");
    run_main();
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(page_, std::vector<std::string>{R"({"kind":"reply","id":3,"ok":false,"error":"invalid-invoke"})"});
}

// A new document may count its ids from the start again, so both calls here use 4. An id alone
// cannot tell them apart, and the old answer must not settle the new call.
TEST_F(BridgeTest, AnswersOwedToAReplacedDocumentAreDropped) {
    receive(R"({"kind":"invoke","id":4,"cmd":"slow"})");
    bridge_.new_document();
    receive(R"({"kind":"invoke","id":4,"cmd":"fast"})");
    calls_[1].responder.resolve(Json("new"));
    // The old call answers last and its reply is dropped, so the page sees "new" once.
    calls_[0].responder.resolve(Json("old"));
    run_main();
    EXPECT_EQ(page_, std::vector<std::string>{R"({"kind":"reply","id":4,"ok":true,"value":"new"})"});
}

TEST_F(BridgeTest, AnswersAfterTheShellEndedGoNowhere) {
    receive(R"({"kind":"invoke","id":5,"cmd":"c"})");
    {
        // The lock ends with this block, before resolve() posts through the callback that takes
        // the same mutex.
        std::lock_guard lock(mutex_);
        shell_ended_ = true;
    }
    calls_[0].responder.resolve(Json(1));
    // Shows that the refused reply was not left in the queue either.
    run_main();
    EXPECT_TRUE(page_.empty());
}

TEST_F(BridgeTest, EventsReportWhetherThePageTookThem) {
    // No run_main() is needed here: the event is on the page when emit() returns.
    EXPECT_TRUE(bridge_.emit("update-phase", Json{{"phase", "idle"}}).has_value());
    EXPECT_EQ(page_, std::vector<std::string>{R"({"kind":"event","name":"update-phase","payload":{"phase":"idle"}})"});
    page_open_ = false;
    EXPECT_FALSE(bridge_.emit("update-phase", Json()).has_value());
    // Opened again, so the next failure can only come from the payload, whose bytes are not UTF-8.
    page_open_ = true;
    EXPECT_FALSE(bridge_.emit("bad", Json(std::string("\xff\xfe"))).has_value());
}

// The value cannot be written as JSON, so the successful answer turns into a rejection and the
// page's call does not stay open.
TEST_F(BridgeTest, AValueThatIsNotJsonTextStillSettlesTheCall) {
    receive(R"({"kind":"invoke","id":6,"cmd":"c"})");
    calls_[0].responder.resolve(Json(std::string("\xff")));
    run_main();
    EXPECT_EQ(page_, std::vector<std::string>{R"({"kind":"reply","id":6,"ok":false,"error":"reply-not-encodable"})"});
}

}  // namespace
}  // namespace corvent::client::app
