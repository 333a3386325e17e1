/*
 * Checks the JSON form of helper responses in both directions. One table writes responses to
 * compact text, compares it with an exact string and parses that text back; another gives the
 * parser bodies it has to accept or refuse. The words for states and error codes are run through
 * their own parsers, and the debug form is compared separately. Rows are independent of each
 * other, so a new kind of response can be covered by adding a row to each table.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvent/helper/response.hpp"

namespace corvent::helper {
namespace {

// Member order is part of the expected text, so a reordering in the writer fails here although the
// parser takes members in another order. The serial 18446744073709551615 is 2^64 - 1 and must keep
// all its digits; a detour through double would round it.
TEST(ResponseWrite, WritesTypeFirstThenTheFieldsInOrder) {
    const struct {
        Response response;
        std::string wire;
    } cases[] = {
        {responses::Hello{3, true}, R"({"type":"hello","serviceVersion":3,"compatible":true})"},
        {responses::State{ServiceState::TunActive}, R"({"type":"state","state":"tun_active"})"},
        {responses::State{ServiceState::RecoveryRequired}, R"({"type":"state","state":"recovery_required"})"},
        {responses::Endpoint{7890}, R"({"type":"endpoint","mixedPort":7890})"},
        {responses::Controller{404, R"({"message":"no"})"},
         R"({"type":"controller","status":404,"body":"{\"message\":\"no\"}"})"},
        {responses::Updated{18446744073709551615u}, R"({"type":"updated","serial":18446744073709551615})"},
        {responses::Error{ErrorCode::UpdateRejected}, R"({"type":"error","code":"update_rejected"})"},
    };
    for (const auto& c : cases) {
        const auto wire = json::dump_compact(response_to_json(c.response));
        ASSERT_TRUE(wire);
        EXPECT_EQ(*wire, c.wire);
        // Reading the text back must give the starting value, which also covers escapes such as
        // the quotes inside the Controller body.
        EXPECT_EQ(parse_response(*wire), c.response) << c.wire;
    }
}

TEST(ResponseWrite, EveryStateAndCodeReadsBack) {
    for (auto state : {ServiceState::Idle, ServiceState::Starting, ServiceState::TunActive,
                       ServiceState::RecoveryRequired}) {
        EXPECT_EQ(parse_service_state(service_state_word(state)), state);
    }
    // Visits the codes by number, so it depends on Internal being the last enumerator and on there
    // being no gaps. The states above are listed by hand, and a new one has to be added there.
    for (int i = 0; i <= static_cast<int>(ErrorCode::Internal); ++i) {
        const auto code = static_cast<ErrorCode>(i);
        EXPECT_EQ(parse_error_code(error_code_word(code)), code) << error_code_name(code);
    }
}

// An extra member such as motd is skipped, but a missing member, a wrong type or an unfamiliar
// word makes the whole response nullopt. Numbers must be integers in range: 65535 is a port, 65536
// and 7890.0 are not. A repeated member is refused even when both values agree.
TEST(ResponseParse, IgnoresUnknownMembersButNotUnknownValues) {
    const struct {
        std::string body;
        std::optional<Response> response;  // nullopt: malformed
    } cases[] = {
        {R"({"type":"hello","serviceVersion":3,"compatible":false,"motd":"hi"})", responses::Hello{3, false}},
        {R"({"compatible":true,"serviceVersion":4,"type":"hello"})", responses::Hello{4, true}},
        {R"({"type":"hello","serviceVersion":3})", std::nullopt},
        {R"({"type":"hello","serviceVersion":3,"compatible":1})", std::nullopt},
        {R"({"type":"state","state":"idle"})", responses::State{ServiceState::Idle}},
        {R"({"type":"state","state":"Idle"})", std::nullopt},
        {R"({"type":"state","state":"stopping"})", std::nullopt},
        {R"({"type":"endpoint","mixedPort":65535})", responses::Endpoint{65535}},
        {R"({"type":"endpoint","mixedPort":65536})", std::nullopt},
        {R"({"type":"endpoint","mixedPort":-1})", std::nullopt},
        {R"({"type":"endpoint","mixedPort":7890.0})", std::nullopt},
        {R"({"type":"controller","status":200,"body":""})", responses::Controller{200, ""}},
        {R"({"type":"controller","status":70000,"body":""})", std::nullopt},
        {R"({"type":"controller","status":200})", std::nullopt},
        {R"({"type":"updated","serial":18446744073709551616})", std::nullopt},
        {R"({"type":"error","code":"busy"})", responses::Error{ErrorCode::Busy}},
        {R"({"type":"error","code":"timeout"})", std::nullopt},
        {R"({"type":"error","code":"busy","code":"busy"})", std::nullopt},
        {R"({"type":"goodbye"})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_response(c.body);
        // Stops on a mismatch, so the dereference of c.response below is reached only when both
        // sides hold a value.
        ASSERT_EQ(parsed.has_value(), c.response.has_value()) << c.body;
        if (parsed) {
            EXPECT_EQ(*parsed, *c.response) << c.body;
        }
    }
}

// The names here are the C++ ones, service_version and TunActive, not the wire's serviceVersion
// and tun_active. The Controller body goes in with a real newline and comes out as a backslash and
// an n.
TEST(ResponseDebugForm, UsesVariantAndFieldNames) {
    const struct {
        Response response;
        std::string form;
    } cases[] = {
        {responses::Hello{3, false}, "Hello { service_version: 3, compatible: false }"},
        {responses::State{ServiceState::TunActive}, "State { state: TunActive }"},
        {responses::Endpoint{7890}, "Endpoint { mixed_port: 7890 }"},
        {responses::Controller{200, "a\"b\n"}, R"(Controller { status: 200, body: "a\"b\n" })"},
        {responses::Updated{7}, "Updated { serial: 7 }"},
        {responses::Error{ErrorCode::InvalidProfile}, "Error { code: InvalidProfile }"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_form(c.response), c.form);
}

}  // namespace
}  // namespace corvent::helper
