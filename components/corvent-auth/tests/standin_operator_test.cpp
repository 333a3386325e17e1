// The operator path against the stand-in operator servers (run inside with-standins): the sealed format across
// two implementations, the gateway's failover and the base-address probes, over the real HTTP layer, which
// trusts only the stand-ins' test CA.
#include <gtest/gtest.h>

#include <chrono>

#include "corvent/auth/deployment.hpp"
#include "corvent/auth/gateway.hpp"
#include "corvent/auth/panel_auth_client.hpp"
#include "corvent/auth/sealed.hpp"
#include "standin_control.hpp"

namespace corvent::auth {
namespace {

using namespace std::chrono_literals;
using json::Json;
using Strings = std::vector<std::string>;

const std::string kGuestConfig = "/v1/projects/quendara/api/v1/guest/comm/config";
// The order in which the gateway tries its origins, and so the meaning of preferred_index: 0 is
// the primary, 1 the HTTPS backup, and 2 to 4 the origins reached with sealed requests over plain
// HTTP.
const Strings kRing = {"primary.test:443", "backup.test:443", "backup.test:80", "127.0.0.5:4004", "127.0.0.6:4004"};

std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The parse result is dereferenced unchecked, so callers must pass a valid URL.
http::Request request_to(const std::string& url, std::string method = "GET") {
    http::Request request;
    request.method = std::move(method);
    request.url = *Url::parse(url);
    return request;
}

// Gives each test a control server without faults or log entries, and the built-in configuration
// to work with. The member order matters: seal_key and backup_fallback are initialised from
// config, so config has to be declared before them.
class StandinOperator : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so the tests may dereference client
    // and seal_key without checking them again.
    void SetUp() override {
        ASSERT_TRUE(control.available()) << "run inside tests/standin-operator/with-standins";
        ASSERT_TRUE(control.reset());
        ASSERT_TRUE(client && seal_key);
    }
    void TearDown() override { control.reset(); }  // also lets hung connections go

    // A fatal failure in a helper leaves only the helper. The test is marked as failed but its
    // body goes on.
    void fault(Json rule) { ASSERT_TRUE(control.fault(rule)) << rule.dump(); }
    std::unique_ptr<Gateway> gateway() const { return Gateway::create(config); }
    // Goes straight to the first fallback origin and bypasses the gateway, so a test sees the
    // SealError itself and no failover hides it.
    std::expected<http::Response, SealError> sealed(const http::Request& request, const SealKey& key) const {
        return sealed_exchange(*client, backup_fallback, key, request);
    }

    testing::StandinControl control;
    DiscoveryConfig config = builtin_discovery_config();
    std::shared_ptr<http::HttpTransport> client = http::make_http_client(Gateway::client_options()).value_or(nullptr);
    std::optional<SealKey> seal_key = seal_key_from_base64(config.seal_public_key);
    Url backup_fallback = *Url::parse(config.fallback_http_shell_urls.at(0));
};

// ---- Sealed transport: this client and the stand-in's own implementation ----------------------------------

TEST_F(StandinOperator, TheStandinOpensExactlyThePlaintextTheClientSealed) {
    http::Request request = request_to("https://primary.test" + kGuestConfig + "?lang=zh-CN");
    // Only Accept and X-PLINX-Trace from this list reach the expected plaintext below. Cookie,
    // X-Sorbine-Core-Types and the Authorization value with a control character are absent there,
    // and a user agent is added because the request brings none.
    request.headers = {{"Accept", "application/json"},
                       {"Cookie", "sid=1"},
                       {"X-PLINX-Trace", "t-1"},
                       {"Authorization", "Bearer \x01"},
                       {"X-Sorbine-Core-Types", "hy3"}};
    // The client stamps the plaintext with its own time, so the test takes readings on both sides
    // of the call and requires the stamp to lie between them, ends included.
    const std::uint64_t before = now_seconds();
    auto response = sealed(request, *seal_key);
    const std::uint64_t after = now_seconds();
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(response->status, 200);

    const auto entries = control.log();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at("listener"), "backup.test:80");
    EXPECT_EQ(entries[0].at("target"), "/v1/sealed");
    const std::string plaintext = testing::StandinControl::plaintext_of(entries[0]);
    ASSERT_TRUE(plaintext.starts_with(R"({"ts":)")) << plaintext;
    // The prefix checked above is six characters long, so the digits start at index 6 and run to
    // the first comma.
    const std::string ts = plaintext.substr(6, plaintext.find(',') - 6);
    EXPECT_GE(std::stoull(ts), before);
    EXPECT_LE(std::stoull(ts), after);
    // The comparison covers the whole text, so the order of members, the lower-case header names
    // in sorted order and the empty body are all part of the expected format.
    EXPECT_EQ(plaintext, R"({"ts":)" + ts + R"(,"method":"GET","path":")" + kGuestConfig +
                             R"(?lang=zh-CN","headers":{"accept":"application/json","user-agent":")" +
                             std::string(kProductUserAgent) + R"(","x-plinx-trace":"t-1"},"body":""})");
}

