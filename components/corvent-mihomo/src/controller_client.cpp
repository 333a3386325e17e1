/*
 * Sends HTTP requests to the controller on the loopback address through libcurl and reuses handles
 * to keep connections open. create() checks the settings and fills a Shared block; send() builds
 * the URL and headers, takes a handle from that block, runs the transfer and gives the handle
 * back. Meanwhile the callbacks record status, body and any failure in an Exchange on the sender's
 * stack, from which send() picks the reply or error. Several threads may send at once, because the
 * pool of idle handles is the only shared state that changes, and it is locked.
 */
#include "corvent/mihomo/controller_client.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <vector>

#include "corvent/base/ascii.hpp"
#include "corvent/base/curl_handle.hpp"
#include "corvent/base/url.hpp"

namespace corvent::mihomo {
namespace {

// Connections kept for reuse; closing connections sends 16 requests at once.
constexpr std::size_t kMaxPooledHandles = 32;

// Line ends are stripped only at the back, where libcurl leaves them on a header line.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// State of one exchange, seen by the libcurl callbacks.
struct Exchange {
    std::size_t limit = 0;
    StatusRule rule = StatusRule::Require2xx;
    std::stop_token stop;
    unsigned status = 0;
    std::optional<std::uint64_t> announced_length;
    bool head_complete = false;
    std::optional<ControllerError> failure;
    std::string body;
};

// libcurl calls this once for each header line, which is not null-terminated. Returning anything
// but the full length breaks off the transfer, so `failure` is set first to keep the reason.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // One exchange can bring several heads, an interim 100 before the final one for example,
        // so each status line clears what the last head left.
        exchange.status = 0;
        exchange.announced_length.reset();
        const auto space = line.find(' ');
        // In "HTTP/1.1 204 No Content" the space is at 8, so at least 12 characters are needed to
        // read "204". A line that does not parse leaves status 0, which Require2xx rejects.
        if (space != std::string_view::npos && line.size() >= space + 4) {
            unsigned status = 0;
            const auto digits = line.substr(space + 1, 3);
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
            if (ec == std::errc() && end == digits.data() + digits.size()) exchange.status = status;
        }
        return length;
    }
    if (ascii::istarts_with(line, "content-length:")) {
        // 15 is the length of "content-length:". A value that is not a plain number is ignored, as
        // on_body still enforces the limit.
        const auto value = trim(line.substr(15));
        std::uint64_t announced = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), announced);
        if (ec == std::errc() && end == value.data() + value.size()) exchange.announced_length = announced;
        return length;
    }
    // The blank line ends a head, so status and announced length are both known by now.
    if (trim(line).empty()) {
        if (exchange.status >= 100 && exchange.status < 200) return length;  // interim reply
        exchange.head_complete = true;
        // Refused before any of the body is taken in.
        if (exchange.rule == StatusRule::Require2xx && (exchange.status < 200 || exchange.status > 299)) {
            exchange.failure = ControllerError::rejected(static_cast<std::uint16_t>(exchange.status));
            return 0;
        }
        // Spares reading a body that is announced as too large; one of exactly the limit is still
        // accepted.
        if (exchange.announced_length && *exchange.announced_length > exchange.limit) {
            exchange.failure = ControllerError::too_large();
            return 0;
        }
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // Catches bodies that came without an announced length. With a limit of 65536 and 65000 bytes
    // held, 536 more fit and 537 end the transfer.
    if (exchange.body.size() + length > exchange.limit) {
        exchange.failure = ControllerError::too_large();
        return 0;
    }
    exchange.body.append(data, length);
    return length;
}

// A non-zero result makes libcurl abort. As no `failure` is set, send() reports a stopped request
// as unavailable. The stop takes effect at libcurl's next call, not at once.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& exchange = *static_cast<Exchange*>(user);
    return exchange.stop.stop_requested() ? 1 : 0;
}

// curl_slist_append gives the list's head (a new one for an empty list), or null and the list unchanged.
bool append_header(curl::UniqueSlist& list, const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return false;
    (void)list.release();
    // The old pointer had to be released first: for a list that was not empty, `head` is that same
    // pointer, and reset() would free the list just extended.
    list.reset(head);
    return true;
}

// Everything but the method and body; the strings must outlive the transfer.
void set_exchange_options(CURL* handle, const std::string& url, curl_slist* headers, std::chrono::milliseconds timeout,
                          Exchange& exchange) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would not suit a program sending
    // from several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");  // never a proxy, whatever the system says
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    // A redirect comes back as its own 3xx status instead of leading the request and its secret to
    // another address.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ControllerClient::kConnectTimeout.count()));
    // Covers the whole transfer, connecting included.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // libcurl takes this value in seconds, unlike the two time-outs above.
    curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, static_cast<long>(ControllerClient::kIdleConnectionLifetime.count()));
    // The body stays as it was sent, so the size limit counts the bytes received.
    curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    // libcurl calls the progress function only with this set to 0; without it a stop request would
    // go unseen.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

bool global_init() {
    // A function-local static runs the set-up once, even when threads arrive together; a failed
    // result is remembered and not tried again.
    static const bool ok = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    return ok;
}

}  // namespace

// The base, authorization and time-out are set in create() before the block is shared and only
// read afterwards, so they need no lock. The mutex guards `idle`.
struct ControllerClient::Shared {
    std::string base;
    std::string authorization;
    std::chrono::milliseconds timeout{};
    std::mutex mutex;
    std::vector<curl::UniqueEasy> idle;

