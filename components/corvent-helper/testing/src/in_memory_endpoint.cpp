/*
 * This endpoint plays the client's side of a helper service without a pipe: requests go straight
 * to a shared script, whose answer is turned into a reply, a timeout or a broken connection.
 * Opening depends on the scripted failure, the running flag and the server check, in that order. A
 * generation counter links endpoint and connections, so a restart breaks those opened before it.
 * Connections keep a reference to the endpoint, which must outlive them.
 */
#include "corvent/helper/testing/in_memory_endpoint.hpp"

namespace corvent::helper::testing {
namespace {

// One connection to the scripted service; it reads as closed once the
// service hung up on it or restarted after it was opened.
class InMemoryConnection final : public HelperConnection {
public:
    InMemoryConnection(InMemoryHelperEndpoint& endpoint, std::shared_ptr<ServiceScript> script, std::size_t number)
        : endpoint_(endpoint), script_(std::move(script)), number_(number), generation_(endpoint.generation()) {}
    ~InMemoryConnection() override { script_->close_connection(); }

    ExchangeOutcome exchange(const Request& request, std::chrono::milliseconds timeout,
                             std::stop_token stop) override {
        // Noted before any early return, so the timeout of a stopped or broken exchange is
        // recorded too.
        endpoint_.note_timeout(timeout);
        if (stop.stop_requested()) return std::unexpected(ExchangeError{TimedOut{}});
        // A restarted service broke the pipe: the write fails.
        if (hung_up_ || generation_ != endpoint_.generation()) {
            return std::unexpected(ExchangeError{FrameError{FrameError::Kind::Io}});
        }
        // Counted only once the exchange is past the stop and broken-pipe checks, so refused
        // requests add no bytes to the script.
        script_->note_bytes(frame_size(request));
        const Answer answer = script_->answer(number_, request);
        if (const auto* reply = std::get_if<Response>(&answer)) return *reply;
        // The timeout is reported at once, without real waiting, and the connection stays usable
        // for another exchange.
        if (std::holds_alternative<Silence>(answer)) return std::unexpected(ExchangeError{TimedOut{}});
        // The exchange that meets the hangup reports Closed; later ones on this connection stop at
        // the check above and report Io.
        hung_up_ = true;
        return std::unexpected(ExchangeError{FrameError{FrameError::Kind::Closed}});
    }

private:
    InMemoryHelperEndpoint& endpoint_;
    std::shared_ptr<ServiceScript> script_;
    std::size_t number_;
    std::uint64_t generation_;
    bool hung_up_ = false;
};

}  // namespace

InMemoryHelperEndpoint::InMemoryHelperEndpoint(std::shared_ptr<ServiceScript> script,
                                               std::shared_ptr<PipeServerCheck> check)
    : script_(std::move(script)), check_(std::move(check)) {}

void InMemoryHelperEndpoint::fail_opens_with(std::optional<HelperClientError> error) {
    std::lock_guard lock(mutex_);
    open_failure_ = error;
}

// A connection opened at generation 0 fails its next exchange once this makes it 1, while one
// opened afterwards works. The running flag is not touched.
void InMemoryHelperEndpoint::restart() { generation_.fetch_add(1); }

std::vector<std::chrono::milliseconds> InMemoryHelperEndpoint::exchange_timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

void InMemoryHelperEndpoint::note_timeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    timeouts_.push_back(timeout);
}

std::expected<void, HelperClientError> InMemoryHelperEndpoint::start_service() {
    // Attempts are counted even when they fail.
    starts_.fetch_add(1);
    if (!installed.load() || start_fails.load()) return std::unexpected(HelperClientError::unavailable());
    running.store(true);
    return {};
}

std::expected<std::unique_ptr<HelperConnection>, HelperClientError> InMemoryHelperEndpoint::open_pipe(
    std::chrono::milliseconds) {
    opens_.fetch_add(1);
    {
        std::lock_guard lock(mutex_);
        // A scripted failure wins over the running check, and the script never sees a connection
        // for it.
        if (open_failure_) return std::unexpected(*open_failure_);
    }
    if (!service_running()) return std::unexpected(HelperClientError::timeout());
    auto connection = std::make_unique<InMemoryConnection>(*this, script_, script_->open_connection());
    // Checked before anything is written, as the real pipe is.
    if (!check_->is_service(kServerProcess)) return std::unexpected(HelperClientError::protocol());
    return connection;
}

}  // namespace corvent::helper::testing
