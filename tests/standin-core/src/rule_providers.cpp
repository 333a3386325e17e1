/*
 * Counts the rules of providers that come inline, from a file or by download, and reports the
 * counts as JSON. load_all() and refresh() both go through load(), which gets the text and hands
 * it to count_rules(); the count is kept, the parsed rules are not. Failures travel as error text
 * in std::expected, and load() sets the count to zero with them, so an old count does not outlive
 * a failed refresh. entries_ keeps its size after construction, which keeps the Entry references
 * valid while a coroutine is suspended.
 */
#include "rule_providers.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>

#include "corvent/base/ascii.hpp"
#include "corvent/base/file_io.hpp"
#include "corvent/base/utf.hpp"
#include "corvent/profile/yaml_io.hpp"
#include "connections.hpp"
#include "log.hpp"

namespace standin {
namespace {

using corvent::ascii::lower;
using corvent::json::Json;
// Measured on the whole reply as received, head included and chunks not yet decoded.
constexpr std::size_t kMaxDownload = 4 * 1024 * 1024;

std::expected<std::string, std::string> dechunk(std::string_view body) {
    std::string out;
    while (true) {
        const auto line_end = body.find("\r\n");
        if (line_end == std::string_view::npos) return std::unexpected(std::string("bad chunked body"));
        std::size_t size = 0;
        const auto digits = body.substr(0, line_end);
        // Sizes are hexadecimal, so 1a means 26. Parsing stops at the first other character, which
        // passes over an extension after a semicolon.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (ec != std::errc()) return std::unexpected(std::string("bad chunk size"));
        body.remove_prefix(line_end + 2);
        // A zero size ends the body; trailers after it are not read.
        if (size == 0) return out;
        if (body.size() < size + 2) return std::unexpected(std::string("truncated chunk"));
        out.append(body.substr(0, size));
        // The two extra bytes are the CRLF that follows the chunk data.
        body.remove_prefix(size + 2);
    }
}

const char* vehicle_name(ProviderVehicle vehicle) {
    switch (vehicle) {
        case ProviderVehicle::Http: return "HTTP";
        case ProviderVehicle::File: return "File";
        case ProviderVehicle::Inline: return "Inline";
    }
    return "Inline";
}

const char* behavior_name(const std::string& behavior) {
    if (behavior == "domain") return "Domain";
    if (behavior == "ipcidr") return "IPCIDR";
    return "Classical";
}

}  // namespace

std::expected<std::uint32_t, std::string> count_rules(const std::string& text, const std::string& format) {
    if (format == "text") {
        std::uint32_t count = 0;
        std::size_t start = 0;
        // The bound is inclusive so that start may equal the size: a text ending in a newline gets
        // one last empty line, which is not counted. After the last line, start is size + 1 and
        // the loop ends.
        while (start <= text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + start, end - start);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            // Blank lines and # comments do not count: "# list", an empty line, " a" and "b" give
            // 2.
            if (!line.empty() && line.front() != '#') ++count;
            start = end + 1;
        }
        return count;
    }
    auto document = corvent::profile::read_document(text);
    if (!document) return std::unexpected("yaml: " + document.error().message);
    // Any format but "text" is read as YAML. The document must be a mapping with a list under
    // payload, whose entries are counted without looking at what they hold.
    const auto* payload = document->plain().is_mapping() ? document->plain().plain_get("payload") : nullptr;
    if (payload == nullptr || !payload->plain().is_list()) return std::unexpected(std::string("payload is not a list"));
    return static_cast<std::uint32_t>(payload->plain().size());
}

