// The local checks of the account commands' inputs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvent/login/account_input.hpp"

namespace corvent::login {
namespace {

using Kind = LoginError::Kind;

// A text of `total` bytes that is a well-formed address.
std::string address_of_bytes(std::size_t total) {
    // The domain takes 12 bytes, so a total of 254 gives 242 letters before it. The total must be
    // at least 12, because the unsigned subtraction would wrap below that.
    const std::string domain = "@example.com";
    return std::string(total - domain.size(), 'a') + domain;
}

TEST(ValidEmail, TrimsTheAddressAndRefusesWhatCannotBeOne) {
    struct Case {
        std::string given;
        std::optional<std::string> accepted;  // none: invalid_request
    };
    const std::vector<Case> cases = {
        {"alice@example.com", "alice@example.com"},
        {"  alice@example.com \t", "alice@example.com"},
        {"\u3000alice@example.com\u00a0", "alice@example.com"},  // Unicode white space around
        {"alice @example.com", std::nullopt},
        {"alice@exam\tple.com", std::nullopt},
        {"alice@example\u00a0.com", std::nullopt},  // Unicode white space inside
        {"@example.com", std::nullopt},
        {"alice.smith@example", std::nullopt},  // the only full stop is before the at sign
        {"alice.example.com", std::nullopt},
        {"", std::nullopt},
        {"a@b.c@d", "a@b.c@d"},  // a full stop follows the first at sign
        {"a@b@c.d", "a@b@c.d"},
        {address_of_bytes(254), address_of_bytes(254)},
        {"  " + address_of_bytes(254) + "  ", address_of_bytes(254)},
        {address_of_bytes(255), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto checked = valid_email(c.given);
        if (c.accepted) {
            EXPECT_EQ(checked, *c.accepted) << c.given;
        } else {
            // The whole error is compared, so a refusal of another kind fails the test too.
            EXPECT_EQ(checked, std::unexpected(LoginError::of(Kind::InvalidRequest))) << c.given;
        }
    }
}

TEST(ValidEmailCode, AsciiOfAtMost32BytesAndNotEmptyWhenRequired) {
    struct Case {
        std::string given;
        bool required;
        std::optional<std::string> accepted;
    };
    // Trimming comes before the emptiness check, so three spaces act like no code: accepted as ""
    // when optional, refused when required. The 32-byte limit holds in both modes. The code with
    // the full-width digit is only 8 bytes long, so it is refused for its characters and not its
    // length.
    const std::vector<Case> cases = {
        {"123456", true, "123456"},
        {" 123456 ", true, "123456"},
        {"", false, ""},
        {"   ", false, ""},
        {"", true, std::nullopt},
        {"   ", true, std::nullopt},
        {std::string(32, '7'), true, std::string(32, '7')},
        {std::string(33, '7'), true, std::nullopt},
        {std::string(33, '7'), false, std::nullopt},
        {"12３456", false, std::nullopt},  // a full-width digit
    };
    for (const Case& c : cases) {
        const auto checked = valid_email_code(c.given, c.required);
        if (c.accepted) {
            EXPECT_EQ(checked, *c.accepted) << c.given << " required " << c.required;
        } else {
            // Only the refusal is checked here, not its kind.
            EXPECT_FALSE(checked) << c.given << " required " << c.required;
        }
    }
}

TEST(ValidInviteCode, FollowsThePanelsOptions) {
    const auth::RegistrationOptions open{true, false, false};
    const auth::RegistrationOptions invited{true, false, true};
    const auth::RegistrationOptions closed{false, false, false};
    using Checked = std::expected<std::optional<std::string>, LoginError>;
    // A success holding no code, which is a different result from the error below: a blank code is
    // fine for the open panel and invalid for the one that requires an invitation.
    const auto none = Checked(std::optional<std::string>());
    const auto invalid = Checked(std::unexpected(LoginError::of(Kind::InvalidRequest)));
    struct Case {
        auth::RegistrationOptions options;
        std::optional<std::string> code;
        Checked expected;
    };
    // Closed registration is decided before the code is looked at: the well-formed "CODE" gets the
    // same AuthRejected as no code. For the other panels the code is trimmed, then held to 64
    // bytes of ASCII. The three Chinese characters take 9 bytes, well within the limit, and still
    // fail.
    const std::vector<Case> cases = {
        {closed, "CODE", std::unexpected(LoginError::of(Kind::AuthRejected))},
        {closed, std::nullopt, std::unexpected(LoginError::of(Kind::AuthRejected))},
        {open, std::nullopt, none},
        {open, "   ", none},
        {open, " CODE ", Checked(std::optional<std::string>("CODE"))},
        {invited, std::nullopt, invalid},
        {invited, "   ", invalid},
        {invited, std::string(64, 'c'), Checked(std::optional<std::string>(std::string(64, 'c')))},
        {invited, std::string(65, 'c'), invalid},
        {open, "邀请码", invalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valid_invite_code(c.options, c.code), c.expected) << c.code.value_or("<none>");
    }
}

TEST(RawInputRules, CountBytesAsGiven) {
    EXPECT_FALSE(valid_password_length(std::string(7, 'p')));
    EXPECT_TRUE(valid_password_length(std::string(8, 'p')));
    // Six characters and two spaces make exactly the minimum of 8 bytes; a trimmed count of 6
    // would be refused.
    EXPECT_TRUE(valid_password_length(" pass12 "));  // spaces count
    EXPECT_TRUE(valid_password_length(std::string(128, 'p')));
    EXPECT_FALSE(valid_password_length(std::string(129, 'p')));

    EXPECT_TRUE(valid_raw_invite_length(std::nullopt));
    // This check looks at length alone: 64 spaces pass here although a trimmed code would be
    // empty.
    EXPECT_TRUE(valid_raw_invite_length(std::string(64, ' ')));
    // One space, 63 letters and one space are 65 bytes, one too many, even though the trimmed code
    // would fit.
    EXPECT_FALSE(valid_raw_invite_length(" " + std::string(63, 'c') + " "));

    EXPECT_EQ(email_code_purpose("register"), EmailCodePurpose::Register);
    EXPECT_EQ(email_code_purpose("forgot"), EmailCodePurpose::Forgot);
    // The purpose has to match exactly; neither case nor surrounding spaces are forgiven.
    for (const std::string text : {"Register", " forgot", "forgot ", "FORGOT", ""}) {
        EXPECT_FALSE(email_code_purpose(text)) << text;
    }
}

}  // namespace
}  // namespace corvent::login
