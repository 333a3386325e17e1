// Turns failures of the client's commands into the texts the page shows.
import {
  accountErrorTexts,
  backendMissing,
  connectionErrorTexts,
  logoutBlocked,
  panelErrorTexts,
  panelInvalidInput,
  panelUncertain,
} from "./texts/shell";
import type { RuntimeSnapshot } from "./types";

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The text of a failed connect, disconnect or restart (`error` is the client's ConnectionError). */
export function connectionErrorText(error: unknown): string {
  if (!isRecord(error)) return connectionErrorTexts.notAnObject;
  const code = typeof error.code === "string" ? error.code : "";
  if (error.requiresRecovery === true) {
    return code.startsWith("tun") ? connectionErrorTexts.tunRecovery : connectionErrorTexts.proxyRecovery;
  }
  return Object.hasOwn(connectionErrorTexts.byCode, code)
    ? connectionErrorTexts.byCode[code]
    : connectionErrorTexts.other;
}

/** The status text of a snapshot that says another client took the system proxy over, or null. */
export function takeoverText(snapshot: RuntimeSnapshot): string | null {
  const kind = snapshot.eventKind;
  if (snapshot.phase !== "disconnected") return null;
  if (snapshot.mode && snapshot.mode !== "system_proxy") return null;
  if (kind !== "external_takeover" && kind !== "external_settings_preserved") return null;
  return connectionErrorTexts.byCode.external_takeover;
}

/** The text of any failure value: itself when a text, else its JSON. */
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (isRecord(error) && typeof error.message === "string") return error.message;
  return JSON.stringify(error) ?? String(error);
}

export function accountErrorMessage(error: unknown, fallback: string): string {
  const text = typeof error === "string" ? error : "";
  if (text.startsWith("logout_blocked_by_runtime")) return logoutBlocked;
  for (const [code, message] of accountErrorTexts) if (text === code) return message;
  return fallback;
}

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/;
const UNCERTAIN = /^(timeout|network|invalid_response|response_too_large|http_status:5\d\d)$/;

export function panelErrorMessage(error: unknown, fallback: string, settled: boolean): string {
  const text = typeof error === "string" ? error : "";
  if (Object.hasOwn(panelErrorTexts, text)) return panelErrorTexts[text];
  if (CJK.test(text) && [...text].length <= 200) return text;
  if (text.startsWith("invalid_input:")) return panelInvalidInput;
  if (UNCERTAIN.test(text)) return settled ? fallback : panelUncertain;
  return fallback;
}

export function signInErrorMessage(error: unknown, fallback: string): string {
  const text = typeof error === "string" ? error : "";
  if (/unknown command|not found/i.test(text)) return backendMissing;
  return panelErrorMessage(error, fallback, true);
}

export function isSignedOut(error: unknown): boolean {
  return typeof error === "string" && (error === "auth_rejected" || error.includes("session_secrets"));
}
