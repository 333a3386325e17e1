// Answers and events on their way to the page's current document.
#include "corvent/client/app/bridge.hpp"

namespace corvent::client::app {

struct Bridge::State {
    PagePoster to_page;
    std::uint64_t document = 0;  // main thread only
};

namespace {

// Carries an answer to the main thread, where the bridge (if it still
// exists) posts it to the page unless its document has been replaced.
class MainThreadSink final : public ReplySink {
public:
    using Post = std::function<void(std::uint64_t document, const std::string& text)>;
    MainThreadSink(Bridge::MainPoster to_main, Post post) : to_main_(std::move(to_main)), post_(std::move(post)) {}

    void deliver(std::uint64_t document, std::string text) override {
        (void)to_main_([post = post_, document, text = std::move(text)] { post(document, text); });
    }

private:
    Bridge::MainPoster to_main_;
    Post post_;
};

}  // namespace

Responder::Responder(std::shared_ptr<ReplySink> sink, std::uint64_t document, std::uint64_t id)
    : sink_(std::move(sink)), document_(document), id_(id), answered_(std::make_unique<std::atomic<bool>>(false)) {}

Responder::Responder(Responder&& other) noexcept
    : sink_(std::move(other.sink_)),
      document_(other.document_),
      id_(other.id_),
      answered_(std::move(other.answered_)) {}

Responder::~Responder() {
    if (sink_ && answered_ && !answered_->load()) answer(false, json::Json(std::string(kUnansweredError)));
}

void Responder::resolve(const json::Json& value) { answer(true, value); }

void Responder::reject(const json::Json& error) { answer(false, error); }

bool Responder::answered() const { return !answered_ || answered_->load(); }

void Responder::answer(bool ok, const json::Json& value) {
    if (!sink_ || !answered_ || answered_->exchange(true)) return;
    auto text = reply_message(id_, ok, value);
    // A value that cannot be written as JSON (text that is not UTF-8) still
    // settles the call.
    if (!text) text = reply_message(id_, false, json::Json("reply-not-encodable"));
    if (text) sink_->deliver(document_, std::move(*text));
}

Bridge::Bridge(PagePoster to_page, MainPoster to_main) : state_(std::make_shared<State>()) {
    state_->to_page = std::move(to_page);
    // Runs on the main thread, where the bridge lives and dies.
    std::weak_ptr<State> weak = state_;
    auto post = [weak](std::uint64_t document, const std::string& text) {
        const auto state = weak.lock();
        if (state && state->document == document) (void)state->to_page(text);
    };
    sink_ = std::make_shared<MainThreadSink>(std::move(to_main), std::move(post));
}

Bridge::~Bridge() = default;

void Bridge::new_document() { ++state_->document; }

void Bridge::receive(std::string_view text, const std::function<void(Invocation)>& dispatch) {
    auto parsed = parse_page_message(text);
    if (!parsed) {
        if (parsed.error().id) {
            Responder(sink_, state_->document, *parsed.error().id).reject(json::Json(std::string(kInvalidInvokeError)));
        }
        return;
    }
    dispatch(Invocation{.window_label = std::string(kMainLabel),
                        .webview_label = std::string(kMainLabel),
                        .cmd = std::move(parsed->cmd),
                        .args = std::move(parsed->args),
                        .responder = Responder(sink_, state_->document, parsed->id)});
}

std::expected<void, std::string> Bridge::emit(std::string_view name, const json::Json& payload) {
    auto text = event_message(name, payload);
    if (!text) return std::unexpected("event " + std::string(name) + " cannot be encoded");
    if (!state_->to_page(*text)) return std::unexpected("no document takes event " + std::string(name));
    return {};
}

}  // namespace corvent::client::app
