/*
 * Receives the events of one libcurl exchange and records them in the `Transfer` that the
 * callbacks share. Header lines build up the reply head; its closing blank line decides whether
 * the body is kept, passed to the sink or refused, and the body callback acts on that decision. A
 * callback that wants to stop stores the reason in `failure` and returns a value that makes
 * libcurl abort. Afterwards the error mapping prefers that stored reason to libcurl's own code.
 * Exceptions from the caller's functions are caught here because they must not pass through
 * libcurl's C code.
 */
#include "curl_transfer.hpp"

#include <charconv>
#include <span>
#include <string_view>

namespace corvent::http::detail {
namespace {

// CR and LF are stripped at the end as well, because libcurl hands over header lines with their
// line ending. The blank line that closes a head thus trims to nothing.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole text must be digits: "12" gives 12, while an empty text, "12a", "-1" and a number too
// large for 64 bits give none.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads the three characters after the first space, so "HTTP/1.1 404 Not Found" gives 404. Zero
// stands for a line without a usable code.
std::uint16_t parse_status_line(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    const auto code = parse_decimal(line.substr(space + 1, 3));
    return code && *code >= 100 && *code <= 999 ? static_cast<std::uint16_t>(*code) : 0;
}

// The caller's look at the final head before the body streams to its sink.
bool head_accepted(Transfer& transfer) {
    if (transfer.request == nullptr || !transfer.request->head_check) return true;
    bool accepted = false;
    try {
        // The head is copied, not moved, since `transfer.headers` is still needed for the final
        // response.
        accepted = transfer.request->head_check(Response{transfer.status, transfer.headers, {}, transfer.request->url});
    } catch (...) {
        accepted = false;
    }
    if (!accepted) transfer.failure = HttpError::cancelled(true, "the receiver refused the reply head");
    return accepted;
}

// The end of a reply head: decide where the body goes and refuse an announced length above the limit.
bool end_of_head(Transfer& transfer) {
    if (transfer.status < 200) return true;  // an interim reply; the real one follows
    transfer.head_complete = true;
    // No failure is stored, because this stop is a success: `exchange` recognises it by
    // `head_complete`. The head check and the length limit are not consulted in this mode.
    if (transfer.head_only) return false;  // ends the exchange here, the body unread
    transfer.hold_body =
        transfer.sink == nullptr || (is_redirect_status(transfer.status) && find_header(transfer.headers, "location"));
    // A reply to HEAD, or a 304, may announce the length of a body that is not sent, so the limit
    // must not be applied to it.
    const bool body_follows = !(transfer.head_request || transfer.status == 204 || transfer.status == 304);
    if (body_follows && transfer.limit) {
        const auto announced = find_header(transfer.headers, "content-length");
        const auto length = announced ? parse_decimal(trim(*announced)) : std::nullopt;
        // A length equal to the limit passes: with a limit of 1000, 1000 is accepted and 1001
        // refused. A missing or unreadable length is left to the running count in `on_body`.
        if (length && *length > *transfer.limit) {
            transfer.failure = HttpError::too_large("the reply announces " + std::to_string(*length) +
                                                    " bytes, above the limit of " + std::to_string(*transfer.limit));
            return false;
        }
    }
    // A kept body skips the head check; otherwise the check runs here, before libcurl delivers the
    // first body byte.
    return transfer.hold_body || head_accepted(transfer);
}

// Handles one header line per call. Returning anything but the line's full length makes libcurl
// end the exchange, which is how a refusal by `end_of_head` takes effect.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.moved = true;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        transfer.status = parse_status_line(line);
        // A new status line starts a new head, so headers of an interim reply such as 100 do not
        // mix with those of the final one.
        transfer.headers.clear();
        return length;
    }
    if (trim(line).empty()) return end_of_head(transfer) ? length : 0;
    if (line.front() == ' ' || line.front() == '\t') {  // a folded continuation of the previous header
        // The continuation is joined with one space: "X: a" followed by "  b" gives the value "a
        // b". Without a preceding header there is nothing to extend, and the line is dropped.
        if (!transfer.headers.empty()) {
            transfer.headers.back().value += ' ';
            transfer.headers.back().value += trim(line);
        }
        return length;
    }
    // The first colon separates name and value, so "Host: a:80" keeps "a:80" as its value. A line
    // without a colon is skipped without failing the exchange.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    transfer.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.moved = true;
    // Checked before anything is stored or passed on, so the piece that crosses the limit is
    // refused whole. With a limit of 10 and 8 bytes received, 2 more pass and 3 more end the
    // exchange.
    if (transfer.limit && transfer.received + length > *transfer.limit) {
        transfer.failure =
            HttpError::too_large("the reply body exceeds the limit of " + std::to_string(*transfer.limit) + " bytes");
        return 0;
    }
    transfer.received += length;
    if (transfer.hold_body) {
        transfer.body.append(data, length);
        return length;
    }
    try {
        // Reached only with a sink present, because `end_of_head` sets `hold_body` when there is
        // none.
        if ((*transfer.sink)(std::string_view(data, length))) return length;
        transfer.failure = HttpError::cancelled(true, "the receiver of the body stopped the transfer");
    } catch (...) {
        transfer.failure = HttpError::other(true, "the receiver of the body failed");
    }
    return 0;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t capacity = size * count;
    transfer.moved = true;
    try {
        const std::size_t written = transfer.upload->read(std::span<char>(buffer, capacity));
        // A count above the capacity cannot describe a valid fill of the buffer, so it ends the
        // exchange instead of being passed to libcurl. Zero is passed on and ends the body.
        if (written <= capacity) return written;
        transfer.failure = HttpError::other(true, "the request body source wrote past its buffer");
    } catch (...) {
        transfer.failure = HttpError::other(true, "the request body source failed");
    }
    return CURL_READFUNC_ABORT;
}

// Called once the connection (and its TLS) is up, right before the request goes out.
int on_request_start(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    // From here on errors report that the server may have seen the request. Before this point, a
    // failed lookup, connection or handshake leaves the flag false.
    transfer.request_started = true;
    transfer.moved = true;
    return CURL_PREREQFUNC_OK;
}

// Covers failed handshakes and certificate checks as well as local causes, such as an unreadable
// CA file or an engine that does not start.
bool is_tls_failure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The handle keeps the address of `transfer`, so the object must not move or end while the
// exchange runs.
void install_callbacks(CURL* handle, Transfer& transfer) {
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, on_request_start);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);
    // A body given as bytes is sent from memory by libcurl and needs no read callback.
    if (transfer.upload) {
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
    }
}

HttpError error_from_curl(CURLcode code, const Transfer& transfer, const char* error_buffer) {
    // When a callback stops the exchange, libcurl reports only a general write error or abort, so
    // the stored reason comes first.
    if (transfer.failure) return *transfer.failure;
    // The buffer holds the more specific message but can be empty, in which case the general text
    // for the code is used.
    std::string detail = error_buffer != nullptr && *error_buffer != '\0' ? error_buffer : curl_easy_strerror(code);
    const bool sent = transfer.request_started;
    if (code == CURLE_OPERATION_TIMEDOUT) return HttpError::timeout(sent, std::move(detail));
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT) {
        // Built directly because the `connect` and `tls` factories fix maybe_sent to false, while
        // here the recorded flag decides.
        return {HttpError::Kind::Connect, sent, std::move(detail)};
    }
    if (is_tls_failure(code)) return {HttpError::Kind::Tls, sent, std::move(detail)};
    return HttpError::other(sent, std::move(detail));
}

}  // namespace corvent::http::detail
