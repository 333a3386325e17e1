// The panel client's JSON requests, its failover over the base addresses and its account operations, against a
// scripted panel (sealed fallbacks through the operator double).
#include <gtest/gtest.h>

#include <functional>

#include "corvent/testing/temp_dir.hpp"
#include "panel_fixture.hpp"

namespace corvent::auth {
namespace panel_operations_test_cases {
namespace {

using namespace testing;
using Kind = AuthError::Kind;

// Relative, without a leading slash: it is joined below the project path of a base address, so a
// request for it ends in /v1/projects/quendara/api/v1/user/info.
constexpr std::string_view kPath = "api/v1/user/info";

AuthError of(Kind kind) { return AuthError::of(kind); }
AuthError status(std::uint16_t code) { return AuthError::http_status(code); }
// The plainest answer the client accepts: a JSON object whose "data" is not false. In cases that
// should stop early it stands behind the failure as bait, so a client that moved on would report
// success.
Scripted ok() { return Scripted::reply(200, R"({"data":{}})"); }
Scripted refused() { return Scripted::fail(HttpError::connect("refused")); }
// `sent` tells whether the request may have left before the time ran out. A read may be repeated
// in both cases, but a registration moves on only when it is false.
Scripted timed_out(bool sent = true) { return Scripted::fail(HttpError::timeout(sent, "slow")); }

// A JSON object padded with blanks to exactly `size` bytes.
std::string json_of_size(std::size_t size) {
    // `size` must be at least 11, the length of this object; a smaller one would wrap the unsigned
    // subtraction round. For 131072 the padding is 131061 blanks, which JSON allows after the
    // value.
    std::string text = R"({"data":{}})";
    return text + std::string(size - text.size(), ' ');
}

// Keeps scheme and host and replaces the whole project path, since the sealed endpoint sits at the
// root of the origin. The parse result is dereferenced unchecked, so `base` has to be a valid URL.
std::string sealed_post_url(std::string_view base) {
    return Url::parse(base)->origin() + "/v1/sealed";
}

// Drives one scripted request through the client: script() lays out what each address answers,
// get() sends the request, and expect_asked() checks which addresses were tried. The account tests
// pass their own path to script() and expect_asked(), and both must be given the same one.
class PanelRequest : public PanelFixture {
protected:
    // Scripts one reply per base address, in their order.
    void script(const std::vector<Scripted>& replies, std::string_view path = kPath) {
        // Reply i belongs to kBases[i], so the list may be shorter than the five addresses but not
        // longer. Positions 0 and 1 are asked directly; positions 2 to 4 are fallbacks reached
        // through sealed requests.
        for (std::size_t i = 0; i < replies.size(); ++i) answer(kBases[i], path, replies[i]);
    }
    // The default token has no stop state, so a plain get() cannot be cancelled. The null body
    // makes this a request without content.
    std::expected<json::Json, AuthError> get(std::stop_token cancel = {}) {
        return client()->request("GET", kPath, nullptr, std::move(cancel));
    }
    void expect_asked(std::size_t count, const std::string& what, std::string_view path = kPath) {
        std::vector<std::string> expected;
        // The addresses are tried from the front of kBases without gaps, so a count describes the
        // whole list. Comparing lists also catches a repeated or reordered request. A sealed
        // request is expected under the address it was meant for, not under its sealed endpoint.
        for (std::size_t i = 0; i < count; ++i) expected.push_back(at(kBases[i], path));
        EXPECT_EQ(asked(), expected) << what;
    }
};

// ---- Failover -----------------------------------------------------------------------------------------------

struct FailoverCase {
    const char* name;
    std::vector<Scripted> replies;  // for the base addresses in order
    // Empty means that the request succeeds in the end, whatever failed on the way.
    std::optional<AuthError> error;
    std::size_t asked;
};

// Whether the client moves on depends on what the failure says about the address. A busy or
// unreachable one, or a 404 without a message, may be replaced by the next; a 400, 401, 403 or a
// 404 with a message is the panel's own answer and would be the same elsewhere.
TEST_F(PanelRequest, MovesOnOnlyFromAddressesThatAreMissingBusyOrUnreachable) {
    // The stopping cases put ok() behind the deciding reply, so moving on would change both the
    // outcome and the count. In "the last failure stands" the order is refused, 503, refused, 503,
    // time-out, and the result is Timeout: earlier failures are neither collected nor ranked.
    const FailoverCase cases[] = {
        {"a 503, then a 200", {Scripted::reply(503), ok()}, std::nullopt, 2},
        {"a bare 404 moves on", {Scripted::reply(404), ok()}, std::nullopt, 2},
        {"408 and 429 move on to a sealed fallback", {Scripted::reply(408), Scripted::reply(429), ok()},
         std::nullopt, 3},
        {"every 5xx moves on",
         {Scripted::reply(500), Scripted::reply(502), Scripted::reply(504), Scripted::reply(599), ok()},
         std::nullopt, 5},
        {"time-outs and refusals move on", {timed_out(), refused(), ok()}, std::nullopt, 3},
        {"a redirect counts as unreachable", {Scripted::redirect(302, "https://elsewhere.example/"), ok()},
         std::nullopt, 2},
        {"a 300 without a Location too", {Scripted::reply(300), ok()}, std::nullopt, 2},
        {"a 401 stops", {Scripted::reply(401), ok()}, status(401), 1},
        {"a 403 stops", {Scripted::reply(403), ok()}, status(403), 1},
        {"a 400 stops", {Scripted::reply(400), ok()}, status(400), 1},
        {"a 401 with the panel's message", {Scripted::reply(401, R"({"message":"未登录或登陆已过期"})"), ok()},
         AuthError::server_message("未登录或登陆已过期"), 1},
        {"a 404 that says why stops with its message", {Scripted::reply(404, R"({"message":"not found"})"), ok()},
         AuthError::server_message("not found"), 1},
        {"a sealed 401 stops too", {refused(), refused(), Scripted::reply(401), ok()}, status(401), 3},
        {"an answer that is no JSON stops", {Scripted::reply(200, "<html>"), ok()}, of(Kind::InvalidJson), 1},
        {"a refusal in the answer stops", {Scripted::reply(200, R"({"data":false})"), ok()},
         of(Kind::InvalidResponse), 1},
        {"the last failure stands",
         {refused(), Scripted::reply(503), refused(), Scripted::reply(503), timed_out()}, of(Kind::Timeout), 5},
        {"redirects everywhere end as unreachable",
         {Scripted::redirect(301, "/a"), Scripted::redirect(302, "/b"), Scripted::redirect(303, "/c"),
          Scripted::redirect(307, "/d"), Scripted::redirect(308, "/e")},
         of(Kind::Network), 5},
        {"503 everywhere ends with the status", std::vector<Scripted>(5, Scripted::reply(503)), status(503), 5},
    };
    for (const auto& c : cases) {
        // Cases that stop early leave scripted replies behind, and the log of requests grows with
        // each call. Without the reset both would spill into the next case.
        reset_panel();
        script(c.replies);
        expect_outcome(get(), c.error, c.name);
        expect_asked(c.asked, c.name);
    }
}

// One row describes how all three fallbacks behave at their sealed endpoint once the two direct
// addresses have refused. A failure that moves on costs 2 + 3 = 5 requests; one that stops at the
// first fallback costs 2 + 1 = 3.
struct SealedFailureCase {
    const char* name;
    Scripted outer;  // what each fallback's sealed endpoint answers
    std::optional<AuthError> error;
    std::size_t asked;  // requests the panel saw, sealed POSTs included
};

// The sealed POSTs themselves are scripted here: the fallback's own refusals and broken replies.
TEST_F(PanelRequest, FailuresOfTheSealedEndpointMapToTransportOrStatusFailures) {
    // With this set, replies are scripted for the outer POST itself instead of for the request
    // inside it, which is what lets a case answer with bytes that do not open.
    raw_sealed = true;
    // A 200 whose body cannot be opened says nothing from the panel, so it counts as a Network
    // failure and the next fallback is tried. A 400 from the endpoint ends the request, just as a
    // direct 400 does.
    const SealedFailureCase cases[] = {
        {"the endpoint answers 503", Scripted::reply(503), status(503), 5},
        {"the endpoint answers 400", Scripted::reply(400), status(400), 3},
        {"a reply that does not open", Scripted::reply(200, std::string(64, 'x')), of(Kind::Network), 5},
        {"a reply too short to be sealed", Scripted::reply(200, "short"), of(Kind::Network), 5},
        {"the endpoint times out", timed_out(), of(Kind::Timeout), 5},
        {"the endpoint refuses the connection", refused(), of(Kind::Network), 5},
    };
    for (const auto& c : cases) {
        reset_panel();
        // Both direct addresses must fail first, otherwise the request would never reach a sealed
        // endpoint.
        script({refused(), refused()});
        // subspan(2) skips the two direct addresses; the remaining three each get the same outer
        // reply, so the result does not depend on which fallback was asked last.
        for (auto base : std::span(kBases).subspan(2)) panel->push_for(sealed_post_url(base), c.outer);
        expect_outcome(get(), c.error, c.name);
        // Counts the raw requests, because the sealed POSTs go to their own URL and not to the
        // address and path that expect_asked() would look for.
        EXPECT_EQ(panel->requests().size(), c.asked) << c.name;
    }
}

TEST_F(PanelRequest, WithoutBaseAddressesEveryOperationIsANetworkFailure) {
    config.mode = "none";  // no candidates at all
    auto panel_client = std::make_shared<PanelAuthClient>(config, seal_key_from_base64(key.public_base64()),
                                                          std::vector<std::string>{}, probes, endpoint);
    // A precondition for what follows: with even one address in the list, a Network result could
    // come from a failed attempt instead of from having nowhere to send to.
    ASSERT_TRUE(panel_client->base_urls().empty());
    LoginCredentials credentials;
    credentials.account = "user@example.com";
    credentials.password = secret::SecretText("pass");
    expect_outcome(panel_client->request("GET", kPath, nullptr, {}), of(Kind::Network), "request");
    expect_outcome(panel_client->login(credentials, {}), of(Kind::Network), "login");
    expect_outcome(panel_client->guest_config({}), of(Kind::Network), "guest configuration");
    expect_outcome(panel_client->send_email_verify("user@example.com", false, {}), of(Kind::Network), "code");
    // The failures must come from the empty list itself, before anything is sent. Login is among
    // them, so it has to keep to this rule as well.
    EXPECT_TRUE(panel->requests().empty());
}

// ---- The checks of a 2xx reply --------------------------------------------------------------------------------

struct ReplyCase {
    const char* name;
    std::string body;
    std::optional<AuthError> error;
    // Last and defaulted, so that rows can leave it out; the 201 and 204 rows set it to show that
    // other 2xx replies go through the same checks of their body.
    std::uint16_t status = 200;
};

// The checks run from the outside in: the body must parse, then be an object, then refuse nothing.
// A refusal is a top-level "data" that is false, or an integer "code" other than 0 and 200. Values
// that are not integers in the signed 64-bit range do not count as a refusing code, which is why
// 400.5 passes and 400 does not.
TEST_F(PanelRequest, AcceptsOnlyJsonObjectsThatRefuseNothing) {
    const ReplyCase cases[] = {
        {"an object", R"({"status":"success","data":{"x":1}})", std::nullopt},
        {"code 0", R"({"code":0,"data":1})", std::nullopt},
        {"code 200", R"({"code":200})", std::nullopt},
        {"code 400", R"({"code":400,"data":{}})", of(Kind::InvalidResponse)},
        {"code -1", R"({"code":-1})", of(Kind::InvalidResponse)},
        {"the largest signed code", R"({"code":9223372036854775807})", of(Kind::InvalidResponse)},
        {"code as text is not read", R"({"code":"400"})", std::nullopt},
        {"a fractional code counts as 0", R"({"code":400.5})", std::nullopt},
        {"code 200 written as a fraction counts as 0", R"({"code":200.0})", std::nullopt},
        {"a code beyond the signed range counts as 0", R"({"code":18446744073709551615})", std::nullopt},
        {"data false", R"({"data":false})", of(Kind::InvalidResponse)},
        {"data true, 0 or null", R"({"data":true,"x":{"data":false}})", std::nullopt},
        {"data 0", R"({"data":0})", std::nullopt},
        {"data null", R"({"data":null})", std::nullopt},
        {"a message beside success is not read", R"({"message":"失败"})", std::nullopt},
        {"a 201", R"({})", std::nullopt, 201},
        {"an array", "[]", of(Kind::NotAnObject)},
        {"a string", R"("ok")", of(Kind::NotAnObject)},
        {"not JSON", "ok", of(Kind::InvalidJson)},
        {"trailing text", "{} {}", of(Kind::InvalidJson)},
        {"a repeated member", R"({"a":1,"a":2})", of(Kind::InvalidJson)},
        {"an empty 204", "", of(Kind::InvalidJson), 204},
        {"131072 bytes", json_of_size(131072), std::nullopt},
    };
    for (const auto& c : cases) {
        reset_panel();
        answer(kPrimary, kPath, Scripted::reply(c.status, c.body));
        auto reply = get();
        expect_outcome(reply, c.error, c.name);
        // Accepted replies must come back whole, not reduced to "data". Dereferencing the second
        // parse is sound here because the client has just accepted the same text as JSON.
        if (reply) {
            EXPECT_EQ(*reply, *json::parse_strict(c.body)) << c.name;
        }
        // Refused bodies also end after one request: an address that answered with a 2xx is not
        // given up for the next one because of its content.
        expect_asked(1, c.name);
    }
}

TEST_F(PanelRequest, AReplyAboveTheLimitIsANetworkFailureDirectOrSealed) {
    // Both sides of the limit are covered in one run. The primary sends 131073 bytes and is passed
    // over, the second address refuses, the first fallback's sealed reply holds 131073 bytes and
    // is passed over too, and the second fallback's 131072 bytes are accepted: four requests. For
    // a sealed reply the size of the opened body is what counts.
    script({Scripted::reply(200, json_of_size(131073)), refused(), Scripted::reply(200, json_of_size(131073)),
            Scripted::reply(200, json_of_size(131072))});
    EXPECT_TRUE(get().has_value());
    expect_asked(4, "limit");
    // The limit is handed to the HTTP layer with the request, not just checked on the finished
    // reply.
    EXPECT_EQ(panel->requests().front().body_limit, 131072u);
}

// ---- The panel's error replies --------------------------------------------------------------------------------

struct MessageCase {
    const char* name;
    std::string body;
    std::optional<std::string> message;  // none: the status alone
};

std::string message_body(std::string_view escaped) { return R"({"code":400,"message":")" + std::string(escaped) + "\"}"; }

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

TEST_F(PanelRequest, TheMessageOfAnErrorReplyIsCleanedAndCut) {
    // message_body("bad") is 28 bytes long, so 4068 blanks bring it to 4096, the largest error
    // body whose message is still read.
    const std::string padded_4096 = message_body("bad") + std::string(4096 - message_body("bad").size(), ' ');
    const MessageCase cases[] = {
        {"the panel's text", message_body("邮箱或密码错误"), "邮箱或密码错误"},
        {"a body of exactly 4096 bytes", padded_4096, "bad"},
        {"a body of 5000 bytes", message_body("bad") + std::string(5000, ' '), std::nullopt},
        {"300 characters keep the first 200", message_body(repeated("错", 300)), repeated("错", 200)},
        {"control characters are dropped",
         message_body(R"(\u0000a\u001fb\u007fc\u0080d\u009fe\u00a0f\n\t)"), "abcde\u00a0f"},
        {"dropped characters do not count", message_body(repeated("a", 199) + R"(\u0001bcd)"),
         repeated("a", 199) + "b"},
        {"blanks around are kept", message_body("  hi  "), "  hi  "},
        {"blank", message_body("   "), std::nullopt},
        {"control characters only", message_body(R"(\u0001\u0002\r\n)"), std::nullopt},
        {"Unicode blanks only", message_body("\u3000\u2003 "), std::nullopt},
        {"blank once the control characters are gone", message_body(R"( \u0007 )"), std::nullopt},
        {"a message that is no text", R"({"message":5})", std::nullopt},
        {"no message", R"({"msg":"bad"})", std::nullopt},
        {"an array", R"([{"message":"bad"}])", std::nullopt},
        {"not JSON", "bad request", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        reset_panel();
        answer(kPrimary, kPath, Scripted::reply(400, c.body));
        // A reply without a usable message is still a definite failure, so the status takes its
        // place instead of a parse error.
        const AuthError expected = c.message ? AuthError::server_message(*c.message) : status(400);
        expect_outcome(get(), expected, c.name);
    }
}

// ---- The request itself ---------------------------------------------------------------------------------------

TEST_F(PanelRequest, SendsTheBodyAsCompactJsonWithSortedKeysAndAcceptsJson) {
    answer(kPrimary, kPath, ok());
    // The keys are given out of order at each level. Sorting goes by bytes: "B" (0x42) comes
    // before "a" (0x61), and "é", whose first UTF-8 byte is 0xC3, comes after "z" (0x7A). The
    // extra braces around "d" and "c" make an array holding one object, so sorting inside arrays
    // is covered too, and the null member must be written, not left out.
    const json::Json body = {{"z", 1}, {"é", 0}, {"a", {{"y", 2}, {"b", {{{"d", 1}, {"c", 2}}}}}}, {"B", nullptr}};
    ASSERT_TRUE(client()->request("POST", kPath, &body, {}).has_value());
    const auto requests = panel->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, "https://primary.example/v1/projects/quendara/api/v1/user/info");
    EXPECT_EQ(sent.body, R"({"B":null,"a":{"b":[{"c":2,"d":1}],"y":2},"z":1,"é":0})");
    EXPECT_EQ(header_of(sent, "Accept"), "application/json");
    EXPECT_EQ(header_of(sent, "Content-Type"), "application/json");
    EXPECT_EQ(sent.body_limit, 131072u);
}

// Content-Type belongs to the body and goes away with it; Accept describes the wanted reply and
// stays.
TEST_F(PanelRequest, AGetCarriesNoBodyAndNoContentType) {
    answer(kPrimary, kPath, ok());
    ASSERT_TRUE(get().has_value());
    const auto sent = panel->requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_TRUE(sent.body.empty());
    EXPECT_FALSE(header_of(sent, "Content-Type").has_value());
    EXPECT_EQ(header_of(sent, "Accept"), "application/json");
}

TEST_F(PanelRequest, OnAFallbackTheSameRequestTravelsSealed) {
    // The two refusals push the request on to the first fallback, the earliest address that is
    // asked in sealed form.
    script({refused(), refused(), ok()});
    const json::Json body = {{"b", 1}, {"a", 2}};
    ASSERT_TRUE(client()->request("PUT", kPath, &body, {}).has_value());
    const auto plaintexts = endpoint->plaintexts();
    ASSERT_EQ(plaintexts.size(), 1u);
    // The envelope carries what a direct request would have had: method, path, headers and body.
    // Its path includes the project path of the base address but no host, its header names are in
    // lower case, and its body is base64 of the same compact, sorted JSON.
    const auto inner = *json::parse_strict(plaintexts[0]);
    EXPECT_EQ(inner.at("method"), "PUT");
    EXPECT_EQ(inner.at("path"), "/v1/projects/quendara/api/v1/user/info");
    EXPECT_EQ(inner.at("headers").at("accept"), "application/json");
    EXPECT_EQ(inner.at("headers").at("content-type"), "application/json");
    EXPECT_EQ(inner.at("body"), base64::encode(std::string(R"({"a":2,"b":1})")));
}

// A fallback written in another spelling is the same sealed origin: nothing goes to it in plain HTTP.
TEST_F(PanelRequest, AFallbackSpelledOtherwiseStillTravelsSealed) {
    // Scheme and host differ in case and port 80 is written out, yet all of that names the same
    // HTTP origin. It is set before get(), which asks for the client afterwards.
    config.fallback_http_shell_urls = {"HTTP://Backup.Example:80/v1/projects/quendara/"};
    script({refused(), refused(), ok()});
    ASSERT_TRUE(get().has_value());
    // One opened envelope shows that the third request travelled sealed; the address list checked
    // next would not tell the two ways apart.
    EXPECT_EQ(endpoint->plaintexts().size(), 1u);
    expect_asked(3, "sealed");
}

TEST_F(PanelRequest, ARequestThatCannotBeBuiltIsNotSent) {
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        std::optional<json::Json> body;
    };
    // Each row spoils one part of the request. A method token may not contain a blank, the byte
    // 0xFF cannot occur in UTF-8, so the body cannot be written as JSON, and the bracket of the
    // IPv6 host is not closed.
    const Case cases[] = {
        {"a method that is no token", "GE T", std::string(kPath), std::nullopt},
        {"a body with text that is not UTF-8", "POST", std::string(kPath), json::Json{{"email", "\xff"}}},
        {"a path that makes no URL", "GET", "https://[::1", std::nullopt},
    };
    for (const auto& c : cases) {
        reset_panel();
        // The pointer leads into the optional held by the row, which outlives the call; an empty
        // optional must become a null pointer, because that is how a request without a body is
        // spelled.
        auto reply = client()->request(c.method, c.path, c.body ? &*c.body : nullptr, {});
        expect_outcome(reply, of(Kind::RequestBuild), c.name);
        // No reply is scripted, and none may be needed: a request that cannot be built would fail
        // the same way at each address, so failover must not start.
        EXPECT_TRUE(panel->requests().empty()) << c.name;
    }
}

// ---- Cancellation ---------------------------------------------------------------------------------------------

TEST_F(PanelRequest, AFiredTokenSendsNothing) {
    // A reply is ready, so a client that looked at the token too late would succeed instead of
    // ending as Cancelled.
    script({ok()});
    std::stop_source source;
    source.request_stop();
    expect_outcome(get(source.get_token()), of(Kind::Cancelled), "fired before");
    EXPECT_TRUE(panel->requests().empty());
}

TEST_F(PanelRequest, CancellingWhileWaitingEndsAtOnceWithoutTryingFurtherAddresses) {
    struct Case {
        const char* name;
        std::vector<Scripted> replies;
        std::size_t hanging_at;  // the request that hangs, counted from 1
    };
    // The hanging reply is placed on a direct address, on the first fallback and on the last
    // address. In the first two rows an ok() follows, so treating the cancellation as an ordinary
    // network failure would show up as a success.
    const Case cases[] = {
        {"direct", {Scripted::hanging(), ok()}, 1},
        {"sealed", {refused(), refused(), Scripted::hanging(), ok()}, 3},
        {"on the last address", {refused(), refused(), refused(), refused(), Scripted::hanging()}, 5},
    };
    for (const auto& c : cases) {
        reset_panel();
        script(c.replies);
        // A fresh source per case, since a stop request cannot be taken back.
        std::stop_source source;
        // Must be set up before get(), which blocks on the hanging reply, and is kept in a named
        // variable so that it lives until the case is over.
        const auto canceller = cancel_when_asked(*panel, c.hanging_at, source);
        expect_outcome(get(source.get_token()), of(Kind::Cancelled), c.name);
        expect_asked(c.hanging_at, c.name);
    }
}

// ---- The account operations -----------------------------------------------------------------------------------

constexpr std::string_view kGuestPath = "api/v1/guest/comm/config";

// The options are written in the order registration open, e-mail code required, invitation
// required. The first is the reverse of stop_register, so a row with all switches off reads true,
// false, false.
struct GuestCase {
    const char* name;
    std::string body;
    std::optional<RegistrationOptions> options;  // none: InvalidResponse
};

// A switch may be 0 or 1, a JSON boolean, or one of the texts "0", "1", "true" and "false" in
// exactly that spelling. Anything else fails the whole reply instead of being guessed as on or
// off. Leaving out stop_register means open, but an explicit null is refused, and the other two
// switches are required.
TEST_F(PanelRequest, GuestConfigurationReadsThreeSwitchesOneWay) {
    auto data = [](std::string_view members) { return R"({"status":"success","data":{)" + std::string(members) + "}}"; };
    const GuestCase cases[] = {
        {"all off", data(R"("is_email_verify":0,"is_invite_force":0,"stop_register":0)"), {{true, false, false}}},
        {"all on as numbers", data(R"("is_email_verify":1,"is_invite_force":1,"stop_register":1)"),
         {{false, true, true}}},
        {"booleans", data(R"("is_email_verify":true,"is_invite_force":false,"stop_register":true)"),
         {{false, true, false}}},
        {"texts", data(R"("is_email_verify":"1","is_invite_force":"true","stop_register":"false")"),
         {{true, true, true}}},
        {"text zero", data(R"("is_email_verify":"0","is_invite_force":"false","stop_register":"0")"),
         {{true, false, false}}},
        {"registration open without stop_register", data(R"("is_email_verify":1,"is_invite_force":0)"),
         {{true, true, false}}},
        {"other members are ignored", data(R"("is_email_verify":0,"is_invite_force":0,"tos_url":"x")"),
         {{true, false, false}}},
        {"\"yes\"", data(R"("is_email_verify":"yes","is_invite_force":0)"), std::nullopt},
        {"\"TRUE\"", data(R"("is_email_verify":"TRUE","is_invite_force":0)"), std::nullopt},
        {"2", data(R"("is_email_verify":2,"is_invite_force":0)"), std::nullopt},
        {"-1", data(R"("is_email_verify":0,"is_invite_force":-1)"), std::nullopt},
        {"1.0", data(R"("is_email_verify":1.0,"is_invite_force":0)"), std::nullopt},
        {"null", data(R"("is_email_verify":0,"is_invite_force":0,"stop_register":null)"), std::nullopt},
        {"an object", data(R"("is_email_verify":{},"is_invite_force":0)"), std::nullopt},
        {"no is_email_verify", data(R"("is_invite_force":0)"), std::nullopt},
        {"no is_invite_force", data(R"("is_email_verify":0)"), std::nullopt},
        {"data is no object", R"({"data":[]})", std::nullopt},
        {"no data", R"({"status":"success"})", std::nullopt},
    };
    for (const auto& c : cases) {
        reset_panel();
        answer(kPrimary, kGuestPath, Scripted::reply(200, c.body));
        auto options = client()->guest_config({});
        if (c.options) {
            // The error is read for the failure text only when there is no value, and the
            // assertion ends the test before the dereference below.
            ASSERT_TRUE(options.has_value()) << c.name << ": " << options.error().display();
            EXPECT_EQ(*options, *c.options) << c.name;
        } else {
            expect_outcome(options, of(Kind::InvalidResponse), c.name);
        }
        const auto requests = panel->requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].method, "GET") << c.name;
    }
}