TEST_F(StandinOperator, TheClientOpensWhatTheStandinSealed) {
    http::Request request = request_to("https://primary.test/v1/telemetry/echo", "POST");
    // A user agent set by the caller is kept, unlike in the previous test where the product's own
    // is filled in.
    request.headers = {{"User-Agent", "own/1"}, {"Content-Type", "text/plain"}};
    request.body = std::string("hello sealed\n");
    auto response = sealed(request, *seal_key);
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "hello sealed\n");  // echoed by the stand-in
    EXPECT_EQ(response->headers, (http::Headers{{"content-type", "application/octet-stream"}}));

    const auto entries = control.log();
    ASSERT_EQ(entries.size(), 1u);
    const std::string plaintext = testing::StandinControl::plaintext_of(entries[0]);
    // Only the end of the plaintext is compared because the leading timestamp changes from run to
    // run. The body travels as padded base64, here of the 13 bytes of "hello sealed" and its
    // newline.
    const std::string tail =
        R"(,"method":"POST","path":"/v1/telemetry/echo",)"
        R"("headers":{"content-type":"text/plain","user-agent":"own/1"},"body":"aGVsbG8gc2VhbGVkCg=="})";
    EXPECT_TRUE(plaintext.ends_with(tail)) << plaintext;
}

struct SealedFaultCase {
    const char* name;
    Json fault;
    SealError::Kind kind;
};

TEST_F(StandinOperator, BrokenSealedRepliesFailAsTheirKinds) {
    using K = SealError::Kind;
    auto on_reply = [](const char* way) { return Json{{"listener", "backup.test:80"}, {"fault", {{"sealed", way}}}}; };
    auto on_post = [](Json what) {
        return Json{{"listener", "backup.test:80"}, {"route", "/v1/sealed"}, {"fault", what}};
    };
    // Open means the reply had a plausible shape but did not decrypt. InvalidReply covers both a
    // reply too short to hold anything and a decrypted text with bad content. The framing takes 12
    // + 16 = 28 bytes, as sealed_echo_reply_size counts it, so 27 bytes cannot hold even an empty
    // text.
    const SealedFaultCase cases[] = {
        {"outer status", on_post({{"status", 502}}), K::Status},
        {"27-byte reply", on_reply("short-reply"), K::InvalidReply},
        {"flipped byte", on_reply("flip-byte"), K::Open},
        {"wrong associated data", on_reply("wrong-aad"), K::Open},
        {"wrong key", on_reply("wrong-key"), K::Open},
        {"bad inner JSON", on_reply("bad-json"), K::InvalidReply},
        {"bad base64", on_reply("bad-base64"), K::InvalidReply},
        {"bad status", on_reply("bad-status"), K::InvalidReply},
        {"bad header", on_reply("bad-header"), K::InvalidReply},
        {"inner body over 16 MiB", on_reply("huge-body"), K::InvalidReply},
        {"connection reset after the POST", on_post("reset"), K::Transport},
        {"connection refused", Json{{"listener", "backup.test:80"}, {"fault", "refuse"}}, K::Transport},
    };
    for (const auto& c : cases) {
        // SetUp runs once per test and not per case, so without this reset the faults of earlier
        // cases would still be active.
        ASSERT_TRUE(control.reset());
        fault(c.fault);
        auto response = sealed(request_to("https://primary.test" + kGuestConfig), *seal_key);
        ASSERT_FALSE(response.has_value()) << c.name;
        EXPECT_EQ(response.error().kind, c.kind) << c.name << ": " << response.error().display();
    }
}

TEST_F(StandinOperator, ARequestSealedToAnotherKeyIsRefusedByTheStandin) {
    const auto other = crypto::generate_p256_key_pair();
    auto response = sealed(request_to("https://primary.test" + kGuestConfig),
                           *seal_key_from_base64(base64::encode(other->public_point)));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, SealError::Kind::Status);
    EXPECT_EQ(response.error().status, 400);
}

