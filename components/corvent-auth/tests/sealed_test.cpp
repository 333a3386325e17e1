/*
 * Checks how a request is sealed to an operator's public key, carried in a POST and answered by a
 * sealed reply. The tests follow that path: loading the key, choosing the headers to carry,
 * writing the JSON plaintext, sealing it, then opening the reply and rebuilding a response from
 * it. Sealing yields bytes to send and a context with the reply key and ephemeral point, and a
 * reply opens only with that same context. The last group runs the whole exchange over scripted
 * transports, with the test playing the operator.
 */
#include <gtest/gtest.h>

#include "corvent/auth/sealed.hpp"
#include "operator_double.hpp"

namespace corvent::auth {
namespace sealed_test_cases {
namespace {

using namespace std::chrono_literals;
using http::testing::Scripted;
using http::testing::ScriptedTransport;
using testing::as_bytes;
using testing::as_text;
using testing::Bytes;
using testing::OperatorKey;
using Kind = SealError::Kind;

TEST(SealKeyFromBase64, AcceptsTheUncompressedPointWithBlanksAround) {
    OperatorKey key;
    // Blanks, tabs and line ends around the text are stripped before decoding, so a key pasted
    // with a trailing newline still loads.
    auto loaded = seal_key_from_base64(" \t" + key.public_base64() + "\r\n ");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->point, key.pair.public_point);
}

TEST(SealKeyFromBase64, RefusesAnythingButAValidUncompressedPoint) {
    OperatorKey key;
    // An uncompressed P-256 point is 65 bytes: the prefix 0x04, 32 bytes of X and 32 of Y. The
    // compressed form keeps X and puts the parity of Y in the prefix, hence 0x02 or 0x03 from the
    // lowest bit of byte 64.
    Bytes compressed(key.pair.public_point.begin(), key.pair.public_point.begin() + 33);
    compressed[0] = static_cast<std::uint8_t>(0x02 | (key.pair.public_point[64] & 1));
    Bytes off_curve(key.pair.public_point.begin(), key.pair.public_point.end());
    // Changing the lowest bit of Y leaves the length and prefix correct, so only a check against
    // the curve can refuse this point.
    off_curve[64] ^= 0x01;
    // 65 bytes encode to 88 characters, the last one a padding sign; taking 87 removes just that,
    // which shows that padding is required.
    const std::string unpadded = key.public_base64().substr(0, 87);
    const std::string cases[] = {
        base64::encode(compressed),  // the same key, compressed
        base64::encode(off_curve),
        base64::encode(std::span(key.pair.public_point).first(64)),
        unpadded,
        key.public_base64() + "AAAA",
        "",
        "not base64 at all",
    };
    for (const auto& text : cases) EXPECT_FALSE(seal_key_from_base64(text).has_value()) << text;
}

// The expected headers are written in name order, while the input keeps the caller's order and may
// repeat a name in different case.
struct ForwardCase {
    const char* name;
    http::Headers headers;
    SealedHeaders expected;
};

// Names are matched without regard to case, and x-plinx- counts only with its dash, so "x-plinx"
// is dropped. The product user agent is added only when the caller gave none: an unprintable one
// is dropped without a replacement, leaving the last row empty.
TEST(ForwardedHeaders, CarryOnlyTheListedPrintableHeadersLowerCased) {
    const std::string ua(kProductUserAgent);
    const ForwardCase cases[] = {
        {"none gets the product user agent", {}, {{"user-agent", ua}}},
        {"own user agent kept", {{"User-Agent", "custom/1"}}, {{"user-agent", "custom/1"}}},
        {"listed names lower-cased",
         {{"Accept", "a"}, {"CONTENT-TYPE", "b"}, {"Authorization", "c"}, {"Accept-Language", "d"}},
         {{"accept", "a"},
          {"accept-language", "d"},
          {"authorization", "c"},
          {"content-type", "b"},
          {"user-agent", ua}}},
        {"prefix in capitals", {{"X-PLINX-Trace", "t"}}, {{"user-agent", ua}, {"x-plinx-trace", "t"}}},
        {"other names dropped",
         {{"Cookie", "s=1"}, {"X-Sorbine-Core-Types", "hy3"}, {"x-plinx", "no dash"}, {"Host", "h"}},
         {{"user-agent", ua}}},
        {"last value of a repeated name", {{"accept", "1"}, {"ACCEPT", "2"}}, {{"accept", "2"}, {"user-agent", ua}}},
        {"tab allowed, control and non-ASCII bytes not",
         {{"accept", "a\tb"}, {"authorization", "a\x01"}, {"x-plinx-u", "caf\xC3\xA9"}},
         {{"accept", "a\tb"}, {"user-agent", ua}}},
        {"unprintable user agent is dropped, not replaced", {{"User-Agent", "bad\x7F"}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(forwarded_headers(c.headers), c.expected) << c.name;
}

// Comparing the text itself, not parsed JSON, fixes the member order and the absence of blanks. It
// also shows the method being upper-cased, the query staying in the path, and the body travelling
// as base64, so "hi\n" becomes "aGkK".
TEST(SealedRequestBody, IsCompactJsonInTheFixedMemberOrder) {
    const SealedHeaders headers{{"accept", "application/json"}, {"user-agent", "ua"}};
    EXPECT_EQ(sealed_request_body("get", "/v1/x?a=1", headers, "", 1700000000),
              R"({"ts":1700000000,"method":"GET","path":"/v1/x?a=1",)"
              R"("headers":{"accept":"application/json","user-agent":"ua"},"body":""})");
    EXPECT_EQ(sealed_request_body("POST", "/p", {}, "hi\n", 7),
              R"({"ts":7,"method":"POST","path":"/p","headers":{},"body":"aGkK"})");
}

TEST(SealRequest, WritesVersionKeyIdPointNonceAndCiphertextThatTheOperatorOpens) {
    OperatorKey key;
    const SealKey seal_key = *seal_key_from_base64(key.public_base64());
    const SealedHeaders headers{{"user-agent", "ua"}};
    auto sealed = seal_request(seal_key, "GET", "/v1/a", headers, "", 42);
    ASSERT_TRUE(sealed.has_value());
    const std::string plaintext = *sealed_request_body("GET", "/v1/a", headers, "", 42);
    // The fixed overhead is 5 bytes of version and key id, a 65-byte point, a 12-byte nonce and
    // the 16 bytes by which the ciphertext exceeds the plaintext: 5 + 65 + 12 + 16 = 98.
    EXPECT_EQ(sealed->bytes.size(), plaintext.size() + 98);
    auto opened = testing::open_request(key, sealed->bytes);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->plaintext, plaintext);
    // Both sides must arrive at the same reply key, because the operator seals its answer with it
    // and the caller opens that answer with the key kept in the context.
    EXPECT_EQ(opened->reply_key, sealed->context.reply_key);
    EXPECT_EQ(opened->ephemeral_point, sealed->context.ephemeral_point);
    EXPECT_TRUE(crypto::is_valid_p256_point(sealed->context.ephemeral_point));
}

TEST(SealRequest, TwoSealingsDifferInPointNonceAndCiphertext) {
    OperatorKey key;
    const SealKey seal_key = *seal_key_from_base64(key.public_base64());
    // Both calls get identical input, including the timestamp, so whatever differs must come from
    // the fresh ephemeral key and nonce of each sealing.
    auto first = seal_request(seal_key, "GET", "/v1/a", {}, "", 42);
    auto second = seal_request(seal_key, "GET", "/v1/a", {}, "", 42);
    ASSERT_TRUE(first && second);
    auto part = [](const Bytes& bytes, std::size_t from, std::size_t size) {
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
    };
    // The first five bytes, version and key id, stay the same for one operator key. The parts
    // after them start at 5 (point), 70 (nonce) and 82 (ciphertext).
    EXPECT_EQ(part(first->bytes, 0, 5), part(second->bytes, 0, 5));
    EXPECT_NE(part(first->bytes, 5, 65), part(second->bytes, 5, 65));
    EXPECT_NE(part(first->bytes, 70, 12), part(second->bytes, 70, 12));
    EXPECT_NE(part(first->bytes, 82, first->bytes.size() - 82), part(second->bytes, 82, second->bytes.size() - 82));
}

// Makes up a context directly, without sealing a request, so that replies can be tested alone.
// reply() seals a text under that context, which means that what the tests refuse can be a
// correctly sealed reply with bad content.
class SealedReply : public ::testing::Test {
protected:
    SealedReply() {
        crypto::random_bytes(context.reply_key);
        context.ephemeral_point = OperatorKey{}.pair.public_point;
    }
    Bytes reply(std::string_view text) const {
        return testing::seal_reply(context.reply_key, context.ephemeral_point, text);
    }
    // Chains the two steps a caller performs, opening and then rebuilding. An error from either is
    // returned in the same type, so a test using this does not tell which of the two refused the
    // text.
    std::expected<http::Response, SealError> open_and_rebuild(std::string_view text) const {
        auto inner = open_sealed_reply(context, reply(text));
        if (!inner) return std::unexpected(inner.error());
        return rebuild_response(*std::move(inner));
    }
    SealingContext context;
};

// The shortest reply is 28 bytes, a 12-byte nonce and a 16-byte tag around an empty plaintext. The
// error kind shows how far each input got: InvalidReply means the length was refused, Open means
// that it passed and decryption was tried.
TEST_F(SealedReply, RefusesLengthsOutsideItsRangeBeforeOpening) {
    EXPECT_EQ(open_sealed_reply(context, Bytes(27)).error().kind, Kind::InvalidReply);
    EXPECT_EQ(open_sealed_reply(context, Bytes(28)).error().kind, Kind::Open);  // in range, but does not open
    EXPECT_EQ(open_sealed_reply(context, Bytes(kSealedReplyMaxSize)).error().kind, Kind::Open);
    EXPECT_EQ(open_sealed_reply(context, Bytes(kSealedReplyMaxSize + 1)).error().kind, Kind::InvalidReply);
}

TEST_F(SealedReply, FailsToOpenWhenAnyByteChangesOrTheKeyOrPointDiffer) {
    const Bytes good = reply(R"({"status":200})");
    // The positions cover each region of the reply: first and last byte of the nonce (0 and 11),
    // first byte after it (12) and last byte of the tag.
    for (std::size_t index : {std::size_t{0}, std::size_t{11}, std::size_t{12}, good.size() - 1}) {
        Bytes flipped = good;
        flipped[index] ^= 0x01;
        EXPECT_EQ(open_sealed_reply(context, flipped).error().kind, Kind::Open) << index;
    }
    SealingContext other = context;
    // Only the point changes here while the reply key stays right, so the failure shows that a
    // reply is bound to the ephemeral point of its request as well.
    other.ephemeral_point = OperatorKey{}.pair.public_point;
    EXPECT_EQ(open_sealed_reply(other, good).error().kind, Kind::Open);
    // Starts again from the true context so that the key is the only difference; otherwise the
    // changed point would already explain the failure.
    other = context;
    other.reply_key[0] ^= 0x80;
    EXPECT_EQ(open_sealed_reply(other, good).error().kind, Kind::Open);
    // The untouched reply still opens, so the failures above come from the changes and not from a
    // bad sample.
    EXPECT_TRUE(open_sealed_reply(context, good).has_value());
}

TEST_F(SealedReply, RebuildsStatusSortedHeadersAndDecodedBody) {
    // Names keep their case and sort by byte value, capitals first, so "A" and "a" remain two
    // headers. The unknown member "extra" is ignored rather than refused.
    auto response = open_and_rebuild(
        R"({"status":201,"headers":{"b":"2","X-Up":"3","a":"1","A":"0"},"body":"aGVsbG8=","extra":[1]})");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 201);
    const http::Headers expected{{"A", "0"}, {"X-Up", "3"}, {"a", "1"}, {"b", "2"}};
    EXPECT_EQ(response->headers, expected);
    EXPECT_EQ(response->body, "hello");
}

TEST_F(SealedReply, AbsentHeadersAndBodyGiveNoHeadersAndAnEmptyBody) {
    auto response = open_and_rebuild(R"({"status":204})");
    ASSERT_TRUE(response.has_value());
    EXPECT_TRUE(response->headers.empty());
    EXPECT_TRUE(response->body.empty());
}

TEST_F(SealedReply, DropsTheInnerFramingHeadersSoTheLengthIsTheBodys) {
    // Both names are dropped whatever their case. The claimed length of 999 described another
    // framing; kept, it would contradict the two bytes "ab" that the body decodes to.
    auto response = open_and_rebuild(
        R"({"status":200,"headers":{"Content-Length":"999","transfer-encoding":"chunked","x":"y"},"body":"YWI="})");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->headers, (http::Headers{{"x", "y"}}));
    EXPECT_EQ(response->body, "ab");
}

TEST_F(SealedReply, RefusesPlaintextsThatAreNoValidReply) {
    const char* cases[] = {
        R"([])",
        R"({"headers":{}})",
        R"({"status":"200"})",
        R"({"status":-1})",
        R"({"status":65536})",
        R"({"status":200.5})",
        R"({"status":200,"headers":[]})",
        R"({"status":200,"headers":{"a":1}})",
        R"({"status":200,"body":null})",
        R"({"status":200,"body":"not base64!"})",
        R"({"status":200,"body":"YQ"})",   // padding required
        R"({"status":200,"status":201})",  // repeated member
        R"({"status":99})",
        R"({"status":1000})",
        R"({"status":200,"headers":{"bad name":"v"}})",
        R"({"status":200,"headers":{"":"v"}})",
        R"({"status":200,"headers":{"a":"line\r\nbreak"}})",
        R"({"status":200,"headers":{"a":"nul\u0000"}})",
        R"({"status":200)",
        "\xFF",
    };
    for (const char* text : cases) {
        auto response = open_and_rebuild(text);
        ASSERT_FALSE(response.has_value()) << text;
        EXPECT_EQ(response.error().kind, Kind::InvalidReply) << text;
    }
}

TEST_F(SealedReply, AcceptsTheLongestReplyAndRefusesOneByteMore) {
    // A body of 12 MiB, padded with blanks after the JSON text up to the longest reply.
    std::string text = R"({"status":200,"body":")" + base64::encode(std::string(12 * 1024 * 1024, 'z')) + "\"}";
    // Leaves room for the 28 bytes that sealing adds, so the sealed reply is exactly as long as
    // allowed. Blanks after the closing brace are valid JSON, which lets the text grow without
    // changing its meaning; the body's base64 takes 16 MiB of it.
    text.resize(kSealedReplyMaxSize - 28, ' ');
    const Bytes longest = reply(text);
    ASSERT_EQ(longest.size(), kSealedReplyMaxSize);
    auto accepted = open_sealed_reply(context, longest);
    ASSERT_TRUE(accepted.has_value());
    // The body is already decoded after opening, so its size is that of the original 12 MiB and
    // not of its base64 text.
    EXPECT_EQ(accepted->body.size(), 12u * 1024 * 1024);
    text.push_back(' ');
    EXPECT_EQ(open_sealed_reply(context, reply(text)).error().kind, Kind::InvalidReply);
}

// ---- The exchange, against the operator's endpoint played by the test -------------------------------------

class SealedExchange : public ::testing::Test {
protected:
    // Sets only the URL. Tests fill in what they need, and a timeout left unset must stay unset on
    // the carrying post.
    http::Request request(std::string_view url) const {
        http::Request r;
        r.url = *Url::parse(url);
        return r;
    }
    // Members are initialised in the order they are declared: the seal key and the endpoint are
    // built from this key, and the endpoint also takes the scripted transport, so those two must
    // come first.
    OperatorKey key;
    SealKey seal_key = *seal_key_from_base64(key.public_base64());
    Url origin = *Url::parse(testing::kFallbackA);
    std::shared_ptr<ScriptedTransport> scripted = std::make_shared<ScriptedTransport>();
    testing::SealedEndpoint endpoint{key, scripted};
};

TEST_F(SealedExchange, PostsToTheOriginsSealedPathAndReturnsTheInnerResponse) {
    // This is the answer to the inner request. The endpoint opens the sealed post, passes the
    // request on to the scripted transport and seals what comes back.
    scripted->push(Scripted::reply(200, "payload", {{"Content-Type", "text/plain"}}));
    http::Request inner = request("https://primary.example/v1/projects/quendara/api/v1/x?q=1");
    inner.method = "POST";
    inner.headers = {{"Accept", "application/json"}, {"Cookie", "secret"}};
    inner.body = std::string("{\"a\":1}");
    inner.timeout = 5s;
    auto response = sealed_exchange(endpoint, origin, seal_key, inner);
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "payload");
    EXPECT_EQ(response->headers, (http::Headers{{"Content-Type", "text/plain"}}));