// The call is held as a function on the client, so that operations with different arguments share
// one loop and one set of checks.
struct WriteCase {
    const char* name;
    std::function<std::expected<void, AuthError>(PanelAuthClient&)> call;
    std::string_view path;
    std::string body;
};

// The members are filled by position: e-mail, password, e-mail code, invitation. An empty
// invitation is sent as a null "invite_code", not left out.
RegisterInput registration(std::optional<std::string> invite) {
    return {"new@example.com", secret::SecretText("s3cret pass"), "123456", std::move(invite)};
}

TEST_F(PanelRequest, AccountWritesPostTheirFieldsAndIgnoreTheReply) {
    const WriteCase cases[] = {
        {"a sign-up code",
         [](PanelAuthClient& c) { return c.send_email_verify("new@example.com", false, {}); },
         "api/v1/passport/comm/sendEmailVerify", R"({"email":"new@example.com","isforget":0})"},
        {"a reset code", [](PanelAuthClient& c) { return c.send_email_verify("new@example.com", true, {}); },
         "api/v1/passport/comm/sendEmailVerify", R"({"email":"new@example.com","isforget":1})"},
        {"registration without an invitation",
         [](PanelAuthClient& c) { return c.register_account(registration(std::nullopt), {}); },
         "api/v1/passport/auth/register",
         R"({"email":"new@example.com","email_code":"123456","invite_code":null,"password":"s3cret pass"})"},
        {"registration with an invitation",
         [](PanelAuthClient& c) { return c.register_account(registration("INV-1"), {}); },
         "api/v1/passport/auth/register",
         R"({"email":"new@example.com","email_code":"123456","invite_code":"INV-1","password":"s3cret pass"})"},
        {"a password reset",
         [](PanelAuthClient& c) {
             // Filled by position too: e-mail, new password, code. There is no invitation here,
             // and the expected body has no "invite_code" member.
             return c.forget_password({"new@example.com", secret::SecretText("n3w pass"), "654321"}, {});
         },
         "api/v1/passport/auth/forget", R"({"email":"new@example.com","email_code":"654321","password":"n3w pass"})"},
    };
    for (const auto& c : cases) {
        reset_panel();
        // The reply carries a token and authorization data on purpose. The writes return no value,
        // so a registration or reset does not sign anybody in; the reply still has to pass the
        // usual checks.
        answer(kPrimary, c.path, Scripted::reply(200, R"({"data":{"token":"t","auth_data":"a"},"x":[1]})"));
        auto panel_client = client();
        expect_outcome(c.call(*panel_client), std::nullopt, c.name);
        const auto requests = panel->requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].method, "POST") << c.name;
        EXPECT_EQ(requests[0].url, at(kPrimary, c.path)) << c.name;
        EXPECT_EQ(requests[0].body, c.body) << c.name;
    }
}

