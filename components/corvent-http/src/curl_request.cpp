/*
 * Turns a request and the client's options into a configured libcurl handle. The request is
 * checked before the handle is touched; then connection, trust, method and header settings go
 * through one `Options` object, which remembers the first failure so that a single check at the
 * end covers them. Choosing the method also records in the `Transfer` whether a stream body is
 * sent and whether a reply body can follow, so it has to run before the header list is built and
 * the callbacks are installed. Failures here carry maybe_sent false, since nothing has been sent
 * yet.
 */
#include "curl_request.hpp"

#include <algorithm>
#include <string>
#include <string_view>


namespace corvent::http::detail {
namespace {

using std::chrono::milliseconds;

// The length 3 is given explicitly so that the NUL counts as a searched character. CR or LF would
// end the header line and let the rest of the value pass as another header; a NUL would cut the
// line short, as libcurl takes it as a C string.
bool is_header_value(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<HttpError> check_request(const Request& request) {
    const Url& url = request.url;
    if (!url.is_special() || url.host().empty()) return HttpError::other(false, "only http and https URLs are sent");
    if (!url.username().empty() || !url.password().empty()) {
        return HttpError::other(false, "URLs with user information are not sent");
    }
    if (!is_token(request.method)) return HttpError::other(false, "the request method is not a token");
    // `set_method` returns early for HEAD without looking at the body, so a body let through here
    // would be dropped silently.
    if (request.method == "HEAD" && !std::holds_alternative<std::monostate>(request.body)) {
        return HttpError::other(false, "a HEAD request carries no body");
    }
    for (const auto& header : request.headers) {
        if (!is_token(header.name) || !is_header_value(header.value)) {
            return HttpError::other(false, "the request has a malformed header");
        }
    }
    return std::nullopt;
}

// Collects the first failing option so one check covers a whole group of settings.
class Options {
public:
    explicit Options(CURL* handle) : handle_(handle) {}
    // curl_easy_setopt is variadic and reads its argument with the type the option expects, so
    // these wrappers fix that type. A plain int passed for a long option, for instance, would be
    // read with the wrong width where long is 64 bits.
    void number(CURLoption option, long value) { apply(option, curl_easy_setopt(handle_, option, value)); }
    void size(CURLoption option, curl_off_t value) { apply(option, curl_easy_setopt(handle_, option, value)); }
    void text(CURLoption option, const char* value) { apply(option, curl_easy_setopt(handle_, option, value)); }
    void pointer(CURLoption option, void* value) { apply(option, curl_easy_setopt(handle_, option, value)); }
    // For options some TLS back ends do not have.
    void text_if_built_in(CURLoption option, const char* value) {
        const CURLcode code = curl_easy_setopt(handle_, option, value);
        // A back end without the option is no failure; another error code is recorded as usual.
        if (code != CURLE_NOT_BUILT_IN) apply(option, code);
    }
    std::optional<HttpError> failure() const {
        if (code_ == CURLE_OK) return std::nullopt;
        const curl_easyoption* known = curl_easy_option_by_id(option_);
        const std::string name = known != nullptr ? known->name : std::to_string(option_);
        return HttpError::other(false, "curl_easy_setopt(" + name + ") failed: " + curl_easy_strerror(code_));
    }

private:
    // Keeps the first failure and ignores later ones, so `failure()` names the option that went
    // wrong first. The remaining setopt calls still run, which is harmless because the handle is
    // not used for an exchange afterwards.
    void apply(CURLoption option, CURLcode code) {
        if (code_ != CURLE_OK || code == CURLE_OK) return;
        code_ = code;
        option_ = option;
    }
    CURL* handle_;
    CURLcode code_ = CURLE_OK;
    CURLoption option_{};
};

// Zero must not reach curl, where it means no limit or the default one, so the result is at least
// 1 ms. The upper end, 2^30 ms (about 12 days), fits a 32-bit long. For example, 2500 stays 2500,
// and 0 or -5 becomes 1.
long clamp_ms(milliseconds value) {
    return static_cast<long>(std::clamp<milliseconds::rep>(value.count(), 1, 1L << 30));
}

void set_connection(Options& set, const ClientOptions& options, const Request& request, char* error_buffer) {
    Url target = request.url;
    // The fragment is for the client alone and is no part of an HTTP request. The edit is made on
    // a copy, so the caller's URL, which is also reported as the final URL, keeps it.
    target.set_fragment(std::nullopt);
    // The request can shorten the client's limit but not extend it: with 30 s in the options, a
    // request asking for 5 s gets 5 s and one asking for 60 s gets 30 s.
    const milliseconds total = std::min(options.total_timeout, request.timeout.value_or(options.total_timeout));
    set.pointer(CURLOPT_ERRORBUFFER, error_buffer);
    set.text(CURLOPT_URL, target.text().c_str());
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    set.number(CURLOPT_NOSIGNAL, 1L);
    set.text(CURLOPT_PROTOCOLS_STR, "http,https");
    set.text(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are left to the layer above, which asks its rule before each one; curl following
    // them itself would bypass that rule.
    set.number(CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy turns proxies off, the environment's proxy variables included.
    set.text(CURLOPT_PROXY, options.proxy ? options.proxy->c_str() : "");
    if (options.proxy) {
        set.text(CURLOPT_NOPROXY, "");
        set.number(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // the tunnel's reply is not the server's
    }
    if (!options.reuse_connections) {
        // The exchange neither picks up a cached connection nor leaves its own open for a later
        // one.
        set.number(CURLOPT_FRESH_CONNECT, 1L);
        set.number(CURLOPT_FORBID_REUSE, 1L);
    }
    set.number(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Body bytes arrive as they were sent, so a compressed reply stays compressed, and the body
    // limit counts the same bytes that Content-Length announces.
    set.number(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Connecting may not take longer than the whole exchange: a 10 s connect limit with a 3 s
    // total becomes 3 s.
    set.number(CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(std::min(options.connect_timeout, total)));
    set.number(CURLOPT_TIMEOUT_MS, clamp_ms(total));
    if (!options.user_agent.empty()) set.text(CURLOPT_USERAGENT, options.user_agent.c_str());
}

void set_trust(Options& set, const ClientOptions& options) {
    set.number(CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate match the host name, besides the chain check above.
    set.number(CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_pem.empty()) return;
    // CURL_BLOB_COPY makes libcurl take its own copy, so the local blob may go out of scope. The
    // const_cast only satisfies the field's type.
    curl_blob blob{const_cast<char*>(options.ca_pem.data()), options.ca_pem.size(), CURL_BLOB_COPY};
    set.pointer(CURLOPT_CAINFO_BLOB, &blob);
    // Only the given CAs: neither the default bundle nor the default folder beside them.
    set.text_if_built_in(CURLOPT_CAINFO, nullptr);
    set.text_if_built_in(CURLOPT_CAPATH, nullptr);
}

// Returns whether the request goes out with a body (which makes curl add a form content type).
bool set_method(Options& set, const Request& request, Transfer& transfer) {
    const std::string& method = request.method;
    const bool no_body = std::holds_alternative<std::monostate>(request.body);
    transfer.head_request = method == "HEAD";
    if (method == "HEAD") {
        set.number(CURLOPT_NOBODY, 1L);
        return false;
    }
    // POST, PUT and PATCH without a body go on below and announce a body of length zero. Other
    // methods without one, such as DELETE, are sent with no body at all.
    if (no_body && method != "POST" && method != "PUT" && method != "PATCH") {
        if (method == "GET") {
            set.number(CURLOPT_HTTPGET, 1L);
        } else {
            set.text(CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        return false;
    }
    // CURLOPT_POST selects curl's body-sending path; a custom method then replaces only the word
    // on the request line. A PUT with bytes is therefore sent like a POST but named PUT.
    set.number(CURLOPT_POST, 1L);
    if (method != "POST") set.text(CURLOPT_CUSTOMREQUEST, method.c_str());
    if (const auto* bytes = std::get_if<std::string>(&request.body)) {
        // The explicit size lets the body contain NUL bytes. libcurl does not copy the data, so
        // the string inside `request` must stay unchanged until the exchange ends.
        set.size(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
        set.text(CURLOPT_POSTFIELDS, bytes->c_str());
    } else if (const auto* stream = std::get_if<std::shared_ptr<StreamBody>>(&request.body); stream && *stream) {
        // A set `upload` is what makes `install_callbacks` register the read callback. A null
        // stream pointer does not get here and is sent as an empty body.
        transfer.upload = *stream;
        // Without a length the body goes out chunked.
        set.size(CURLOPT_POSTFIELDSIZE_LARGE, (*stream)->length ? static_cast<curl_off_t>(*(*stream)->length) : -1);
    } else {
        set.size(CURLOPT_POSTFIELDSIZE_LARGE, 0);
        set.text(CURLOPT_POSTFIELDS, "");
    }
    return true;
}

std::expected<curl::UniqueSlist, HttpError> header_list(const Request& request, bool with_body) {
    curl::UniqueSlist list;
    const auto add = [&](const std::string& line) {
        // Returns null when memory runs out and leaves the existing list as it was, so `list`
        // still owns and frees the earlier entries.
        curl_slist* head = curl_slist_append(list.get(), line.c_str());
        if (head == nullptr) return false;
        if (!list) list.reset(head);  // later appends return the same head
        return true;
    };
    bool ok = true;
    for (const auto& header : request.headers) {
        // "Name;" is how curl is told to send a header with an empty value.
        ok = ok && add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    // "Name:" keeps curl from adding a header of its own.
    if (!find_header(request.headers, "expect")) ok = ok && add("Expect:");
    if (with_body && !find_header(request.headers, "content-type")) ok = ok && add("Content-Type:");
    if (!ok) return std::unexpected(HttpError::other(false, "curl_slist_append failed"));
    return list;
}

}  // namespace

// The order matters: `with_body` decides which headers are added, and `install_callbacks` looks at
// the upload that `set_method` stored. The handle keeps a bare pointer to the header list, which
// is why the list is returned to the caller.
std::expected<curl::UniqueSlist, HttpError> prepare_handle(CURL* handle, const ClientOptions& options,
                                                           const Request& request, Transfer& transfer,
                                                           char* error_buffer) {
    if (auto invalid = check_request(request)) return std::unexpected(std::move(*invalid));
    Options set(handle);
    set_connection(set, options, request, error_buffer);
    set_trust(set, options);
    const bool with_body = set_method(set, request, transfer);
    auto headers = header_list(request, with_body);
    if (!headers) return headers;
    set.pointer(CURLOPT_HTTPHEADER, headers->get());
    if (auto failed = set.failure()) return std::unexpected(std::move(*failed));
    install_callbacks(handle, transfer);
    return headers;
}

}  // namespace corvent::http::detail