TEST_F(StandinOperator, ALyingInnerLengthDoesNotReachTheCaller) {
    fault({{"listener", "backup.test:80"}, {"fault", {{"sealed", "lying-length"}}}});
    auto response = sealed(request_to("https://primary.test/v1/release/echo?size=10"), *seal_key);
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(response->body, "0123456789");
    // The length and transfer headers of the inner reply must not be passed on, since the caller
    // gets a body that is already decoded and could be misled by them.
    EXPECT_FALSE(http::find_header(response->headers, "content-length").has_value());
    EXPECT_FALSE(http::find_header(response->headers, "transfer-encoding").has_value());
}

TEST_F(StandinOperator, TheReplyLimitFollowsTheInnerPath) {
    struct Case {
        const char* inner;
        int size;
        SealError::Kind kind;  // Open: read whole (within the limit), then it does not open
    };
    // The outer route is the same for all cases, so the limit can only come from the inner path.
    // For the release path 262144 bytes are read whole and then fail to open, while 262145 stop at
    // the limit. The revoke path lets that same size through.
    const Case cases[] = {
        {"/v1/release/echo", 262144, SealError::Kind::Open},
        {"/v1/release/echo", 262145, SealError::Kind::TooLarge},
        {"/v1/telemetry/echo", 262145, SealError::Kind::TooLarge},
        {"/v1/revoke/echo", 262145, SealError::Kind::Open},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(control.reset());
        fault({{"listener", "backup.test:80"}, {"route", "/v1/sealed"}, {"fault", {{"body_size", c.size}}}});
        auto response = sealed(request_to(std::string("https://primary.test") + c.inner), *seal_key);
        ASSERT_FALSE(response.has_value()) << c.inner;
        EXPECT_EQ(response.error().kind, c.kind) << c.inner << " " << c.size << ": " << response.error().display();
    }
}

// The release endpoint's origin with a path beside the bundle documents, under the same reply limit; the
// stand-in echoes there.
Url echo_beside_release(const Gateway& gateway) {
    return *Url::parse(gateway.endpoint_url(EndpointKind::Release).text() + "-echo");
}

// ---- The gateway -----------------------------------------------------------------------------------------

TEST_F(StandinOperator, GatewayA503ThenA200AnswersAndPrefersTheBackup) {
    // A 503 makes the gateway try the next origin, and the one that answers becomes preferred. The
    // second request therefore starts at the backup, which gives three log entries and not four.
    fault({{"listener", "primary.test:443"}, {"route", kGuestConfig}, {"fault", {{"status", 503}}}});
    auto gw = gateway();
    ASSERT_NE(gw, nullptr);
    auto first = gw->send(request_to("https://primary.test" + kGuestConfig));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(gw->preferred_index(), 1u);
    ASSERT_TRUE(gw->send(request_to("https://primary.test" + kGuestConfig)).has_value());
    EXPECT_EQ(control.listeners_asked(), (Strings{"primary.test:443", "backup.test:443", "backup.test:443"}));
}

TEST_F(StandinOperator, GatewayReturnsA404AtOnceAndPrefersItsOrigin) {
    // Of the two error statuses only the 503 moves the gateway on. The 404 counts as an answer, so
    // it goes back to the caller, the origins after the backup are not asked, and the backup
    // becomes preferred.
    fault({{"listener", "primary.test:443"}, {"fault", {{"status", 503}}}});
    fault({{"listener", "backup.test:443"}, {"fault", {{"status", 404}}}});
    auto gw = gateway();
    auto response = gw->send(request_to("https://primary.test" + kGuestConfig));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(gw->preferred_index(), 1u);
    EXPECT_EQ(control.listeners_asked(), (Strings{"primary.test:443", "backup.test:443"}));
}

TEST_F(StandinOperator, GatewayGivesTheLast429WhenEveryOriginAnswers429) {
    // Without a listener the fault applies to all of them. Each origin is asked once in ring
    // order, and the caller gets the last response and not an error.
    fault({{"fault", {{"status", 429}, {"body", "busy"}}}});
    auto response = gateway()->send(request_to("https://primary.test" + kGuestConfig));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 429);
    EXPECT_EQ(control.listeners_asked(), kRing);
}

TEST_F(StandinOperator, GatewayGoesOnFromTheLastOriginToThePrimary) {
    // Making the first four origins fail is how the test moves the preference to index 4, the end
    // of the ring.
    for (const char* refusing : {"primary.test:443", "backup.test:443"})
        fault({{"listener", refusing}, {"fault", "refuse"}});
    for (const char* busy : {"backup.test:80", "127.0.0.5:4004"}) {
        fault({{"listener", busy}, {"fault", {{"status", 503}}}});
    }
    auto gw = gateway();
    ASSERT_TRUE(gw->send(request_to("https://primary.test" + kGuestConfig)).has_value());
    EXPECT_EQ(gw->preferred_index(), 4u);
    // The reset clears the faults and the log but not the preference held in gw. The next request
    // starts at index 4, fails there and wraps round to index 0.
    ASSERT_TRUE(control.reset());
    fault({{"listener", "127.0.0.6:4004"}, {"fault", {{"status", 503}}}});
    auto response = gw->send(request_to("https://primary.test" + kGuestConfig));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(control.listeners_asked(), (Strings{"127.0.0.6:4004", "primary.test:443"}));
    EXPECT_EQ(gw->preferred_index(), 0u);
}