    curl::UniqueEasy take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                curl::UniqueEasy handle = std::move(idle.back());
                idle.pop_back();
                // Also wipes the last request's options, which still point to its Exchange and
                // strings, gone since that send() returned.
                curl_easy_reset(handle.get());  // keeps the handle's open connections
                return handle;
            }
        }
        // Made outside the lock; the result may be null, which send() checks.
        return curl::UniqueEasy(curl_easy_init());
    }

    void give_back(curl::UniqueEasy handle) {
        std::lock_guard lock(mutex);
        // A handle beyond the cap is destroyed together with its connections.
        if (idle.size() < kMaxPooledHandles) idle.push_back(std::move(handle));
    }
};

ControllerClient::ControllerClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::expected<ControllerClient, ControllerError> ControllerClient::create(std::uint16_t controller_port,
                                                                          std::string_view secret,
                                                                          std::chrono::milliseconds request_timeout) {
    // libcurl reads a time-out of 0 as no limit at all, hence the refusal of zero here.
    if (!is_valid_secret(secret) || request_timeout <= std::chrono::milliseconds::zero() || !global_init()) {
        return std::unexpected(ControllerError::invalid_configuration());
    }
    auto shared = std::make_shared<Shared>();
    // The closing slash is needed, since build_request_url adds none before the first segment.
    shared->base = "http://127.0.0.1:" + std::to_string(controller_port) + "/";
    shared->authorization = "Bearer " + std::string(secret);
    shared->timeout = request_timeout;
    return ControllerClient(std::move(shared));
}

const std::string& ControllerClient::base() const { return shared_->base; }
const std::string& ControllerClient::authorization() const { return shared_->authorization; }

std::expected<ControllerReply, ControllerError> ControllerClient::send(const ControllerRequest& request,
                                                                       std::size_t limit, StatusRule rule,
                                                                       std::stop_token stop) const {
    // This string, the body, the headers and the method word are locals of send() so that they
    // live until the transfer is over.
    const std::string url = build_request_url(shared_->base, request);
    std::string body_text;
    if (request.body) {
        auto dumped = json::dump_compact(*request.body);
        if (!dumped) return std::unexpected(ControllerError::invalid_configuration());
        body_text = std::move(*dumped);
    }

    curl::UniqueSlist headers;
    // A header name with nothing after the colon tells libcurl to leave that header out. "Expect:"
    // avoids a wait for an interim 100 reply, and "Content-Type:" drops the form type libcurl
    // would add to a request without a body.
    const bool headers_ok = append_header(headers, "authorization: " + shared_->authorization) &&
                            append_header(headers, "accept: application/json") && append_header(headers, "Expect:") &&
                            append_header(headers, request.body ? "content-type: application/json" : "Content-Type:");
    if (!headers_ok) return std::unexpected(ControllerError::invalid_configuration());

    curl::UniqueEasy owned = shared_->take();
    if (!owned) return std::unexpected(ControllerError::unavailable());
    CURL* const handle = owned.get();

    Exchange exchange;
    exchange.limit = limit;
    exchange.rule = rule;
    exchange.stop = std::move(stop);

    const std::string method(method_word(request.method));
    set_exchange_options(handle, url, headers.get(), shared_->timeout, exchange);
    if (request.method == HttpMethod::Get) {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
        // Replaces only the method word; whether a body is sent depends on the options below.
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
        // A PUT or PATCH without a body still announces a length of 0, while a DELETE without one
        // goes out with no body at all.
        if (request.method != HttpMethod::Delete || request.body) {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body_text.c_str());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_text.size()));
        }
    }

    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    // Must be read before the handle is given back, as another thread may take and reset it at
    // once.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // A transfer we broke off leaves its connection unusable; libcurl drops it.
    shared_->give_back(std::move(owned));

    // Comes first because a callback that breaks off the transfer also leaves an error in `code`,
    // which would hide the real reason.
    if (exchange.failure) return std::unexpected(*exchange.failure);
    if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(ControllerError::timeout());
    if (code != CURLE_OK) return std::unexpected(ControllerError::unavailable());
    // libcurl gives 0 when no status was received. The range also makes the cast to 16 bits
    // lossless.
    if (status < 100 || status > 999) return std::unexpected(ControllerError::unavailable());
    return ControllerReply{static_cast<std::uint16_t>(status), std::move(exchange.body)};
}

// Each segment, name and value is encoded by itself and the separators are added around them. Path
// {"a", "b"} with query x=1 and y=2 appends "a/b?x=1&y=2" to the base.
std::string build_request_url(std::string_view base, const ControllerRequest& request) {
    std::string url(base);
    for (std::size_t i = 0; i < request.path.size(); ++i) {
        if (i > 0) url += '/';
        url += encode_path_segment(request.path[i]);
    }
    for (std::size_t i = 0; i < request.query.size(); ++i) {
        url += i == 0 ? '?' : '&';
        url += form_encode(request.query[i].first);
        url += '=';
        url += form_encode(request.query[i].second);
    }
    return url;
}

bool is_valid_secret(std::string_view secret) {
    // A header field value: visible ASCII and bytes from 0x80 on, with spaces and tabs inside but not at
    // either end (a parser would strip them, and the core would see another secret). No controls, no DEL.
    const auto is_field_char = [](char c) {
        // Where char is signed, a byte such as 0xC3 would be negative and fail the comparison,
        // hence the cast.
        const auto byte = static_cast<unsigned char>(c);
        return (byte > 0x20 && byte != 0x7F) || c == ' ' || c == '\t';
    };
    const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    // front() and back() must not be called on an empty view. An empty secret passes both checks
    // and is valid.
    if (!secret.empty() && (is_blank(secret.front()) || is_blank(secret.back()))) return false;
    return std::all_of(secret.begin(), secret.end(), is_field_char);
}

}  // namespace corvent::mihomo