    // The inner request reached the operator with the caller's path and query, not the origin's.
    const auto inner_seen = scripted->requests();
    ASSERT_EQ(inner_seen.size(), 1u);
    // Only the path and query are sealed, so the caller's host is absent here and the operator
    // side supplies its own.
    EXPECT_EQ(inner_seen[0].url, "http://192.0.2.5:4004/v1/projects/quendara/api/v1/x?q=1");
    EXPECT_EQ(inner_seen[0].method, "POST");
    EXPECT_EQ(inner_seen[0].body, "{\"a\":1}");
    const auto plaintexts = endpoint.plaintexts();
    ASSERT_EQ(plaintexts.size(), 1u);
    auto document = *json::parse_strict(plaintexts[0]);
    // The Cookie header is gone and a user agent has been added, so the header selection is
    // applied before sealing.
    EXPECT_EQ(document.at("headers"), (json::Json{{"accept", "application/json"}, {"user-agent", kProductUserAgent}}));
}

TEST_F(SealedExchange, TheCarryingPostHasTheSealedPathContentTypeTimeOutAndReplyLimit) {
    ScriptedTransport outer;
    // Forty bytes are long enough to be a reply but do not open. The results are discarded,
    // because only the outgoing posts matter here.
    outer.push(Scripted::reply(200, std::string(40, 'x')));
    outer.push(Scripted::reply(200, std::string(40, 'x')));
    outer.push(Scripted::reply(200, std::string(40, 'x')));
    http::Request release = request("https://primary.example/v1/release/quendara");
    release.timeout = 7s;
    (void)sealed_exchange(outer, *Url::parse("http://backup.example:8080/v1/projects/quendara/"), seal_key, release);
    (void)sealed_exchange(outer, origin, seal_key, request("https://primary.example/v1/telemetry/quendara?x=1"));
    (void)sealed_exchange(outer, origin, seal_key, request("https://primary.example/v1/releases"));
    const auto seen = outer.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    // The origin's own path is replaced, not extended: /v1/projects/quendara/ leaves no trace,
    // while scheme, host and port are kept.
    EXPECT_EQ(seen[0].url, "http://backup.example:8080/v1/sealed");
    EXPECT_EQ(http::find_header(seen[0].headers, "content-type"), "application/octet-stream");
    EXPECT_EQ(seen[0].timeout, 7s);
    EXPECT_EQ(seen[1].url, "http://192.0.2.5:4004/v1/sealed");
    EXPECT_FALSE(seen[1].timeout.has_value());
    // The limits are 256 KiB and 24 MiB. Paths below /v1/release/ and /v1/telemetry/ get the small
    // one, with or without a query; /v1/releases only resembles the first and gets the large one,
    // so the slash matters.
    const std::uint64_t small = 262144;
    const std::uint64_t large = 25165824;
    EXPECT_EQ(seen[0].body_limit, small);
    EXPECT_EQ(seen[1].body_limit, small);
    EXPECT_EQ(seen[2].body_limit, large);
}