TEST_F(StandinOperator, GatewayFallsBackToTheSealedOriginsWhenBothHttpsOriginsRefuse) {
    for (const char* refusing : {"primary.test:443", "backup.test:443"})
        fault({{"listener", refusing}, {"fault", "refuse"}});
    auto response = gateway()->send(request_to("https://primary.test" + kGuestConfig));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(json::parse_strict(response->body)->contains("data"));
    const auto entries = control.log();
    // The two refused connections are logged as well, so the sealed request is the third entry.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].at("listener"), "backup.test:80");
    EXPECT_EQ(entries[2].at("inner").at("path"), kGuestConfig);
}

TEST_F(StandinOperator, GatewayTrustsOnlyTheConfiguredCa) {
    // One certificate comes from an authority the client does not trust, the other carries a
    // different host name. Either must make the gateway leave the primary and take its answer from
    // the backup.
    for (const char* certificate : {"foreign-ca", "other-name"}) {
        ASSERT_TRUE(control.reset());
        fault({{"listener", "primary.test:443"}, {"fault", {{"certificate", certificate}}}});
        auto response = gateway()->send(request_to("https://primary.test" + kGuestConfig));
        ASSERT_TRUE(response.has_value()) << certificate;
        EXPECT_EQ(response->status, 200);
        const auto asked = control.listeners_asked();
        ASSERT_FALSE(asked.empty());
        // Only the last entry is compared, so the test does not depend on whether the failed
        // handshake with the primary is logged.
        EXPECT_EQ(asked.back(), "backup.test:443") << certificate;
    }
}

// The stand-in's sealed reply for an echo of `size` bytes, with a padding header of `pad` characters.
std::size_t sealed_echo_reply_size(std::size_t size, std::size_t pad) {
    std::string text = R"({"status":200,"headers":{"content-type":"application/octet-stream")";
    if (pad > 0) text += R"(,"x-pad":")" + std::string(pad, 'p') + "\"";
    // Padded base64 takes four characters for every three bytes begun: 3 bytes give 4 characters
    // and 4 bytes give 8.
    text += R"(},"body":")" + std::string((size + 2) / 3 * 4, 'b') + "\"}";
    // Sealing adds 12 bytes before the text and 16 after it.
    return 12 + text.size() + 16;
}

// An echo size and a padding length (one or more) that make the sealed reply `target` bytes long; one more
// padding character makes it one byte longer.
std::pair<std::size_t, std::size_t> echo_for_sealed_reply_of(std::size_t target) {
    // The body grows in steps of four characters, so the padding has to make up the remainder. For
    // 262144 the fixed parts take 117 bytes, and the first fit is a padding of 3 with 196516
    // echoed bytes, whose base64 is 262024 long: 117 + 3 + 262024 = 262144.
    for (std::size_t pad = 1; pad < 8; ++pad) {
        // The target must be at least 1334, or the unsigned subtraction wraps and the loop finds
        // nothing.
        for (std::size_t size = target * 3 / 4 - 1000; size < target * 3 / 4; ++size) {
            if (sealed_echo_reply_size(size, pad) == target) return {size, pad};
        }
    }
    // A size of zero tells the caller that no combination fits.
    return {0, 0};
}

TEST_F(StandinOperator, GatewayTakesAReleaseReplyOf262144SealedBytesAndRefusesOneMore) {
    // With both HTTPS origins refusing, the reply has to arrive sealed, which is the form whose
    // size is measured here.
    for (const char* refusing : {"primary.test:443", "backup.test:443"})
        fault({{"listener", refusing}, {"fault", "refuse"}});
    const auto [size, pad] = echo_for_sealed_reply_of(262144);
    ASSERT_NE(size, 0u);
    auto gw = gateway();
    const Url release = echo_beside_release(*gw);
    for (std::size_t extra : {0, 1}) {
        // One more padding character lengthens the sealed reply by one byte, to 262145, and leaves
        // the echoed body as it was. The fault names no listener, so moving on to another fallback
        // does not avoid the larger reply, and the request ends as a network error.
        fault({{"route", "/v1/release/"}, {"fault", {{"headers", {{"x-pad", std::string(pad + extra, 'p')}}}}}});
        const std::string target = release.path() + "?size=" + std::to_string(size);
        auto response = gw->dispatch(request_to(release.text() + "?size=" + std::to_string(size)), target, true);
        if (extra == 0) {
            ASSERT_TRUE(response.has_value());
            EXPECT_EQ(response->body.size(), size);
        } else {
            ASSERT_FALSE(response.has_value());
            EXPECT_EQ(response.error().kind, GatewayError::Kind::Network);
        }
        // The reset removes the padding fault of this round, but also the refusals, which must be
        // set again before the next round.
        ASSERT_TRUE(control.reset());
        for (const char* refusing : {"primary.test:443", "backup.test:443"})
            fault({{"listener", refusing}, {"fault", "refuse"}});
    }
}

