// Turning failures of the sign-in, registration and recovery commands into
// the texts of the sign-in page.
import { failureText } from "../errors";

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/;

const BY_WORD: [string, string][] = [
  ["invalid_credentials", "账号或密码不正确，请检查后重试。"],
  ["invalid_partner_code", "识别码无效，请联系服务提供方。"],
  ["network_unavailable", "网络不可用，请检查网络连接。"],
  ["timeout", "登录请求超时，请稍后重试。"],
  ["cancelled", "登录已取消。"],
  ["profile", "订阅配置暂时无法使用，请稍后重试或联系客服。"],
  ["server_error", "服务暂时不可用，请稍后重试。"],
  ["command_unavailable", "当前版本尚未接入登录服务，请更新客户端。"],
];

export const NOT_CONNECTED = "当前版本尚未接入登录服务，请更新客户端。";
export const SIGN_IN_FALLBACK = "登录失败，请稍后重试。";
export const BACKEND_MISSING = "当前客户端后端尚未接入此功能。";

/** The text of a failed sign-in (`fallback` when no rule matches). */
export function signInFailureText(error: unknown, fallback: string = SIGN_IN_FALLBACK): string {
  const text = failureText(error);
  const lower = text.toLowerCase();
  if (lower.includes("login_start") || lower.includes("not found") || lower.includes("unknown command")) {
    return NOT_CONNECTED;
  }
  if (CJK.test(text) && [...text].length <= 200) return text;
  for (const [word, message] of BY_WORD) if (lower.includes(word)) return message;
  return fallback;
}

/** The text of a failed registration, recovery or code request: a missing command first, then the sign-in rule. */
export function formFailureText(error: unknown, fallback: string): string {
  if (/unknown command|not found/i.test(failureText(error))) return BACKEND_MISSING;
  return signInFailureText(error, fallback);
}

export const isHttpsLink = (text: string) => /^https:\/\//i.test(text.trim());
export const isEmailLike = (text: string) => text.trim() !== "" && text.includes("@");

/** A fresh version-4 UUID for one operation. */
export function newRequestId(): string {
  return crypto.randomUUID();
}
