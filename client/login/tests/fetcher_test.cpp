// The subscription fetcher over a scripted transport: the client is built the way make_subscription_fetcher
// builds it (its options, redirect rule and time limit), only the wire is scripted.
#include "corvent/login/fetcher.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corvent/auth/discovery_config.hpp"
#include "corvent/auth/gateway.hpp"
#include "corvent/base/file_tree.hpp"
#include "corvent/http/redirects.hpp"
#include "corvent/http/testing/scripted_transport.hpp"
#include "corvent/login/subscription_link.hpp"
#include "corvent/testing/temp_dir.hpp"

namespace corvent::login {
namespace {

using http::HttpError;
using http::testing::RecordedRequest;
using http::testing::Scripted;
using http::testing::ScriptedTransport;
using namespace std::chrono_literals;
using Kind = LoginError::Kind;
using Result = std::expected<FetchOutcome, LoginError>;

// Replies are queued on a scripted transport, a fetch is run, and the outcome is compared with the
// requests the transport recorded. FetcherOnScript covers direct links through the real builder;
// FetcherWithGateway adds a gateway with a second scripted wire, so the wire that recorded a
// request tells which route it took. Replies must be queued before the fetch that uses them. Tests
// with several cases usually replace the transport for each one, which starts them with an empty
// queue and an empty record. Time limits are measured on the transport's own clock.
constexpr std::string_view kLink = "https://subs.example/sub/clash.yaml?token=t0ken";
constexpr std::string_view kPrimary = "https://primary.example/v1/projects/quendara/";
constexpr std::string_view kBackup = "https://backup.example/v1/projects/quendara/";

std::unexpected<LoginError> failed(Kind kind) { return std::unexpected(LoginError::of(kind)); }

// Returns an owned string because callers may pass an element of a temporary vector, as in
// header(sent()[0], ...); a view into it would dangle once that statement ends.
std::optional<std::string> header(const RecordedRequest& request, std::string_view name) {
    const auto value = http::find_header(request.headers, name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Hands each reply body to the receiver in pieces and runs `after_first` once the first piece was taken: a body
// that is still arriving. Counts the pieces the receiver took after `stop` fired.
class PiecewiseTransport final : public http::HttpTransport {
public:
    // The piece size must be greater than zero, since the loop in send_to advances by it.
    PiecewiseTransport(std::shared_ptr<http::HttpTransport> inner, std::size_t piece, std::function<void()> after_first)
        : inner_(std::move(inner)), piece_(piece), after_first_(std::move(after_first)) {}

    // Plain sends are passed on untouched; only bodies that go to a sink are cut up.
    std::expected<http::Response, HttpError> send(http::Request request, std::stop_token stop) override {
        return inner_->send(std::move(request), std::move(stop));
    }
    std::expected<http::Response, HttpError> send_to(http::Request request, const http::BodySink& sink,
                                                     std::stop_token stop) override {
        // Belongs to one call of send_to, so every send runs the callback again after its own
        // first piece.
        bool first = true;
        return inner_->send_to(
            std::move(request),
            [&](std::string_view body) {
                // An empty body never enters the loop: the sink is not called and the callback
                // does not run.
                for (std::size_t at = 0; at < body.size(); at += piece_) {
                    // A refusal by the receiver is passed back to the inner transport, and the
                    // remaining pieces are not offered.
                    if (!sink(body.substr(at, piece_))) return false;
                    // Counting comes before the callback. When the callback itself requests the
                    // stop, the first piece, which was taken before that, is not counted.
                    if (stop.stop_requested()) ++taken_after_stop;
                    if (std::exchange(first, false)) after_first_();
                }
                return true;
            },
            stop);
    }

    // Zero means that the receiver refused the very next piece after the stop.
    int taken_after_stop = 0;

private:
    std::shared_ptr<http::HttpTransport> inner_;
    std::size_t piece_;
    std::function<void()> after_first_;
};

// Wraps the real builder and replaces only the factory for the HTTP client. Each call of fetch()
// builds a new fetcher over whatever `scripted` holds at that moment, so a test may swap the
// transport between calls.
class FetcherOnScript : public ::testing::Test {
protected:
    // The subscription client as the builder makes it, over `wire`.
    std::shared_ptr<SubscriptionFetcher> make(std::shared_ptr<http::HttpTransport> wire) {
        auto made = make_subscription_fetcher(folder.path(), [&](http::ClientOptions options) {
            // The copy is taken before the redirect rule is moved out below, so tests can inspect
            // the complete options.
            options_seen = options;
            // The clock comes from `scripted` even when `wire` is a wrapper around it, so a
            // reply's scripted duration counts against the time limit.
            return std::expected<std::shared_ptr<http::HttpTransport>, HttpError>(http::follow_redirects(
                wire, std::move(options.redirect_rule), options.total_timeout, scripted->clock()));
        });
        // Not an ASSERT, because the function returns a value; a failed build is reported here and
        // yields a null pointer.
        EXPECT_TRUE(made.has_value());
        return made ? *made : nullptr;
    }
    Result fetch(std::string_view link = kLink, std::optional<std::string_view> etag = std::nullopt,
                 std::stop_token cancel = {}) {
        return make(scripted)->fetch(link, etag, std::move(cancel));
    }
    void extended_core() {
        std::filesystem::create_directories(folder / "resources/mihomo");
        // With this manifest in place the core counts as extended; without it the core types are
        // not announced. The user agent stays "mihomo/1.19.2" either way, without the leading v
        // and the suffix.
        corvent::testing::write_text(folder / "resources/mihomo/manifest.json", R"({"version": "v1.19.2-sorbine.3"})");
    }
    std::vector<RecordedRequest> sent() const { return scripted->requests(); }

    corvent::testing::TempDir folder;
    // Shared, since the client built over it holds it as well. Replacing the pointer does not
    // disturb a fetcher that already exists.
    std::shared_ptr<ScriptedTransport> scripted = std::make_shared<ScriptedTransport>();
    std::optional<http::ClientOptions> options_seen;
};

TEST_F(FetcherOnScript, SendsAConditionalGetWithTheSubscriptionHeaders) {
    scripted->push(Scripted::reply(200, "proxies: []\n"));
    // The reply has no headers, so usage is empty and the tag is unset: the tag that was sent is
    // not handed back. The name "clash" comes from "clash.yaml" in the link, with the query and
    // the extension dropped.
    ASSERT_EQ(fetch(kLink, "\"v1\""), (FetchOutcome{{}, "clash", std::nullopt, "proxies: []\n", false}));
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, kLink);
    EXPECT_EQ(header(request, "accept"), "text/yaml,text/plain,application/yaml,application/json");
    EXPECT_EQ(header(request, "user-agent"), "mihomo/1.19.2");
    EXPECT_EQ(header(request, "if-none-match"), "\"v1\"");
    EXPECT_EQ(header(request, auth::kCoreTypesHeader), std::nullopt);
    ASSERT_TRUE(options_seen);
    EXPECT_EQ(options_seen->user_agent, "mihomo/1.19.2");
    EXPECT_EQ(options_seen->total_timeout, 30s);
    // An empty CA text leaves the system's certificates in charge.
    EXPECT_TRUE(options_seen->ca_pem.empty()) << "subscription servers are checked against the system's trust";
}

TEST_F(FetcherOnScript, AnnouncesTheCoreTypesOnlyWhenAskedAndTheCoreIsExtended) {
    struct Case {
        bool extended;
        bool with_core_types;
        std::optional<std::string> expected;
    };
    // The header needs both conditions. The second and third cases each remove one of them, and
    // either is enough to keep it out.
    const Case cases[] = {
        {true, true, "hy3,fless,fraw,fraw-media"}, {true, false, std::nullopt}, {false, true, std::nullopt}};
    for (const Case& c : cases) {
        if (c.extended) extended_core();
        // A new transport makes sent()[0] the request of this case and not of an earlier one. The
        // resources folder is removed at the end of each round for the same reason: a case without
        // the extended core must not find the previous manifest.
        scripted = std::make_shared<ScriptedTransport>();
        scripted->push(Scripted::reply(200, "x"));
        auto fetcher = make(scripted);
        ASSERT_TRUE(c.with_core_types ? fetcher->fetch_with_core_types(kLink, std::nullopt, {})
                                      : fetcher->fetch(kLink, std::nullopt, {}));
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(header(sent()[0], auth::kCoreTypesHeader), c.expected) << c.extended << c.with_core_types;
        (void)corvent::files::remove_tree(folder / "resources");
    }
}

TEST_F(FetcherOnScript, RefusesLinksThatAreNotHttpsBeforeSendingAnything) {
    for (const std::string_view link :
         {"http://subs.example/sub", "ftp://subs.example/sub", "subs.example/sub", "https://", ""}) {
        EXPECT_EQ(fetch(link), failed(Kind::InvalidRequest)) << link;
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(FetcherOnScript, SendsAnEntityTagOnlyWhenItFitsOnTheWire) {
    struct Case {
        std::string etag;
        std::optional<std::string> sent;
    };
    // 256 bytes is the longest tag that is sent. A longer or empty one is left out and the fetch
    // goes ahead unconditionally, so the caller gets a full body and no error.
    const Case cases[] = {
        {std::string(256, 'e'), std::string(256, 'e')},
        {std::string(257, 'e'), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        scripted = std::make_shared<ScriptedTransport>();
        scripted->push(Scripted::reply(200, "x"));
        ASSERT_TRUE(fetch(kLink, c.etag));
        EXPECT_EQ(header(sent().at(0), "if-none-match"), c.sent) << c.etag.size();
    }
}

TEST_F(FetcherOnScript, AnEntityTagThatWouldBreakTheRequestIsAnInvalidRequest) {
    // Unlike a tag that is too long, one with control characters fails the whole fetch. CR and LF
    // could start a new header line. The second entry gives its length because a plain literal
    // would end at the NUL and become just "a".
    const std::string_view etags[] = {"\"a\"\r\nX-Injected: 1", std::string_view("a\0b", 3), "a\x7f"};
    for (const std::string_view etag : etags) {
        EXPECT_EQ(fetch(kLink, etag), failed(Kind::InvalidRequest));
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(FetcherOnScript, NotModifiedCarriesThatReplysUsageNameAndEntityTag) {
    // The spaces around the tag are deliberate: the outcome must hold it trimmed.
    scripted->push(Scripted::reply(304, "",
                                   {{"ETag", " \"v2\" "},
                                    {"Subscription-Userinfo", "upload=1; download=2"},
                                    {"Content-Disposition", "attachment; filename=\"Home.yaml\""}}));
    // Only upload and download are set. The header names no total and no expiry, so those fields
    // must keep their defaults.
    auth::UsageUpdate usage;
    usage.upload = 1;
    usage.download = 2;
    // The new tag "v2" replaces the "v1" that was sent, so the caller can store it even though the
    // body is empty.
    EXPECT_EQ(fetch(kLink, "\"v1\""), (FetchOutcome{usage, "Home", "\"v2\"", "", true}));
}

TEST_F(FetcherOnScript, RetriesA405OnceAsPostWithoutTheEntityTag) {
    extended_core();
    // Replies are used in the order they are queued: the 405 answers the GET, the 200 answers the
    // POST.
    scripted->push(Scripted::reply(405, "use POST"));
    scripted->push(Scripted::reply(200, "proxies: []\n", {{"ETag", "\"p\""}}));
    auto fetched = make(scripted)->fetch_with_core_types(kLink, "\"v1\"", {});
    ASSERT_TRUE(fetched) << login_error_code(fetched.error());
    EXPECT_EQ(fetched->body, "proxies: []\n");
    // The tag of the POST reply is kept in the outcome, although the POST itself was sent without
    // one.
    EXPECT_EQ(fetched->etag, "\"p\"");
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& post = requests[1];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.url, kLink);
    EXPECT_EQ(header(post, "if-none-match"), std::nullopt);
    EXPECT_EQ(header(post, "user-agent"), "mihomo/1.19.2");
    EXPECT_EQ(header(post, "accept"), header(requests[0], "accept"));
    // The retry drops only the entity tag; the user agent, the accept list and the core types are
    // sent again.
    EXPECT_EQ(header(post, auth::kCoreTypesHeader), "hy3,fless,fraw,fraw-media");
}

TEST_F(FetcherOnScript, A405ToThePostIsANetworkFailure) {
    scripted->push(Scripted::reply(405));
    scripted->push(Scripted::reply(405));
    // Stays in the queue. If there were a third attempt it would succeed, and both checks below
    // would fail.
    scripted->push(Scripted::reply(200, "never asked"));
    EXPECT_EQ(fetch(), failed(Kind::Network));
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(FetcherOnScript, StatusesOutsideSuccessFail) {
    struct Case {
        std::uint16_t status;
        Kind kind;
    };
    // Only 401 and 403 mean that the login was refused; 407 counts as Network. The 302 has no
    // Location header, so there is nothing to follow and it is judged as a plain status.
    const Case cases[] = {{401, Kind::AuthRejected}, {403, Kind::AuthRejected}, {404, Kind::Network},
                          {500, Kind::Network},      {302, Kind::Network},      {300, Kind::Network},
                          {100, Kind::Network},      {407, Kind::Network}};
    for (const Case& c : cases) {
        scripted = std::make_shared<ScriptedTransport>();
        scripted->push(Scripted::reply(c.status, "proxies: []\n"));
        EXPECT_EQ(fetch(), failed(c.kind)) << c.status;
    }
    // Both ends of the 2xx range and a value between them are accepted, not just 200.
    for (const std::uint16_t status : {200, 203, 299}) {
        scripted = std::make_shared<ScriptedTransport>();
        scripted->push(Scripted::reply(status, "proxies: []\n"));
        EXPECT_TRUE(fetch()) << status;
    }
}

TEST_F(FetcherOnScript, TakesAtMostEightMebibytesOfUtf8) {
    struct Case {
        std::string body;
        std::optional<Kind> failure;
    };
    // The size limit is inclusive. In the text cases, E6 9C BA and E5 9C BA are complete
    // three-byte characters. C3 announces a second byte, but 28 is not a continuation byte. ED A0
    // 80 would decode to U+D800, which UTF-8 does not permit.
    const Case cases[] = {
        {std::string(8388608, 'a'), std::nullopt},
        {std::string(8388609, 'a'), Kind::Profile},
        {"name: \xE6\x9C\xBA\xE5\x9C\xBA\n", std::nullopt},
        {"name: \xC3\x28\n", Kind::Profile},
        {"name: \xED\xA0\x80\n", Kind::Profile},  // a surrogate
    };
    for (const Case& c : cases) {
        scripted = std::make_shared<ScriptedTransport>();
        scripted->push(Scripted::reply(200, c.body));
        const auto fetched = fetch();
        if (c.failure) {
            EXPECT_EQ(fetched, failed(*c.failure)) << c.body.size();
        } else {
            ASSERT_TRUE(fetched) << c.body.size();
            EXPECT_EQ(fetched->body, c.body);
        }
        // The limit travels with the request as well, so the transport knows it before any body
        // arrives.
        EXPECT_EQ(sent().at(0).body_limit, 8388608u);
    }
}

TEST_F(FetcherOnScript, ReadsTheReplyHeadersOnlyWhenTheyArePrintableAscii) {
    // Each header contains bytes above 7F, and each is then ignored as a whole. "upload=5;
    // total=10" is not used although that part is readable, and the name falls back to the link.
    scripted->push(Scripted::reply(200, "x",
                                   {{"Subscription-Userinfo", "upload=5; total=10; note=\xC3\xA9"},
                                    {"Content-Disposition", "attachment; filename=\"\xE6\x9C\xBA.yaml\""},
                                    {"ETag", "\"\xC3\xA9\""}}));
    EXPECT_EQ(fetch(), (FetchOutcome{{}, "clash", std::nullopt, "x", false}));
}

TEST_F(FetcherOnScript, KeepsATrimmedEntityTagOfAtMost256Bytes) {
    struct Case {
        std::string etag;
        std::optional<std::string> kept;
    };
    // Whitespace is trimmed before the length is judged. The last tag is 258 bytes on arrival and
    // 257 after trimming, still one too many. A tag of nothing but spaces counts as none.
    const Case cases[] = {{"\t\"v\" ", "\"v\""},
                          {"   ", std::nullopt},
                          {std::string(256, 'e'), std::string(256, 'e')},
                          {" " + std::string(257, 'e'), std::nullopt}};
    for (const Case& c : cases) {
        scripted = std::make_shared<ScriptedTransport>();
        scripted->push(Scripted::reply(200, "x", {{"ETag", c.etag}}));
        const auto fetched = fetch();
        ASSERT_TRUE(fetched);
        EXPECT_EQ(fetched->etag, c.kept) << c.etag;
    }
}

TEST_F(FetcherOnScript, NamesTheProfileFromTheDispositionElseFromTheLink) {
    struct Case {
        std::string link;
        std::optional<std::string> disposition;
        std::optional<std::string> name;
    };
    // A disposition without a filename is treated like a missing one. A link that ends in a slash
    // has an empty last segment and gives no name at all; "subscribe" has no extension to drop.
    const Case cases[] = {
        {std::string(kLink), "attachment; filename=\"Home.yml\"", "Home"},
        {std::string(kLink), "attachment", "clash"},
        {std::string(kLink), std::nullopt, "clash"},
        {"https://subs.example/sub/", std::nullopt, std::nullopt},
        {"https://subs.example/api/v1/client/subscribe?token=1", std::nullopt, "subscribe"},
    };
    for (const Case& c : cases) {
        scripted = std::make_shared<ScriptedTransport>();
        http::Headers headers;
        // The header is left out entirely when the case has none, which is different from sending
        // it empty.
        if (c.disposition) headers.push_back({"Content-Disposition", *c.disposition});
        scripted->push(Scripted::reply(200, "x", headers));
        const auto fetched = fetch(c.link);
        ASSERT_TRUE(fetched) << c.link;
        EXPECT_EQ(fetched->profile_name, c.name) << c.link;
    }
}

TEST_F(FetcherOnScript, TimeLimitsAreTimeoutsAndOtherTransportFailuresNetwork) {
    struct Case {
        Scripted scripted;
        Kind kind;
    };
    // The first reply is a good 200 that takes 31 s, one second over the 30 s limit, so the limit
    // itself must turn it into a Timeout. The second is a timeout reported by the transport.
    // Refused connections, TLS errors and resets are all Network.
    Case cases[] = {
        {Scripted::reply(200, "late").taking(31s), Kind::Timeout},
        {Scripted::fail(HttpError::timeout(true, "read")), Kind::Timeout},
        {Scripted::fail(HttpError::connect("refused")), Kind::Network},
        {Scripted::fail(HttpError::tls("bad certificate")), Kind::Network},
        {Scripted::fail(HttpError::other(true, "reset")), Kind::Network},
    };
    // Not const, because each scripted reply is moved out of its case.
    for (Case& c : cases) {
        scripted = std::make_shared<ScriptedTransport>();
        scripted->push(std::move(c.scripted));
        EXPECT_EQ(fetch(), failed(c.kind));
    }
    scripted = std::make_shared<ScriptedTransport>();
    // The counterpart to the 31 s case: 29 s is within the limit, so a slow reply is not a failure
    // by itself.
    scripted->push(Scripted::reply(200, "in time").taking(29s));
    EXPECT_TRUE(fetch());
}

TEST_F(FetcherOnScript, ACancelledTokenSendsNothing) {
    std::stop_source cancel;
    cancel.request_stop();
    // A usable reply is queued, so the Cancelled result and the empty record can only come from
    // the token being checked before sending.
    scripted->push(Scripted::reply(200, "x"));
    EXPECT_EQ(fetch(kLink, std::nullopt, cancel.get_token()), failed(Kind::Cancelled));
    EXPECT_TRUE(sent().empty());
}

TEST_F(FetcherOnScript, CancellingWhileTheServerIsSilentEndsTheDownload) {
    scripted->push(Scripted::hanging());
    std::stop_source cancel;
    // Built before the task starts, so the new thread only uses the fetcher and does not build it.
    auto fetcher = make(scripted);
    auto pending =
        std::async(std::launch::async, [&] { return fetcher->fetch(kLink, std::nullopt, cancel.get_token()); });
    while (sent().empty()) std::this_thread::yield();
    // The loop above waits until the request is recorded. Stopping earlier would test the case
    // where nothing is sent, not a server that stays silent.
    cancel.request_stop();
    EXPECT_EQ(pending.get(), failed(Kind::Cancelled));
}

TEST_F(FetcherOnScript, CancellingMidBodyStopsAtTheNextChunk) {
    std::stop_source cancel;
    // The stop is requested from inside the transfer, right after the first 1024 bytes were taken.
    // That fixes the moment of cancellation without a second thread or a sleep.
    auto wire = std::make_shared<PiecewiseTransport>(scripted, 1024, [&] { cancel.request_stop(); });
    // 64 KiB in pieces of 1 KiB leaves 63 pieces that could still be delivered after the stop.
    scripted->push(Scripted::reply(200, std::string(64 * 1024, 'a')));
    EXPECT_EQ(make(wire)->fetch(kLink, std::nullopt, cancel.get_token()), failed(Kind::Cancelled));
    // The result alone would also be Cancelled if the rest of the body had been read first; the
    // zero shows that the second piece was refused.
    EXPECT_EQ(wire->taken_after_stop, 0);
}

// Links under the operator's primary origin go through the gateway, here over its own scripted wire.
class FetcherWithGateway : public FetcherOnScript {
protected:
    // The gateway gets its own wire, apart from the `scripted` one that carries direct requests.
    // The primary is the shell URL, the backup is the only other origin, and both hosts are in the
    // list of allowed suffixes.
    FetcherWithGateway() {
        auth::DiscoveryConfig config;
        config.mode = std::string(auth::kModeFixedShell);
        config.shell_url = std::string(kPrimary);
        config.backup_shell_urls = {std::string(kBackup)};
        config.allowed_host_suffixes = {"primary.example", "backup.example"};
        gateway = auth::Gateway::create(config, gateway_wire);
    }
    Result fetch_covered(std::string_view link, std::stop_token cancel = {}) {
        const auto options = subscription_client_options();
        // Builds the direct client from the same options as the real builder, but by hand, because
        // the fetcher must be given this fixture's gateway.
        auto client = http::follow_redirects(scripted, options.redirect_rule, options.total_timeout, scripted->clock());
        // Every fetch through this helper carries the tag "v1". The gateway is passed as a plain
        // pointer and stays owned by the fixture, which outlives the temporary fetcher.
        return HttpSubscriptionFetcher(client, gateway.get(), folder.path()).fetch(link, "\"v1\"", std::move(cancel));
    }
    // URLs in the order they were asked, so a test can check both which origins were tried and
    // which came first.
    std::vector<std::string> gateway_asked() const {
        std::vector<std::string> urls;
        for (const auto& request : gateway_wire->requests()) urls.push_back(request.url);
        return urls;
    }

    std::shared_ptr<ScriptedTransport> gateway_wire = std::make_shared<ScriptedTransport>();
    std::unique_ptr<auth::Gateway> gateway;
};

TEST_F(FetcherWithGateway, SendsCoveredLinksThroughTheGatewayEvenWhenDirectWouldWork) {
    ASSERT_NE(gateway, nullptr);
    const std::string link = std::string(kPrimary) + "api/v1/client/subscribe?token=t0ken";
    // With a working direct reply at hand, a link sent the wrong way would return "direct" and be
    // noticed by its body.
    scripted->push(Scripted::reply(200, "direct"));
    // A 503 from the primary makes the gateway go on to the backup, which answers with the
    // profile.
    gateway_wire->push(Scripted::reply(503, "busy"));
    gateway_wire->push(Scripted::reply(200, "proxies: []\n", {{"ETag", "\"v2\""}}));
    const auto fetched = fetch_covered(link);
    ASSERT_TRUE(fetched) << login_error_code(fetched.error());
    EXPECT_EQ(fetched->body, "proxies: []\n");
    EXPECT_EQ(fetched->etag, "\"v2\"");
    EXPECT_EQ(fetched->profile_name, "subscribe");
    EXPECT_TRUE(sent().empty());
    // The part of the link after the primary's address, query included, is appended to the
    // backup's address unchanged.
    EXPECT_EQ(gateway_asked(),
              (std::vector<std::string>{link, std::string(kBackup) + "api/v1/client/subscribe?token=t0ken"}));
    const RecordedRequest request = gateway_wire->requests().back();
    EXPECT_EQ(header(request, "user-agent"), "mihomo/1.19.2");
    // The tag is still sent when the request moves to the backup over HTTPS.
    EXPECT_EQ(header(request, "if-none-match"), "\"v1\"");
}

TEST_F(FetcherWithGateway, SendsLinksOutsideThePrimaryOriginDirectly) {
    // Near misses, each different from the primary in one respect: the host, the port, or the
    // project in the path. Sharing the host is not enough to be covered.
    for (const std::string_view link :
         {"https://subs.example/v1/projects/quendara/sub", "https://primary.example:8443/v1/projects/quendara/sub",
          "https://primary.example/v1/projects/other/sub"}) {
        scripted->push(Scripted::reply(200, "direct"));
        const auto fetched = fetch_covered(link);
        ASSERT_TRUE(fetched) << link;
        EXPECT_EQ(fetched->body, "direct");
    }
    EXPECT_TRUE(gateway_asked().empty());
    EXPECT_EQ(sent().size(), 3u);
}

TEST_F(FetcherWithGateway, GatewayFailuresBecomeTimeoutOrNetwork) {
    const std::string link = std::string(kPrimary) + "sub";
    struct Case {
        HttpError last;
        Kind kind;
    };
    // The first origin refuses the connection in both cases, so the error of the second attempt
    // makes the difference between Timeout and Network.
    const Case cases[] = {{HttpError::timeout(true, "read"), Kind::Timeout},
                          {HttpError::connect("refused"), Kind::Network}};
    for (const Case& c : cases) {
        gateway_wire->push(Scripted::fail(HttpError::connect("refused")));
        gateway_wire->push(Scripted::fail(c.last));
        EXPECT_EQ(fetch_covered(link), failed(c.kind));
    }
    gateway_wire->push(Scripted::reply(302, "", {{"Location", "https://elsewhere.example/"}}));
    EXPECT_EQ(fetch_covered(link), failed(Kind::Network)) << "the gateway follows no redirect";
    // A gateway failure is final: the fetcher does not try the same link directly afterwards.
    EXPECT_TRUE(sent().empty());
}

TEST_F(FetcherWithGateway, CancellingAGatewayDownloadEndsIt) {
    // Only the first origin hangs, so the fetch is still waiting on it when the stop arrives.
    gateway_wire->push(Scripted::hanging());
    std::stop_source cancel;
    auto pending = std::async(std::launch::async,
                              [&] { return fetch_covered(std::string(kPrimary) + "sub", cancel.get_token()); });
    while (gateway_wire->requests().empty()) std::this_thread::yield();
    // By now the gateway has recorded its request, so the stop has to interrupt a wait that is
    // already under way.
    cancel.request_stop();
    EXPECT_EQ(pending.get(), failed(Kind::Cancelled));
    EXPECT_EQ(gateway_wire->requests().size(), 1u) << "no other origin is tried once cancelled";
}

}  // namespace
}  // namespace corvent::login