// Both parameters are references used after suspension points, so the caller must keep them alive
// until the download ends.
awaitable<std::expected<std::string, std::string>> fetch_loopback(const std::string& url,
                                                                  const AddressPolicy& policy) {
    if (!url.starts_with("http://")) co_return std::unexpected("only http:// downloads are possible: " + url);
    const auto rest = url.substr(7);
    const auto slash = rest.find('/');
    // Without a slash, substr takes the whole rest as the authority and the path becomes "/".
    const std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string host = authority;
    std::uint16_t port = 80;
    const auto colon = authority.rfind(':');
    // Tells a port from the colons inside an IPv6 literal: in [::1] a bracket follows the last
    // colon, so there is no port, while in [::1]:8080 none follows and 8080 is split off.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        host = authority.substr(0, colon);
        const auto digits = authority.substr(colon + 1);
        // An empty port or one above 65535 fails here, since from_chars checks the range of port.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), port).ec != std::errc()) {
            co_return std::unexpected("bad port in " + url);
        }
    }
    const auto address = policy.lookup(host);
    // The check is on the looked-up address, and the connection below uses that same address, so
    // the name is not resolved a second time in between.
    if (!address || !address->is_loopback()) co_return std::unexpected("refusing a download from outside loopback: " + url);

    tcp::socket socket(co_await asio::this_coro::executor);
    if (auto connected = co_await connect_within(socket, {*address, port}, std::chrono::seconds(2)); !connected) {
        co_return std::unexpected(connected.error());
    }
    // Connection: close makes the server end the reply by closing, which is what the reader waits
    // for; Content-Length is not consulted.
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\nAccept: */*\r\n\r\n";
    std::string reply;
    try {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(socket.get_executor());
        timer.expires_after(std::chrono::seconds(5));
        co_await asio::async_write(socket, asio::buffer(request), use_awaitable);
        // The lambda has a name because its coroutine reaches the captures through the lambda
        // object, which must live until the reading is done.
        const auto reader = [&]() -> awaitable<void> {
            std::array<char, 16384> chunk;
            while (true) {
                asio::error_code ec;
                const auto n = co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(use_awaitable, ec));
                reply.append(chunk.data(), n);
                // Any error ends the reading, the normal end of stream included; what arrived is
                // judged after the race. The size test comes after the append, so reply can pass
                // the limit by up to one chunk.
                if (ec || reply.size() > kMaxDownload) co_return;
            }
        };
        // Whichever finishes first cancels the other; index 1 means the timer won. The timer was
        // set before the write, so time spent sending counts too.
        const auto result = co_await (reader() || timer.async_wait(use_awaitable));
        if (result.index() == 1) co_return std::unexpected("download timed out: " + url);
    } catch (const std::system_error& error) {
        co_return std::unexpected("download failed: " + error.code().message());
    }
    close_quietly(socket);
    if (reply.size() > kMaxDownload) co_return std::unexpected("download too large: " + url);
    const auto head_end = reply.find("\r\n\r\n");
    if (head_end == std::string::npos || !reply.starts_with("HTTP/1.")) co_return std::unexpected("bad reply from " + url);
    const std::string head = lower(reply.substr(0, head_end));
    // In "http/1.1 200 ok" the status begins at offset 9. Redirects are not followed: just 200 is
    // accepted.
    if (head.size() < 12 || head.substr(9, 3) != "200") co_return std::unexpected("status " + head.substr(9, 3) + " from " + url);
    std::string body = reply.substr(head_end + 4);
    if (head.find("transfer-encoding: chunked") != std::string::npos) {
        auto plain = dechunk(body);
        if (!plain) co_return std::unexpected(plain.error());
        body = std::move(*plain);
    }
    co_return body;
}

RuleProviderSet::RuleProviderSet(std::vector<RuleProvider> providers, const AddressPolicy& policy) : policy_(policy) {
    for (auto& provider : providers) {
        Entry entry{std::move(provider), 0, rfc3339_now(false)};
        // Inline rules are already at hand, so their count is right before load_all() runs; the
        // other kinds show 0 until loaded.
        if (entry.config.vehicle == ProviderVehicle::Inline) {
            entry.rule_count = static_cast<std::uint32_t>(entry.config.payload.size());
        }
        entries_.push_back(std::move(entry));
    }
}

bool RuleProviderSet::contains(const std::string& name) const {
    for (const auto& entry : entries_) {
        if (entry.config.name == name) return true;
    }
    return false;
}

awaitable<std::expected<void, std::string>> RuleProviderSet::load(Entry& entry) {
    const auto& config = entry.config;
    std::string text;
    if (config.vehicle == ProviderVehicle::Inline) {
        entry.rule_count = static_cast<std::uint32_t>(config.payload.size());
        co_return std::expected<void, std::string>{};
    }
    if (config.vehicle == ProviderVehicle::Http) {
        auto body = co_await fetch_loopback(config.url, policy_);
        if (!body) {
            entry.rule_count = 0;
            co_return std::unexpected(body.error());
        }
        text = std::move(*body);
        if (config.path) {
            std::error_code ignored;
            // Storing a copy is best effort: the count comes from the text in memory, so a folder
            // or file that cannot be written does not fail the load.
            std::filesystem::create_directories(config.path->parent_path(), ignored);
            std::ofstream out(*config.path, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
    } else {
        // A file provider must have its path set, as it is dereferenced without a test.
        auto stored = corvent::files::read_file(*config.path);
        if (!stored) {
            entry.rule_count = 0;
            co_return std::unexpected("can't open " + corvent::utf::path_to_utf8(*config.path));
        }
        text = std::move(*stored);
    }
    auto count = count_rules(text, config.format);
    if (!count) {
        entry.rule_count = 0;
        co_return std::unexpected(count.error());
    }
    entry.rule_count = *count;
    co_return std::expected<void, std::string>{};
}

awaitable<void> RuleProviderSet::load_all() {
    for (auto& entry : entries_) {
        // Providers load one after another, and a failed one does not keep the rest from loading.
        if (auto loaded = co_await load(entry); !loaded) {
            Log::error("rule provider " + entry.config.name + " initial failed: " + loaded.error());
        } else {
            Log::info("rule provider " + entry.config.name + " loaded " + std::to_string(entry.rule_count) + " rules");
        }
    }
}

awaitable<std::expected<void, std::string>> RuleProviderSet::refresh(const std::string& name) {
    for (auto& entry : entries_) {
        if (entry.config.name != name) continue;
        auto loaded = co_await load(entry);
        // The error is both logged and returned, so the caller can report it as well.
        if (!loaded) Log::error("rule provider " + name + " update failed: " + loaded.error());
        co_return loaded;
    }
    co_return std::unexpected(std::string("resource not found"));
}

Json RuleProviderSet::to_json() const {
    Json providers = Json::object();
    for (const auto& entry : entries_) {
        Json record = Json::object();
        record["behavior"] = behavior_name(entry.config.behavior);
        record["format"] = entry.config.format == "text" ? "TextRule" : "YamlRule";
        record["name"] = entry.config.name;
        record["ruleCount"] = entry.rule_count;
        record["type"] = "Rule";
        record["updatedAt"] = entry.updated_at;
        record["vehicleType"] = vehicle_name(entry.config.vehicle);
        // Keyed by name, so with duplicates the last entry is the one shown, whereas refresh()
        // acts on the first.
        providers[entry.config.name] = std::move(record);
    }
    return Json{{"providers", providers}};
}

}  // namespace standin
