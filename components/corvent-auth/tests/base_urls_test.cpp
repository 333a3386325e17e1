/*
 * Checks how PanelAuthClient finds its base addresses and in which order it returns them. The
 * tests script one reply per probe address, build a client over a sealed endpoint that wraps the
 * scripted transport, and compare the resolved list. The first group takes its candidates from the
 * configuration; the signed group takes them from signed documents that are fetched first and then
 * probed in the same way. The configuration is read when client() is called, so a test has to
 * change it before that.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "corvent/auth/panel_auth_client.hpp"
#include "envelope_signer.hpp"
#include "operator_double.hpp"

namespace corvent::auth {
namespace {

using http::HttpError;
using http::testing::Scripted;
using http::testing::ScriptedTransport;
using testing::OperatorKey;
using Strings = std::vector<std::string>;

// The path that is appended to a base address to probe it; scripted replies are matched on the
// joined address.
constexpr std::string_view kProbe = "api/v1/guest/comm/config";

std::string probe_of(std::string_view base) { return std::string(base) + std::string(kProbe); }

std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The order of the members matters: the configuration and the endpoint are both built from the
// key, and the endpoint also takes the scripted transport, so those have to be declared before
// them.
class BaseUrls : public ::testing::Test {
protected:
    BaseUrls() : config(testing::test_config(key)) {}

    // Every transport the client asks for is the same endpoint, so sealed and direct requests all
    // end up in one scripted record.
    std::shared_ptr<PanelAuthClient> client() {
        auto made = PanelAuthClient::create(config, [this](http::ClientOptions) {
            return std::expected<std::shared_ptr<http::HttpTransport>, HttpError>(endpoint);
        });
        EXPECT_TRUE(made.has_value()) << made.error().display();
        return *made;
    }
    void answer(std::string_view base, Scripted scripted) { scripted_->push_for(probe_of(base), std::move(scripted)); }
    void answer_all(std::uint16_t status = 200) {
        for (auto base : kAll) answer(base, Scripted::reply(status, R"({"data":{}})"));
    }

    // Listed in the order expected when all of them answer: https primary and backup first, then
    // the plain http fallbacks.
    static constexpr std::string_view kAll[] = {testing::kPrimary, testing::kBackup, testing::kFallbackByName,
                                                testing::kFallbackA, testing::kFallbackB};
    OperatorKey key;
    DiscoveryConfig config;
    std::shared_ptr<ScriptedTransport> scripted_ = std::make_shared<ScriptedTransport>();
    std::shared_ptr<testing::SealedEndpoint> endpoint = std::make_shared<testing::SealedEndpoint>(key, scripted_);
};

TEST_F(BaseUrls, AllAnsweringGivesPrimaryBackupThenTheFallbacksInOrder) {
    answer_all();
    EXPECT_EQ(client()->resolve_base_urls(), Strings(std::begin(kAll), std::end(kAll)));
}

TEST_F(BaseUrls, ProbesTheFallbacksSealedAndTheHttpsOriginsDirectly) {
    answer_all();
    (void)client()->resolve_base_urls();
    // Of the five probes only the three to the fallbacks go through sealing; the primary and the
    // backup are asked directly.
    EXPECT_EQ(endpoint->plaintexts().size(), 3u);
    for (const auto& text : endpoint->plaintexts()) {
        auto document = *json::parse_strict(text);
        EXPECT_EQ(document.at("method"), "GET");
        // The sealed request names the full path below the host, so the project prefix of the base
        // address has to be part of it.
        EXPECT_EQ(document.at("path"), "/v1/projects/quendara/" + std::string(kProbe));
    }
    Strings asked;
    for (const auto& request : scripted_->requests()) asked.push_back(request.url);
    // Both lists are sorted because the test is about which addresses were asked, not about the
    // order of the probes.
    std::ranges::sort(asked);
    Strings expected;
    for (auto base : kAll) expected.push_back(probe_of(base));
    std::ranges::sort(expected);
    EXPECT_EQ(asked, expected);
}

TEST_F(BaseUrls, ARefusingPrimaryMovesBehindEveryAnsweringAddressButStays) {
    answer(testing::kPrimary, Scripted::fail(HttpError::connect("refused")));
    // Skips the first entry, the primary, which already has its failure scripted.
    for (auto base : std::span(kAll).subspan(1)) answer(base, Scripted::reply(200));
    EXPECT_EQ(
        client()->resolve_base_urls(),
        (Strings{std::string(testing::kBackup), std::string(testing::kFallbackByName), std::string(testing::kFallbackA),
                 std::string(testing::kFallbackB), std::string(testing::kPrimary)}));
}

// Any status below 500 proves that something answers at the address. So 404, 499 and 302 lead in
// candidate order, followed by the two server errors, where the https primary with 503 comes
// before the http fallback with 500.
TEST_F(BaseUrls, A404CountsAsAnsweredAnd503DoesNot) {
    answer(testing::kPrimary, Scripted::reply(503));
    answer(testing::kBackup, Scripted::reply(404));
    answer(testing::kFallbackByName, Scripted::reply(499));
    answer(testing::kFallbackA, Scripted::reply(500));
    answer(testing::kFallbackB, Scripted::reply(302));
    EXPECT_EQ(
        client()->resolve_base_urls(),
        (Strings{std::string(testing::kBackup), std::string(testing::kFallbackByName), std::string(testing::kFallbackB),
                 std::string(testing::kPrimary), std::string(testing::kFallbackA)}));
}

// Only one fallback answers, and it goes first although it is plain http: having answered
// outweighs the scheme. The candidates without a scripted reply count as unanswered, just like the
// one that timed out, and stay in the list behind it.
TEST_F(BaseUrls, AmongTheUnansweredHttpsComesFirst) {
    answer(testing::kPrimary, Scripted::fail(HttpError::timeout(true, "slow")));
    answer(testing::kFallbackA, Scripted::reply(200));
    EXPECT_EQ(client()->resolve_base_urls(),
              (Strings{std::string(testing::kFallbackA), std::string(testing::kPrimary), std::string(testing::kBackup),
                       std::string(testing::kFallbackByName), std::string(testing::kFallbackB)}));
}

// The primary is repeated as backup and one fallback is listed twice. Two requests for four
// entries show that repeats are dropped before probing, not just from the result.
TEST_F(BaseUrls, RepeatedCandidatesAreProbedOnce) {
    config.backup_shell_urls = {std::string(testing::kPrimary)};
    config.fallback_http_shell_urls = {std::string(testing::kFallbackA), std::string(testing::kFallbackA)};
    answer(testing::kPrimary, Scripted::reply(200));
    answer(testing::kFallbackA, Scripted::reply(200));
    EXPECT_EQ(client()->resolve_base_urls(),
              (Strings{std::string(testing::kPrimary), std::string(testing::kFallbackA)}));
    EXPECT_EQ(scripted_->requests().size(), 2u);
}

// The rules are applied again when resolving, not just when the client is created. The first entry
// of the fallback list breaks them, yet the valid entry after it is still used.
TEST_F(BaseUrls, CandidatesThatBreakTheRulesAreLeftOut) {
    config.backup_shell_urls = {"https://elsewhere.example/v1/projects/quendara/"};
    config.fallback_http_shell_urls = {"http://192.0.2.7/v1/other/", std::string(testing::kFallbackA)};
    answer(testing::kPrimary, Scripted::reply(200));
    answer(testing::kFallbackA, Scripted::reply(200));
    // Built directly: the factory would refuse this configuration.
    PanelAuthClient client(config, seal_key_from_base64(key.public_base64()), {std::string(testing::kFallbackA)},
                           endpoint, endpoint);
    EXPECT_EQ(client.resolve_base_urls(), (Strings{std::string(testing::kPrimary), std::string(testing::kFallbackA)}));
}

TEST_F(BaseUrls, AreResolvedOnceAndKept) {
    answer_all();
    auto panel = client();
    // Takes a copy, so the comparison below would notice if the list inside the client changed
    // later.
    const Strings first = panel->base_urls();
    EXPECT_EQ(panel->base_urls(), first);
    // Equal addresses show that the same stored list is returned each time. The five requests
    // counted next are one per candidate, so later calls probe nothing.
    EXPECT_EQ(&panel->base_urls(), &panel->base_urls());
    EXPECT_EQ(scripted_->requests().size(), 5u);
}

// One row for order_base_urls. A result refers to its candidate by position, and a missing time
// means that the candidate did not answer.
struct OrderCase {
    const char* name;
    std::vector<ProbeResult> results;
    bool by_probe_time;
    Strings expected;
};

// Times count only in signed mode, and only among addresses with the same scheme. With 900, 1, 5
// and 2 ms for a, b, c and d, the https pair comes first as c, a, and then the http pair as b, d,
// although b was the fastest of all. Ties go by position in the candidate list and not by the
// order of the results: positions 2 and 0 with equal times come out as 0, 2.
TEST(BaseUrlOrder, AnsweredThenHttpsThenFasterWhenSignedThenCandidateOrder) {
    using std::chrono::milliseconds;
    const Strings candidates = {"https://a.example/", "http://b.example/", "https://c.example/", "http://d.example/"};
    auto answered = [](std::size_t position, int ms) { return ProbeResult{position, milliseconds(ms)}; };
    auto silent = [](std::size_t position) { return ProbeResult{position, std::nullopt}; };
    const OrderCase cases[] = {
        {"all answered, fixed mode ignores time",
         {answered(0, 900), answered(1, 1), answered(2, 5), answered(3, 2)},
         false,
         {"https://a.example/", "https://c.example/", "http://b.example/", "http://d.example/"}},
        {"all answered, signed mode by time within the scheme rule",
         {answered(0, 900), answered(1, 1), answered(2, 5), answered(3, 2)},
         true,
         {"https://c.example/", "https://a.example/", "http://b.example/", "http://d.example/"}},
        {"unanswered last, https first among them",
         {silent(0), answered(1, 3), silent(2), silent(3)},
         true,
         {"http://b.example/", "https://a.example/", "https://c.example/", "http://d.example/"}},
        {"equal times keep candidate order",
         {answered(2, 4), answered(0, 4)},
         true,
         {"https://a.example/", "https://c.example/"}},
        {"left-out candidates stay out", {answered(3, 1)}, false, {"http://d.example/"}},
        {"nothing probed", {}, true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(order_base_urls(candidates, c.results, c.by_probe_time), c.expected) << c.name;
}

// ---- Signed discovery -------------------------------------------------------------------------------------

class SignedBaseUrls : public BaseUrls {
protected:
    // Runs after the base fixture has filled the configuration and switches it to signed mode. The
    // lists of backups and fallbacks are emptied, so the addresses these tests expect can come
    // only from the documents.
    SignedBaseUrls() {
        config.mode = std::string(kModeSigned);
        config.backup_shell_urls.clear();
        config.fallback_http_shell_urls.clear();
        config.config_urls = {"https://primary.example/c/1", "https://backup.example/c/2",
                              "https://primary.example/c/3"};
        config.public_key = signer.public_key();
    }
    // Serves a correctly signed envelope that became valid a minute ago and runs for another hour,
    // so a test using it fails for its payload or version and not for its dates.
    void document(std::size_t index, std::string_view payload, std::uint64_t version) {
        const std::uint64_t now = now_seconds();
        publish(index, testing::EnvelopeSigner::to_json(signer.envelope(payload, version, now - 60, now + 3600)));
    }
    // Serves any body as it is, for envelopes and replies that are meant to be refused.
    void publish(std::size_t index, std::string body, std::uint16_t status = 200) {
        scripted_->push_for(config.config_urls[index], Scripted::reply(status, std::move(body)));
    }

    testing::EnvelopeSigner signer;
};

// Version 5 is the newest, but its two copies name different addresses, so neither can be chosen
// and the single copy of version 4 is used. Its null api_base_url does not spoil the list beside
// it.
TEST_F(SignedBaseUrls, DisagreeingCopiesOfTheNewestVersionGiveWayToAnOlderOne) {
    document(0, R"({"api_base_url":"https://primary.example/five-a/"})", 5);
    document(1, R"({"api_base_url":"https://primary.example/five-b/"})", 5);
    document(
        2, R"({"api_base_url":null,"api_base_urls":["https://primary.example/four/","https://backup.example/four/"]})",
        4);
    answer("https://primary.example/four/", Scripted::reply(200));
    answer("https://backup.example/four/", Scripted::reply(200));
    // Both answer; which comes first depends on their probe times.
    EXPECT_THAT(client()->resolve_base_urls(),
                ::testing::UnorderedElementsAre("https://primary.example/four/", "https://backup.example/four/"));
}

// Two equal copies of version 6 outrank version 4, whose address is neither added to the result
// nor probed.
TEST_F(SignedBaseUrls, AgreeingCopiesOfTheNewestVersionWin) {
    // One address kept: the others are plain http, outside the suffixes, or a repeat.
    const std::string six = R"({"api_base_urls":["https://backup.example/six/","http://backup.example/six/",)"
                            R"("https://elsewhere.example/","https://backup.example/six/"]})";
    document(0, six, 6);
    document(1, R"({"api_base_url":"https://primary.example/four/"})", 4);
    document(2, six, 6);
    answer("https://backup.example/six/", Scripted::reply(200));
    EXPECT_EQ(client()->resolve_base_urls(), (Strings{"https://backup.example/six/"}));
}

TEST_F(SignedBaseUrls, FailingDocumentsAreSkipped) {
    const std::uint64_t now = now_seconds();
    SignedEnvelope tampered =
        signer.envelope(R"({"api_base_url":"https://primary.example/evil/"})", 9, now - 60, now + 60);
    // Changed after signing: version 10 would win over the others, but the signature was made for
    // 9 and no longer fits.
    tampered.version = 10;
    publish(0, testing::EnvelopeSigner::to_json(tampered));
    publish(1, testing::EnvelopeSigner::to_json(
                   signer.envelope(R"({"api_base_url":"https://primary.example/old/"})", 8, now - 7200, now - 3600)));
    // One byte more than the body limit that the requests are checked for below.
    scripted_->push_for(config.config_urls[2], Scripted::reply(200, std::string(393217, ' ')));
    // The configured primary does not step in when every document fails; the list is simply empty.
    EXPECT_TRUE(client()->resolve_base_urls().empty());
    for (const auto& request : scripted_->requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.body_limit, 393216u);
    }
}

// Three different failures: a signed document whose address is a number, an error status, and a
// refused connection. None of them throws or leaves a partial candidate behind.
TEST_F(SignedBaseUrls, ABadPayloadOrAFailedFetchYieldsNoCandidates) {
    document(0, R"({"api_base_url":5})", 7);
    publish(1, "{}", 500);
    scripted_->push_for(config.config_urls[2], Scripted::fail(HttpError::connect("refused")));
    EXPECT_TRUE(client()->resolve_base_urls().empty());
}

}  // namespace
}  // namespace corvent::auth
