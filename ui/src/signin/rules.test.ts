import { describe, expect, it } from "vitest";
import { formFailureText, isHttpsLink, signInFailureText } from "./rules";

describe("sign-in failure texts", () => {
  it.each([
    ["HTTP timeout", "HTTP timeout", "登录请求超时，请稍后重试。"],
    ["a Chinese text", "账户已被封禁", "账户已被封禁"],
    ["a Chinese text of 200 characters", "封".repeat(200), "封".repeat(200)],
    ["a Chinese text of 201 characters", "封".repeat(201), "登录失败，请稍后重试。"],
    ["an object's message", { message: "invalid_credentials" }, "账号或密码不正确，请检查后重试。"],
    ["an object without a message, by its JSON", { code: "network_unavailable" }, "网络不可用，请检查网络连接。"],
    ["a missing command", "unknown command: login_start", "当前版本尚未接入登录服务，请更新客户端。"],
    ["not found in any case", "Route Not Found", "当前版本尚未接入登录服务，请更新客户端。"],
    ["the earlier word wins", "profile timeout", "登录请求超时，请稍后重试。"],
    ["upper case words", "SERVER_ERROR", "服务暂时不可用，请稍后重试。"],
    ["cancelled", "cancelled", "登录已取消。"],
    ["partner code", "invalid_partner_code", "识别码无效，请联系服务提供方。"],
    ["profile", "profile_invalid", "订阅配置暂时无法使用，请稍后重试或联系客服。"],
    ["command unavailable", "command_unavailable", "当前版本尚未接入登录服务，请更新客户端。"],
    ["anything else", "boom", "登录失败，请稍后重试。"],
    ["null", null, "登录失败，请稍后重试。"],
  ])("%s", (_label, error, text) => expect(signInFailureText(error)).toBe(text));

  it.each([
    ["a missing command", "unknown command", "当前客户端后端尚未接入此功能。"],
    ["the fallback", "boom", "注册失败，请检查信息后重试。"],
    ["a word", "timeout", "登录请求超时，请稍后重试。"],
  ])("form failure: %s", (_label, error, text) => expect(formFailureText(error, "注册失败，请检查信息后重试。")).toBe(text));

  it.each([["https://a.example/s", true], ["HTTPS://A", true], ["  https://x", true], ["http://a.example", false], ["a.example", false]])(
    "link %j", (link, ok) => expect(isHttpsLink(link)).toBe(ok));
});
