// The panel's account operations besides the sign-in: the guest configuration (whether registration is open and
// what it asks for), the e-mail code, registration and the password reset.
#include "corvent/base/json_wipe.hpp"
#include "panel_request.hpp"

namespace corvent::auth {
namespace {

using Kind = AuthError::Kind;

constexpr std::string_view kGuestConfigPath = "api/v1/guest/comm/config";
constexpr std::string_view kEmailVerifyPath = "api/v1/passport/comm/sendEmailVerify";
constexpr std::string_view kRegisterPath = "api/v1/passport/auth/register";
constexpr std::string_view kForgetPath = "api/v1/passport/auth/forget";

// A switch of the guest configuration: a JSON boolean, the number 0 or 1, or the text "true", "false", "1" or
// "0"; none for anything else.
std::optional<bool> flag_value(const json::Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) {
        const auto number = json::as_u64(value);
        if (number && *number <= 1) return *number == 1;
        return std::nullopt;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == "true" || text == "1") return true;
        if (text == "false" || text == "0") return false;
    }
    return std::nullopt;
}

std::expected<RegistrationOptions, AuthError> registration_options(const json::Json& data) {
    const json::Json* stop_register = json::find_member(data, "stop_register");
    const json::Json* email_verify = json::find_member(data, "is_email_verify");
    const json::Json* invite_force = json::find_member(data, "is_invite_force");
    const auto stopped = stop_register ? flag_value(*stop_register) : std::optional<bool>(false);
    const auto verify = email_verify ? flag_value(*email_verify) : std::nullopt;
    const auto invite = invite_force ? flag_value(*invite_force) : std::nullopt;
    if (!stopped || !verify || !invite) return std::unexpected(AuthError::of(Kind::InvalidResponse));
    return RegistrationOptions{!*stopped, *verify, *invite};
}

// A write whose answer carries nothing the client needs; the reply is wiped, as it may hold access values.
std::expected<void, AuthError> post(const PanelAuthClient& client, std::string_view path, json::Json body,
                                    panel::Retry retry, std::stop_token cancel) {
    auto reply = panel::request_json(client, "POST", path, &body, retry, std::move(cancel));
    json::wipe_strings(body);
    if (!reply) return std::unexpected(reply.error());
    json::wipe_strings(*reply);
    return {};
}

}  // namespace

std::expected<RegistrationOptions, AuthError> PanelAuthClient::guest_config(std::stop_token cancel) {
    auto reply = request("GET", kGuestConfigPath, nullptr, std::move(cancel));
    if (!reply) return std::unexpected(reply.error());
    const json::Json* data = json::find_member(*reply, "data");
    if (!data || !data->is_object()) return std::unexpected(AuthError::of(Kind::InvalidResponse));
    return registration_options(*data);
}

std::expected<void, AuthError> PanelAuthClient::send_email_verify(std::string_view email, bool is_forget,
                                                                  std::stop_token cancel) {
    json::Json body = {{"email", email}, {"isforget", is_forget ? 1 : 0}};
    return post(*this, kEmailVerifyPath, std::move(body), panel::Retry::WhenItMovesOn, std::move(cancel));
}

// A registration that may have reached the panel is not sent to another address: the account may exist now.
std::expected<void, AuthError> PanelAuthClient::register_account(const RegisterInput& input,
                                                                 std::stop_token cancel) {
    json::Json body = {{"email", input.email},
                       {"password", input.password.view()},
                       {"email_code", input.email_code},
                       {"invite_code", input.invite_code ? json::Json(*input.invite_code) : json::Json(nullptr)}};
    return post(*this, kRegisterPath, std::move(body), panel::Retry::OnlyUnreached, std::move(cancel));
}

std::expected<void, AuthError> PanelAuthClient::forget_password(const ForgetPasswordInput& input,
                                                                std::stop_token cancel) {
    json::Json body = {
        {"email", input.email}, {"password", input.password.view()}, {"email_code", input.email_code}};
    return post(*this, kForgetPath, std::move(body), panel::Retry::WhenItMovesOn, std::move(cancel));
}

}  // namespace corvent::auth
