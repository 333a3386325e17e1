// The panel's base addresses: candidates from the configuration or from signed documents, probed at once and
// ordered reachable and encrypted first.
#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <tuple>

#include "corvent/auth/origin_rules.hpp"
#include "corvent/auth/panel_auth_client.hpp"
#include "corvent/auth/signed_envelope.hpp"
#include "unix_time.hpp"

namespace corvent::auth {
namespace {

using Clock = std::chrono::steady_clock;

// 384 KiB, set as the body limit of each signed document's request.
constexpr std::uint64_t kDocumentLimit = 393216;
// Relative, with no leading slash, because it is joined to each candidate's base URL.
constexpr std::string_view kProbePath = "api/v1/guest/comm/config";

using detail::now_unix_seconds;

// Keeps the first occurrence and its place, which matters because position breaks ties in
// order_base_urls.
void add_unique(std::vector<std::string>& list, std::string text) {
    if (std::ranges::find(list, text) == list.end()) list.push_back(std::move(text));
}

// The payload of one signed document, or none when it cannot be fetched or does not verify.
std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>> fetch_document(http::HttpTransport& client,
                                                                                  const Url& url,
                                                                                  const DiscoveryConfig& config) {
    http::Request request;
    request.url = url;
    request.body_limit = kDocumentLimit;
    auto response = client.send(std::move(request));
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;
    auto envelope = parse_signed_envelope(response->body);
    if (!envelope) return std::nullopt;
    // Nothing from the payload is used before this check. The version is handed back with the
    // bytes so that copies from several URLs can be compared.
    auto payload = verify_envelope(*envelope, config, now_unix_seconds());
    if (!payload) return std::nullopt;
    return std::pair{envelope->version, *std::move(payload)};
}

// How long the candidate took to answer the probe (a status from 200 to 499); none when it did not. With a
// key, the probe travels sealed.
std::optional<Clock::duration> probe(http::HttpTransport& client, const SealKey* key, const Url& base,
                                     const Url& target) {
    http::Request request;
    request.url = target;
    const auto start = Clock::now();
    std::optional<std::uint16_t> status;
    // The sealed branch takes the status described inside the sealed reply. The plain branch
    // passes a sink that accepts and drops the body, since only the status and the time count.
    if (key) {
        if (auto response = sealed_exchange(client, base, *key, request)) status = response->status;
    } else if (auto response = client.send_to(std::move(request), [](std::string_view) { return true; })) {
        status = response->status;
    }
    // A 404 still shows that the host answers and counts as reachable; a 502 does not.
    if (!status || *status < 200 || *status > 499) return std::nullopt;
    return Clock::now() - start;
}

// The highest version whose copies all carry the same payload.
std::optional<std::vector<std::uint8_t>> agreed_payload(
    const std::map<std::uint64_t, std::vector<std::vector<std::uint8_t>>, std::greater<>>& by_version) {
    // std::greater puts the highest version first. If version 7 came with two different payloads
    // and version 6 with one, 7 is passed over and 6 is used. No list is empty, because an entry
    // is created only when a payload is added to it, so front() is valid.
    for (const auto& [version, payloads] : by_version) {
        if (std::ranges::all_of(payloads, [&](const auto& payload) { return payload == payloads.front(); })) {
            return payloads.front();
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> order_base_urls(std::span<const std::string> candidates, std::vector<ProbeResult> results,
                                         bool by_probe_time) {
    auto key = [&](const ProbeResult& result) {
        const bool answered = result.answered_in.has_value();
        // Unanswered candidates, and all of them when time is not used, get zero here, which
        // leaves the position to decide.
        const auto time = by_probe_time && answered ? *result.answered_in : Clock::duration::zero();
        return std::tuple(!answered, candidates[result.position].starts_with("http://"), time, result.position);
    };
    std::ranges::stable_sort(results, [&](const auto& a, const auto& b) { return key(a) < key(b); });
    std::vector<std::string> ordered;
    for (const auto& result : results) ordered.push_back(candidates[result.position]);
    return ordered;
}

// Gathers the addresses to probe for the configured mode; an unknown mode gives none. Fixed-shell
// addresses keep the order primary, backup, fallback, with duplicates and rejected ones removed.
std::vector<std::string> PanelAuthClient::candidates() const {
    if (config_.mode == kModeSigned) return signed_candidates();
    if (config_.mode != kModeFixedShell) return {};
    const auto& suffixes = config_.allowed_host_suffixes;
    const auto primary = Url::parse(config_.shell_url);
    std::vector<std::string> texts{config_.shell_url};
    texts.insert(texts.end(), config_.backup_shell_urls.begin(), config_.backup_shell_urls.end());
    texts.insert(texts.end(), config_.fallback_http_shell_urls.begin(), config_.fallback_http_shell_urls.end());
    std::vector<std::string> kept;
    for (auto& text : texts) {
        const bool is_fallback =
            std::ranges::find(config_.fallback_http_shell_urls, text) != config_.fallback_http_shell_urls.end();
        // An address must pass the https check, unless it is listed as an http fallback and passes
        // the http check, which is given the primary's path. If the primary does not parse, no
        // http fallback is kept.
        const bool keep = validate_https_origin(text, suffixes).has_value() ||
                          (is_fallback && primary && validate_http_origin(text, primary->path(), suffixes));
        if (keep) add_unique(kept, std::move(text));
    }
    return kept;
}

// Fetches the documents one after another and groups their payloads by version. A URL that fails
// its check or yields no verified document is skipped, so one working source is enough.
std::vector<std::string> PanelAuthClient::signed_candidates() const {
    std::map<std::uint64_t, std::vector<std::vector<std::uint8_t>>, std::greater<>> by_version;
    for (const auto& text : config_.config_urls) {
        auto url = validate_https_origin(text, config_.allowed_host_suffixes);
        if (!url) continue;
        if (auto document = fetch_document(*probe_client_, *url, config_)) {
            by_version[document->first].push_back(std::move(document->second));
        }
    }
    auto payload = agreed_payload(by_version);
    if (!payload) return {};
    auto urls = parse_remote_payload({reinterpret_cast<const char*>(payload->data()), payload->size()});
    if (!urls) return {};
    std::vector<std::string> kept;
    for (auto& text : *urls) {
        // A valid signature does not exempt an address: it must still be https and pass the host
        // suffix check.
        if (validate_https_origin(text, config_.allowed_host_suffixes)) add_unique(kept, std::move(text));
    }
    return kept;
}

// Probes all candidates in parallel, one thread each, then orders them. A candidate that was
// probed but did not answer still has a result and ends up last in the list; it is not dropped.
std::vector<std::string> PanelAuthClient::resolve_base_urls() const {
    const std::vector<std::string> texts = candidates();
    std::vector<std::future<ProbeResult>> probes;
    for (std::size_t position = 0; position < texts.size(); ++position) {
        const auto base = Url::parse(texts[position]);
        const auto target = base ? base->join(kProbePath) : std::nullopt;
        if (!target) continue;
        const SealKey* key = is_sealed_origin(texts[position]) ? &*seal_key_ : nullptr;
        try {
            // base and target are copied because they end with this loop pass. this and key stay
            // valid, as the function waits for every probe before it returns.
            probes.push_back(std::async(std::launch::async, [this, position, key, base = *base, target = *target] {
                return ProbeResult{position, probe(*probe_client_, key, base, target)};
            }));
        } catch (const std::system_error&) {
            // No thread for this probe: its candidate is left out.
        }
    }
    std::vector<ProbeResult> results;
    for (auto& probe : probes) {
        try {
            // get() blocks until that probe ends, so the whole wait is about as long as the
            // slowest one. Each result carries its position, so the order of collection does not
            // matter.
            results.push_back(probe.get());
        } catch (const std::exception&) {
            // A probe that ended abnormally leaves its candidate out.
        }
    }
    // Probe times count only in signed mode; fixed-shell addresses that are otherwise equal keep
    // their configured order.
    return order_base_urls(texts, std::move(results), config_.mode == kModeSigned);
}

}  // namespace corvent::auth
