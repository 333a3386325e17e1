// The e-mail code button: one request at a time, a 60 s countdown after a
// success, and a request that a changed e-mail address makes void.
import { useCallback, useEffect, useRef, useState } from "react";
import { call } from "../commands";
import { signInTexts as t } from "../texts/signin";
import { formFailureText, isEmailLike, newRequestId } from "./rules";

export interface CodeSender {
  label: string;
  disabled: boolean;
  send(email: string, purpose: "register" | "forgot"): void;
  /** Voids a running request (the e-mail changed). */
  invalidate(): void;
}

export function useCodeSender(onMessage: (error: string | null, info: string | null) => void): CodeSender {
  const [sending, setSending] = useState(false);
  const [left, setLeft] = useState(0);
  const current = useRef<string | null>(null);

  useEffect(() => {
    if (left <= 0) return;
    const timer = setTimeout(() => setLeft((value) => value - 1), 1000);
    return () => clearTimeout(timer);
  }, [left]);

  const send = useCallback((email: string, purpose: "register" | "forgot") => {
    if (sending || left > 0) return;
    if (!isEmailLike(email)) {
      onMessage(t.badEmailForCode, null);
      return;
    }
    const requestId = newRequestId();
    current.current = requestId;
    setSending(true);
    call("account_send_email_verify", { request: { requestId, email: email.trim(), purpose } }).then(
      () => {
        if (current.current !== requestId) return;
        setLeft(60);
        onMessage(null, t.codeSent);
      },
      (error: unknown) => {
        if (current.current === requestId) onMessage(formFailureText(error, t.codeFailed), null);
      },
    ).finally(() => {
      if (current.current === requestId) {
        current.current = null;
        setSending(false);
      }
    });
  }, [sending, left, onMessage]);

  const invalidate = useCallback(() => {
    current.current = null;
    setSending(false);
  }, []);

  const label = sending ? t.sendingCode : left > 0 ? `${left}${t.resendSuffix}` : t.sendCode;
  return { label, disabled: sending || left > 0, send, invalidate };
}