// Ignoring the content of a reply does not mean ignoring its verdict. A 400 yields the panel's
// message, and a 200 with "data" false yields InvalidResponse, as for any JSON request.
TEST_F(PanelRequest, AccountWritesFailAsRequestsDo) {
    answer(kPrimary, "api/v1/passport/auth/forget", Scripted::reply(400, R"({"message":"邮箱验证码有误"})"));
    auto result = client()->forget_password({"a@example.com", secret::SecretText("p"), "1"}, {});
    expect_outcome(result, AuthError::server_message("邮箱验证码有误"), "wrong code");
    reset_panel();
    answer(kPrimary, "api/v1/passport/comm/sendEmailVerify", Scripted::reply(200, R"({"data":false})"));
    expect_outcome(client()->send_email_verify("a@example.com", false, {}), of(Kind::InvalidResponse), "refused");
}

// Both operations run against the same kinds of failure, so that the rows show the difference:
// after a time-out with the request sent, a registration ends with Timeout after 1 request, while
// a reset goes on and succeeds after 2.
struct RetryCase {
    const char* name;
    bool registering;  // else a password reset, which may be repeated
    std::vector<Scripted> replies;
    std::optional<AuthError> error;
    std::size_t asked;
};

// A registration the panel may have carried out is not repeated elsewhere: the account may exist by now.
TEST_F(PanelRequest, ARegistrationMovesOnOnlyWhenThePanelCannotHaveSeenIt) {
    // The `sent` flag decides for transport failures, and an answer proves that the request
    // arrived. So a registration ends at a 503 that a read would move past. The same holds behind
    // a sealed fallback: timed_out(false) at the third address leads on to the fourth, but a 503
    // from inside the envelope stops at three.
    const RetryCase cases[] = {
        {"refused connection", true, {refused(), ok()}, std::nullopt, 2},
        {"failed before sending", true, {Scripted::fail(HttpError::other(false, "no route")), ok()}, std::nullopt,
         2},
        {"timed out before sending", true, {timed_out(false), ok()}, std::nullopt, 2},
        {"timed out after sending", true, {timed_out(true), ok()}, of(Kind::Timeout), 1},
        {"broke off after sending", true, {Scripted::fail(HttpError::other(true, "reset")), ok()},
         of(Kind::Network), 1},
        {"answered 503", true, {Scripted::reply(503), ok()}, status(503), 1},
        {"a sealed fallback not reached", true, {refused(), refused(), timed_out(false), ok()}, std::nullopt, 4},
        {"a sealed fallback that answered 503", true, {refused(), refused(), Scripted::reply(503), ok()},
         status(503), 3},
        {"a reset is repeated after a time-out", false, {timed_out(true), ok()}, std::nullopt, 2},
        {"a reset is repeated after a 503", false, {Scripted::reply(503), ok()}, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        reset_panel();
        // Replies are scripted by path, so this has to match the operation chosen below, and
        // expect_asked() gets the same value.
        const std::string_view path = c.registering ? "api/v1/passport/auth/register" : "api/v1/passport/auth/forget";
        script(c.replies, path);
        auto panel_client = client();
        auto result = c.registering
                          ? panel_client->register_account(registration(std::nullopt), {})
                          : panel_client->forget_password({"a@example.com", secret::SecretText("p"), "1"}, {});
        expect_outcome(result, c.error, c.name);
        expect_asked(c.asked, c.name, path);
    }
}

// An outer 503 differs from a 503 inside the envelope: the endpoint turned the POST away before
// opening it, so the panel cannot have seen the registration. A 200 that does not open gives no
// such certainty.
TEST_F(PanelRequest, ASealedRegistrationMovesOnWhenTheSealedEndpointRefusedIt) {
    raw_sealed = true;
    script({refused(), refused()}, "api/v1/passport/auth/register");
    panel->push_for(sealed_post_url(kFallbackByName), Scripted::reply(503));       // refused unopened: moves on
    panel->push_for(sealed_post_url(kFallbackA), Scripted::reply(200, "broken"));  // may have run: stops
    auto result = client()->register_account(registration(std::nullopt), {});
    expect_outcome(result, of(Kind::Network), "sealed registration");
    // Two refused direct requests, the 503 and the broken reply make 4. A fifth request would mean
    // that the registration had been sent on after it might have been carried out.
    EXPECT_EQ(panel->requests().size(), 4u);
}

// ---- The core types header ------------------------------------------------------------------------------------

TEST(CoreTypesHeader, NamesTheExtendedProtocolsOnlyForAnExtendedCoreBuild) {
    struct Case {
        const char* name;
        // Empty leaves out the folders as well as the file.
        std::optional<std::string> manifest;  // none: no file
        bool extended;
    };
    // What counts is the text "-sorbine." anywhere inside a top-level "version" string, dot
    // included. In the row over 64 KiB the JSON is valid and carries the mark, and the blanks
    // behind it push it over the limit, so its size alone makes it fail. A manifest that cannot be
    // used gives no value instead of an error.
    const Case cases[] = {
        {"mark in the middle", R"({"version":"v1.19.2-sorbine.4+abc","name":"core"})", true},
        {"mark at the start", R"({"version":"-sorbine.1"})", true},
        {"mark at the end", R"({"version":"1.19.2-sorbine."})", true},
        {"a plain build", R"({"version":"v1.19.2"})", false},
        {"the mark without its dot", R"({"version":"v1.19.2-sorbine"})", false},
        {"the mark in another member", R"({"version":"v1.19.2","build":"-sorbine.4"})", false},
        {"a version that is no text", R"({"version":["-sorbine.1"]})", false},
        {"no version", R"({"name":"-sorbine.1"})", false},
        {"an array", R"(["-sorbine.1"])", false},
        {"not JSON", "version: -sorbine.1", false},
        {"over 64 KiB", R"({"version":"-sorbine.1"})" + std::string(65537, ' '), false},
        {"no manifest", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // A new folder for each row, so that a manifest written for one cannot be found by the
        // next.
        corvent::testing::TempDir folder;
        const auto manifest = folder.path() / "resources" / "mihomo" / "manifest.json";
        if (c.manifest) {
            std::filesystem::create_directories(manifest.parent_path());
            corvent::testing::write_text(manifest, *c.manifest);
        }
        const auto value = core_types_header_value(folder.path());
        if (c.extended) {
            EXPECT_EQ(value, "hy3,fless,fraw,fraw-media") << c.name;
        } else {
            EXPECT_EQ(value, std::nullopt) << c.name;
        }
    }
}

TEST_F(PanelRequest, TheClientReadsTheManifestOfItsOwnFolderOnEveryCall) {
    corvent::testing::TempDir resources;
    const auto manifest = resources.path() / "resources" / "mihomo" / "manifest.json";
    std::filesystem::create_directories(manifest.parent_path());
    // The client takes its folder when it is made, so this has to come before client(). The
    // manifest does not exist yet at that point, which the first expectation relies on.
    folder = resources.path();
    auto panel_client = client();
    EXPECT_EQ(panel_client->core_types_header_value(), std::nullopt);
    // The same client object must give a value now and none again after the next rewrite: an
    // answer kept from an earlier call would fail one of the two.
    corvent::testing::write_text(manifest, R"({"version":"1.0-sorbine.2"})");
    EXPECT_EQ(panel_client->core_types_header_value(), "hy3,fless,fraw,fraw-media");
    corvent::testing::write_text(manifest, R"({"version":"1.0"})");
    EXPECT_EQ(panel_client->core_types_header_value(), std::nullopt);
}

TEST(ExecutableFolder, IsTheFolderOfTheRunningTestProgram) {
    const auto folder = executable_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    bool holds_a_program = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Compares the start of the name so that a platform's program suffix, such as .exe, does
        // not matter.
        holds_a_program = holds_a_program || entry.path().filename().string().starts_with("corvent_auth_tests");
    }
    EXPECT_TRUE(holds_a_program) << folder;
}

}  // namespace
}  // namespace panel_operations_test_cases
}  // namespace corvent::auth
