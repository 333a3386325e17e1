import { describe, expect, it } from "vitest";
import {
  accountErrorMessage,
  connectionErrorText,
  isSignedOut,
  panelErrorMessage,
  signInErrorMessage,
  takeoverText,
} from "./errors";

describe("connection error texts", () => {
  it.each([
    ["external_takeover", "系统代理已让渡给其他客户端，Halvera已断开且保留对方设置。"],
    ["external_settings_preserved", "系统代理已让渡给其他客户端，Halvera已断开且保留对方设置。"],
    ["proxy_apply_rolled_back", "系统代理接管未完成，已恢复原设置，可以重新连接。"],
    ["proxy_restore_required", "网络设置尚未安全恢复，请先恢复网络。"],
    ["proxy_restore_failed", "网络设置尚未安全恢复，请先恢复网络。"],
    ["owned_by_other_instance", "系统代理正由另一个Halvera实例管理，请在该实例中断开后重试。"],
    ["permission_required", "当前模式需要管理员权限，请以管理员身份运行Halvera。"],
    ["tun_conflict", "检测到其他 VPN/TUN，Halvera未接管网络。"],
    ["tun_not_ready", "TUN 启动未完成，请稍后重试。"],
    ["tun_restore_required", "TUN 网络尚未安全恢复，请先恢复网络。"],
    ["tun_restored", "TUN 网络已恢复。"],
    ["engine_start_failed", "代理内核未能启动，请检查日志后重试。"],
    ["profile_invalid", "当前订阅配置不可用，请重新导入或登录。"],
    ["runtime_unavailable", "本机代理服务暂不可用，请重新确认状态。"],
    ["operation_superseded", "连接操作已被新的请求替代。"],
    ["something_new", "连接操作未完成，请检查日志后重试。"],
    ["toString", "连接操作未完成，请检查日志后重试。"],
  ])("code %s", (code, text) => {
    expect(connectionErrorText({ code, requiresRecovery: false })).toBe(text);
    expect(connectionErrorText({ code })).toBe(text);
  });

  it.each([
    ["tun code", { code: "tun_not_ready", requiresRecovery: true }, "TUN 网络尚未安全恢复，请先恢复网络。"],
    ["other code", { code: "engine_start_failed", requiresRecovery: true }, "网络设置尚未安全恢复，已保留本机代理服务，请先恢复网络。"],
    ["no code", { requiresRecovery: true }, "网络设置尚未安全恢复，已保留本机代理服务，请先恢复网络。"],
    ["a text", "tun_not_ready", "连接操作未完成，请重新确认本机状态后重试。"],
    ["null", null, "连接操作未完成，请重新确认本机状态后重试。"],
    ["an array", [{ code: "tun_not_ready" }], "连接操作未完成，请重新确认本机状态后重试。"],
  ])("recovery and non-objects: %s", (_label, error, text) => {
    expect(connectionErrorText(error)).toBe(text);
  });

  it.each([
    [{ phase: "disconnected", mode: "system_proxy", eventKind: "external_takeover" }, true],
    [{ phase: "disconnected", eventKind: "external_settings_preserved" }, true],
    [{ phase: "disconnected", mode: "tun", eventKind: "external_takeover" }, false],
    [{ phase: "connected", mode: "system_proxy", eventKind: "external_takeover" }, false],
    [{ phase: "disconnected", mode: "system_proxy", eventKind: "user" }, false],
  ])("takeover status of %j is shown: %s", (snapshot, shown) => {
    expect(takeoverText(snapshot) !== null).toBe(shown);
  });
});

describe("account-operation mapping", () => {
  it.each([
    ["logout_blocked_by_runtime: busy", "代理仍在运行且无法安全断开，已取消退出。请先在首页恢复网络后再退出。"],
    ["wrong_password", "当前密码不正确。"],
    ["invalid_input:new_password", "新密码需为 8–64 位，且不能包含控制字符。"],
    ["invalid_input:same_password", "新密码不能与当前密码相同。"],
    ["invalid_input:old_password", "请输入当前密码。"],
    ["invalid_input:transfer_amount", "请输入有效的划转金额。"],
    ["invalid_input:withdraw_method", "请选择提现方式。"],
    ["invalid_input:withdraw_account", "请输入有效的提现账号。"],
    ["auth_rejected", "登录状态已失效，请重新登录。"],
    ["validation_rejected", "服务端未接受提交内容，请检查后重试。"],
    ["rate_limited", "操作过于频繁，请稍后再试。"],
    ["permission_denied", "当前账号暂不能进行此操作。"],
    ["operation_rejected", "服务端未确认此操作，请刷新后核对。"],
    ["wrong_password ", "兜底"],
    ["服务器错误", "兜底"],
  ])("%s", (error, text) => {
    expect(accountErrorMessage(error, "兜底")).toBe(text);
  });

  it("falls back for a value that is not a text", () => {
    expect(accountErrorMessage({ code: "wrong_password" }, "兜底")).toBe("兜底");
  });
});

describe("panel-operation mapping", () => {
  it.each([
    ["open_ticket_exists", false, "您有尚未结束的工单，暂时无法新建。请在原工单中继续沟通；原工单结束后即可新建。"],
    ["validation_rejected", false, "提交内容不符合要求，请检查填写内容后重试。"],
    ["permission_denied", true, "当前账号暂不能进行此操作，请确认账户权限。"],
    ["rate_limited", false, "操作过于频繁，请稍后再试。"],
    ["auth_rejected", false, "登录状态已过期，请重新登录后重试。"],
    ["operation_rejected", false, "本次操作未被接受，请刷新记录后核对。"],
    ["unsafe_checkout_response", false, "此支付方式暂不支持，请选择其他支付方式。"],
    ["余额不足", false, "余额不足"],
    ["余".repeat(201), false, "兜底"],
    ["invalid_input:email", false, "请检查必填内容和格式后重试。"],
    ["timeout", false, "暂未确认操作结果，请先刷新记录核对，勿重复提交。"],
    ["timeout", true, "兜底"],
    ["network", false, "暂未确认操作结果，请先刷新记录核对，勿重复提交。"],
    ["invalid_response", false, "暂未确认操作结果，请先刷新记录核对，勿重复提交。"],
    ["response_too_large", false, "暂未确认操作结果，请先刷新记录核对，勿重复提交。"],
    ["http_status:502", false, "暂未确认操作结果，请先刷新记录核对，勿重复提交。"],
    ["http_status:404", false, "兜底"],
    ["something", false, "兜底"],
  ])("%s (settled %s)", (error, settled, text) => {
    expect(panelErrorMessage(error, "兜底", settled)).toBe(text);
  });

  it.each([
    ["Unknown command: login_start", "当前客户端后端尚未接入此功能。"],
    ["route NOT FOUND", "当前客户端后端尚未接入此功能。"],
    ["timeout", "兜底"],
  ])("sign-in failure %s", (error, text) => {
    expect(signInErrorMessage(error, "兜底")).toBe(text);
  });

  it.each([
    ["auth_rejected", true],
    ["load session_secrets failed", true],
    ["auth_rejected_later", false],
    [{ code: "auth_rejected" }, false],
  ])("%j counts as signed out: %s", (error, out) => {
    expect(isSignedOut(error)).toBe(out);
  });
});