TEST_F(SealedExchange, OuterFailuresBecomeTheirKinds) {
    struct Case {
        Scripted outer;
        Kind kind;
        bool timeout;
        bool maybe_processed;
    };
    // A transport failure hands on its own timeout and maybe-processed flags, and a refused
    // connection counts as not processed. Once a 200 has arrived the request may have been carried
    // out, even if the reply is unusable: 27 bytes are too short, 64 do not open, and 25165825 is
    // one byte over the 24 MiB limit.
    Case cases[] = {
        {Scripted::reply(502, "bad gateway"), Kind::Status, false, false},
        {Scripted::reply(199), Kind::Status, false, false},
        {Scripted::fail(http::HttpError::timeout(true, "slow")), Kind::Transport, true, true},
        {Scripted::fail(http::HttpError::connect("refused")), Kind::Transport, false, false},
        {Scripted::fail(http::HttpError::other(true, "reset")), Kind::Transport, false, true},
        {Scripted::reply(200, std::string(27, 'x')), Kind::InvalidReply, false, true},
        {Scripted::reply(200, std::string(64, 'x')), Kind::Open, false, true},
        {Scripted::reply(200, std::string(25165825, 'x')), Kind::TooLarge, false, true},
    };
    // The reference is not const because the scripted answer is moved out of the row into the
    // transport.
    for (auto& c : cases) {
        ScriptedTransport outer;
        outer.push(std::move(c.outer));
        auto result =
            sealed_exchange(outer, origin, seal_key, request("https://primary.example/v1/projects/quendara/a"));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind) << result.error().display();
        EXPECT_EQ(result.error().is_timeout(), c.timeout) << result.error().display();
        EXPECT_EQ(result.error().maybe_processed(), c.maybe_processed) << result.error().display();
        // Only this kind is expected to carry the outer HTTP status, so the other rows are not
        // checked for it.
        if (c.kind == Kind::Status) {
            EXPECT_NE(result.error().status, 0);
        }
    }
}

TEST_F(SealedExchange, AStreamBodyIsNotSealedAndNothingIsSent) {
    http::Request streamed = request("https://primary.example/v1/projects/quendara/upload");
    streamed.method = "POST";
    // The stream is empty and would yield no bytes, so the refusal depends on the kind of body and
    // not on its content. The empty plaintext list shows that the error comes before anything
    // reaches the endpoint.
    streamed.body =
        std::make_shared<http::StreamBody>(http::StreamBody{[](std::span<char>) { return std::size_t{0}; }, 0});
    auto result = sealed_exchange(endpoint, origin, seal_key, streamed);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::Encode);
    EXPECT_TRUE(endpoint.plaintexts().empty());
}

}  // namespace
}  // namespace sealed_test_cases
}  // namespace corvent::auth