// A write that hangs after it was sent is not sent again to another origin; a read is.
TEST_F(StandinOperator, GatewayDoesNotRepeatAHungPostElsewhereButRetriesAHungGet) {
    auto gw = gateway();
    const Url release = echo_beside_release(*gw);
    fault({{"listener", "primary.test:443"}, {"route", "/v1/release/"}, {"fault", "hang"}});

    http::Request post = request_to(release.text(), "POST");
    post.body = std::string("order-1");
    post.timeout = 2s;
    auto posted = gw->dispatch(post, release.path(), true);
    ASSERT_FALSE(posted.has_value());
    EXPECT_EQ(posted.error().kind, GatewayError::Kind::Timeout);
    EXPECT_EQ(control.listeners_asked(), (Strings{"primary.test:443"}));

    // The hang fault is still active and the timed-out POST did not move the preference, so the
    // GET meets the primary first, times out there and gets its answer from the backup. The log
    // was not cleared, so the final list also contains the POST.
    http::Request get = request_to(release.text() + "?size=3");
    get.timeout = 2s;
    auto got = gw->dispatch(get, release.path() + "?size=3", true);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->body, "012");
    EXPECT_EQ(control.listeners_asked(), (Strings{"primary.test:443", "primary.test:443", "backup.test:443"}));
}

// ---- Base addresses --------------------------------------------------------------------------------------

class StandinBaseUrls : public StandinOperator {
protected:
    // Builds a new client on each call, so no state from an earlier probe affects the order. If
    // creation fails, the expectation records it and the result is empty.
    Strings resolve() const {
        auto panel = PanelAuthClient::create(config);
        EXPECT_TRUE(panel.has_value());
        return panel ? (*panel)->resolve_base_urls() : Strings{};
    }
    // Turns ring indexes into the configured addresses, primary first, then backups, then
    // fallbacks. An index outside that list makes at() throw.
    Strings origin(std::initializer_list<std::size_t> order) const {
        Strings all{config.shell_url};
        all.insert(all.end(), config.backup_shell_urls.begin(), config.backup_shell_urls.end());
        all.insert(all.end(), config.fallback_http_shell_urls.begin(), config.fallback_http_shell_urls.end());
        Strings picked;
        for (std::size_t index : order) picked.push_back(all.at(index));
        return picked;
    }
};

TEST_F(StandinBaseUrls, AllAnsweringGivesPrimaryBackupAndTheThreeFallbacks) {
    EXPECT_EQ(resolve(), origin({0, 1, 2, 3, 4}));
    auto asked = control.listeners_asked();
    // Both lists are sorted because the order in which the probes arrive is not part of the
    // contract. What counts is that each origin was asked exactly once.
    std::ranges::sort(asked);
    Strings ring = kRing;
    std::ranges::sort(ring);
    EXPECT_EQ(asked, ring);
}

TEST_F(StandinBaseUrls, ARefusingPrimaryComesLast) {
    fault({{"listener", "primary.test:443"}, {"fault", "refuse"}});
    // An origin that does not answer is moved to the end and not dropped, so it can still be tried
    // later.
    EXPECT_EQ(resolve(), origin({1, 2, 3, 4, 0}));
}

TEST_F(StandinBaseUrls, A404AnswersAndA503DoesNot) {
    fault({{"listener", "primary.test:443"}, {"fault", {{"status", 404}}}});
    fault({{"listener", "backup.test:443"}, {"fault", {{"status", 503}}}});
    fault({{"listener", "127.0.0.5:4004"}, {"fault", {{"status", 503}}}});
    // The 404 counts as an answer and the 503 does not. Origins 0, 2 and 4 come first and 1 and 3
    // follow, with the configured order kept inside both groups.
    EXPECT_EQ(resolve(), origin({0, 2, 4, 1, 3}));
}

}  // namespace
}  // namespace corvent::auth
