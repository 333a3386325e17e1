#pragma once
// The host side of the page's command bridge. Messages are JSON text:
//   page -> host  {"kind":"invoke","id":<n>,"cmd":<name>,"args":<value>}
//   host -> page  {"kind":"reply","id":<n>,"ok":true,"value":<value>}
//                 {"kind":"reply","id":<n>,"ok":false,"error":<value>}
//                 {"kind":"event","name":<name>,"payload":<value>}
// What the page sends is untrusted: it is bounded in size and depth and read
// strictly. Every invoke is answered exactly once; an answer owed to a
// document that has since been replaced (reload, navigation) is dropped.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvent/base/json.hpp"

namespace corvent::client::app {

inline constexpr std::size_t kMaxPageMessageBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPageMessageDepth = 64;
inline constexpr std::size_t kMaxCommandNameBytes = 128;
// The page numbers its calls with JavaScript's safe integers.
inline constexpr std::uint64_t kMaxInvokeId = (std::uint64_t{1} << 53) - 1;
// The label of the one window and of the web view inside it.
inline constexpr std::string_view kMainLabel = "main";
// The answer of a call whose handler let it go unanswered.
inline constexpr std::string_view kUnansweredError = "command-unanswered";
// The answer of an invoke that names no usable command.
inline constexpr std::string_view kInvalidInvokeError = "invalid-invoke";

struct PageInvoke {
    std::uint64_t id = 0;
    std::string cmd;
    json::Json args;  // {} when the page sent none; otherwise as sent, object or not
};

struct PageMessageProblem {
    std::string reason;
    // The call's id when the message was an invoke that can still be answered.
    std::optional<std::uint64_t> id;
};

std::expected<PageInvoke, PageMessageProblem> parse_page_message(std::string_view text);

std::expected<std::string, json::JsonError> reply_message(std::uint64_t id, bool ok, const json::Json& value);
std::expected<std::string, json::JsonError> event_message(std::string_view name, const json::Json& payload);

// Where the answers of calls go: any thread may deliver; the bridge takes the
// text to the document the call came from, if it is still there.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    virtual void deliver(std::uint64_t document, std::string text) = 0;
};

// Answers one call, once: later answers are ignored, and a responder dropped
// unanswered rejects the call with "command-unanswered". Any thread.
class Responder {
public:
    Responder(std::shared_ptr<ReplySink> sink, std::uint64_t document, std::uint64_t id);
    Responder(Responder&& other) noexcept;
    Responder& operator=(Responder&&) = delete;
    ~Responder();

    void resolve(const json::Json& value);
    void reject(const json::Json& error);
    bool answered() const;

private:
    void answer(bool ok, const json::Json& value);

    std::shared_ptr<ReplySink> sink_;
    std::uint64_t document_ = 0;
    std::uint64_t id_ = 0;
    std::unique_ptr<std::atomic<bool>> answered_;
};

// One command call from the page.
struct Invocation {
    std::string window_label;
    std::string webview_label;
    std::string cmd;
    json::Json args;
    Responder responder;
};

class Bridge {
public:
    // Posts text to the current document (main thread); false when nothing takes it.
    using PagePoster = std::function<bool(std::string_view)>;
    // Runs a closure on the main thread; false (closure dropped) once the shell has ended.
    using MainPoster = std::function<bool(std::function<void()>)>;

    Bridge(PagePoster to_page, MainPoster to_main);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Main thread: a new document replaces the current one.
    void new_document();
    // Main thread: one message of the current document; a usable invoke is
    // handed to `dispatch`, a broken one that carries an id is rejected.
    void receive(std::string_view text, const std::function<void(Invocation)>& dispatch);
    // Main thread: sends an event to the current document.
    std::expected<void, std::string> emit(std::string_view name, const json::Json& payload);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::shared_ptr<ReplySink> sink_;
};

}  // namespace corvent::client::app
