#pragma once
// Single HTTP exchanges on libcurl (never following redirects), driven so that a stop request or the
// idle-read limit ends them at once.
#include <memory>
#include <mutex>
#include <vector>

#include "corvent/base/curl_handle.hpp"
#include "corvent/http/client.hpp"
#include "corvent/http/redirects.hpp"
#include "curl_transfer.hpp"

namespace corvent::http::detail {

// curl_global_init, once per process; false when it failed.
bool curl_ready();

class CurlTransport final : public HttpTransport {
public:
    CurlTransport(ClientOptions options, SteadyClock clock);

    std::expected<Response, HttpError> send(Request request, std::stop_token stop) override;
    std::expected<Response, HttpError> send_to(Request request, const BodySink& sink, std::stop_token stop) override;

private:
    // A transfer handle on its own multi handle, which keeps the connections for reuse.
    struct Session {
        curl::UniqueMulti multi;
        curl::UniqueEasy easy;
    };

    std::expected<Response, HttpError> exchange(const Request& request, const BodySink* sink, std::stop_token stop);
    std::expected<CURLcode, HttpError> drive(Session& session, Transfer& transfer, const std::stop_token& stop);
    std::unique_ptr<Session> take();
    void give_back(std::unique_ptr<Session> session);

    ClientOptions options_;
    SteadyClock clock_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Session>> idle_;
};

}  // namespace corvent::http::detail
