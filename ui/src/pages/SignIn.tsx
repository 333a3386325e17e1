// The page for a user who is not signed in: sign in, register, recover a
// password or import a subscription link. The password is read from its
// field at submit and the field is cleared at once; it is never kept.
import { useCallback, useEffect, useId, useRef, useState, type FormEvent } from "react";
import { brand } from "../brand";
import { call } from "../commands";
import { BrandMark } from "../icons";
import { formFailureText, isHttpsLink, newRequestId, signInFailureText } from "../signin/rules";
import { useCodeSender } from "../signin/useCodeSender";
import { signInTexts as t } from "../texts/signin";
import type { Session } from "../types";

type Mode = "account" | "register" | "forgot" | "import";
interface GuestRules { registerEnabled: boolean; emailVerifyEnabled: boolean; inviteRequired: boolean }
type RulesState = { state: "loading" } | { state: "failed" } | { state: "ready"; rules: GuestRules };

function useGuestRules() {
  const [rules, setRules] = useState<RulesState>({ state: "loading" });
  const load = useCallback(() => {
    setRules({ state: "loading" });
    return call<GuestRules>("account_guest_config").then(
      (answer) => {
        const value = {
          registerEnabled: answer?.registerEnabled !== false,
          emailVerifyEnabled: answer?.emailVerifyEnabled === true,
          inviteRequired: answer?.inviteRequired === true,
        };
        setRules({ state: "ready", rules: value });
        return value;
      },
      () => {
        setRules({ state: "failed" });
        return null;
      },
    );
  }, []);
  useEffect(() => void load(), [load]);
  return { rules, load };
}

async function enter(onEntered: (session: Session) => void) {
  const session = await call<Session>("session_snapshot");
  onEntered(session ?? { authenticated: false });
}

export function SignInPage({ onEntered }: { onEntered: (session: Session) => void }) {
  const { rules, load } = useGuestRules();
  const [mode, setMode] = useState<Mode>("account");
  const [account, setAccount] = useState("");
  const [code, setCode] = useState("");
  const [invite, setInvite] = useState("");
  const [link, setLink] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [running, setRunning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const password = useRef<HTMLInputElement>(null);
  const runningRef = useRef<string | null>(null);
  const ids = useId();
  const onMessage = useCallback((e: string | null, i: string | null) => { setError(e); setInfo(i); }, []);
  const codeSender = useCodeSender(onMessage);

  const ready = rules.state === "ready" ? rules.rules : null;
  useEffect(() => {
    if (mode === "register" && ready && !ready.registerEnabled) {
      setMode("account");
      setError(t.registrationClosed);
      setInfo(null);
    }
  }, [mode, ready]);

  const switchMode = (next: Mode) => {
    setMode(next);
    setCode("");
    setError(null);
    setInfo(null);
    if (password.current) password.current.value = "";
    if (next === "register") void load();
  };

  const takePassword = () => {
    const value = password.current?.value ?? "";
    if (password.current) password.current.value = "";
    return value;
  };

  const run = async (work: (requestId: string) => Promise<void>, fail: (error: unknown) => string) => {
    const requestId = newRequestId();
    runningRef.current = requestId;
    setRunning(requestId);
    setError(null);
    setInfo(null);
    try {
      await work(requestId);
    } catch (failure) {
      if (runningRef.current === requestId) setError(fail(failure));
    } finally {
      if (runningRef.current === requestId) {
        runningRef.current = null;
        setRunning(null);
      }
    }
  };
  const live = (requestId: string) => runningRef.current === requestId;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (running) return;
    if (mode === "import") return submitImport();
    if (mode === "account") return submitSignIn();
    return submitForm();
  };

  const submitImport = () => {
    if (!isHttpsLink(link)) return setError(t.badLink);
    void run(async (requestId) => {
      await call("subscription_import", { request: { requestId, sourceInput: link.trim() } });
      if (live(requestId)) await enter(onEntered);
    }, () => t.importFailed);
  };

  const submitSignIn = () => {
    const secret = takePassword();
    if (account.trim() === "" || secret === "") return setError(t.accountIncomplete);
    void run(async (requestId) => {
      const answer = await call<Record<string, unknown>>("login_start", {
        request: { requestId, identifier: brand.id, account: account.trim(), password: secret },
      });
      if (!live(requestId)) return;
      const word = answer?.errorCode ?? answer?.code;
      if (typeof word === "string" && word !== "") throw word;
      const session = answer?.session as Session | undefined;
      if (!session?.authenticated) throw "invalid_credentials";
      await enter(onEntered);
    }, (failure) => signInFailureText(failure));
  };

  const submitForm = () => {
    const register = mode === "register";
    const secret = takePassword();
    if (register && !ready) return setError(t.rulesMissing);
    const needCode = !register || ready!.emailVerifyEnabled;
    const needInvite = register && ready!.inviteRequired;
    if (account.trim() === "" || secret === "" || (needCode && code.trim() === "") || (needInvite && invite.trim() === "")) {
      return setError(t.incomplete);
    }
    const fields = { email: account.trim(), password: secret, emailCode: code.trim() };
    void run(async (requestId) => {
      if (register) {
        const answer = await call<Record<string, unknown>>("account_register", {
          request: { requestId, ...fields, inviteCode: invite.trim() || null },
        });
        if (!live(requestId)) return;
        if (answer && typeof answer === "object" && "session" in answer) return enter(onEntered);
        switchMode("account");
        setInfo(t.registeredNoSession);
        return;
      }
      await call("account_forget_password", { request: { requestId, ...fields } });
      if (!live(requestId)) return;
      switchMode("account");
      setInfo(t.passwordReset);
    }, (failure) => formFailureText(failure, register ? t.registerFailed : t.resetFailed));
  };

  const cancel = () => {
    const requestId = runningRef.current;
    if (!requestId) return;
    runningRef.current = null;
    setRunning(null);
    setError(null);
    setInfo(t.cancelled);
    call("login_cancel", { requestId }).catch(() => {});
  };

  const withCode = mode === "forgot" || (mode === "register" && ready?.emailVerifyEnabled === true);
  const registerBlocked = mode === "register" && !ready;
  const progress = mode === "import" ? t.importProgress : t.signInProgress;
  const hint = mode === "import" ? t.importHint : mode === "forgot" ? t.forgotHint : t.signInHint;

  return (
    <main className="signin">
      <section className="signin-intro" aria-hidden="true">
        <div className="brand"><BrandMark /><div><div className="brand-name">{brand.name}</div>
          <div className="brand-platform">{t.introPlatform}</div></div></div>
        <p className="eyebrow">{t.introEyebrow}</p>
        <p className="headline">{t.headline1}<br />{t.headline2}</p>
        <p>{t.tagline}</p>
        <p className="muted">{t.note}</p>
      </section>
      <section className="signin-card" aria-labelledby={`${ids}-title`}>
        <div className="brand"><BrandMark size={32} /><div><div className="brand-name">{brand.name}</div>
          <div className="brand-platform">{t.cardPlatform}</div></div></div>
        <p className="eyebrow">{brand.name}</p>
        <h1 id={`${ids}-title`}>{t.titles[mode]}</h1>
        <p className="muted">{t.subtitles[mode]}</p>
        <form onSubmit={submit} noValidate>
          {mode === "import" ? (
            <label className="field">{t.linkLabel}
              <input value={link} onChange={(e) => setLink(e.target.value)} placeholder={t.linkPlaceholder} autoComplete="off" />
            </label>
          ) : (
            <>
              <label className="field">{mode === "account" ? t.accountLabel : t.emailLabel}
                <input value={account} placeholder={t.emailPlaceholder} autoComplete="username"
                  onChange={(e) => { setAccount(e.target.value); codeSender.invalidate(); }} />
              </label>
              <div className="field">
                <label htmlFor={`${ids}-password`}>{mode === "forgot" ? t.newPasswordLabel : t.passwordLabel}</label>
                <div className="with-button">
                  <input id={`${ids}-password`} ref={password} type={showPassword ? "text" : "password"}
                    placeholder={mode === "forgot" ? t.newPasswordPlaceholder : t.passwordPlaceholder}
                    autoComplete={mode === "account" ? "current-password" : "new-password"} />
                  <button type="button" aria-pressed={showPassword} onClick={() => setShowPassword((v) => !v)}>
                    {showPassword ? t.hidePassword : t.showPassword}
                  </button>
                </div>
              </div>
              {withCode && (
                <div className="field">
                  <label htmlFor={`${ids}-code`}>{t.codeLabel}</label>
                  <div className="with-button">
                    <input id={`${ids}-code`} value={code} onChange={(e) => setCode(e.target.value)} placeholder={t.codePlaceholder}
                      autoComplete="one-time-code" />
                    <button type="button" disabled={codeSender.disabled} aria-live="polite"
                      onClick={() => codeSender.send(account, mode === "register" ? "register" : "forgot")}>
                      {codeSender.label}
                    </button>
                  </div>
                </div>
              )}
              {mode === "register" && ready && (
                <label className="field">{t.inviteLabel + (ready.inviteRequired ? t.inviteRequired : t.inviteOptional)}
                  <input value={invite} maxLength={64} onChange={(e) => setInvite(e.target.value)} autoComplete="off" />
                </label>
              )}
              {mode === "register" && rules.state === "loading" && <p role="status">{t.rulesLoading}</p>}
              {mode === "register" && rules.state === "failed" && (
                <p role="alert">{t.rulesFailed} <button type="button" onClick={() => void load()}>{t.retry}</button></p>
              )}
            </>
          )}
          {error && <p className="form-error" role="alert">{error}</p>}
          {info && <p className="form-info" role="status">{info}</p>}
          {running && <p role="status">{progress}</p>}
          <div className="actions">
            <button type="submit" className="primary" disabled={running !== null || registerBlocked}>
              {running ? t.busy : t.submit[mode]}
            </button>
            {running && <button type="button" onClick={cancel}>{t.cancel}</button>}
          </div>
          <p className="muted hint">{hint}</p>
        </form>
        <div className="links">
          {mode === "account" ? (
            <>
              <button type="button" className="link" onClick={() => switchMode("import")}>{t.toImport}</button>
              {ready?.registerEnabled !== false && (
                <button type="button" className="link" onClick={() => switchMode("register")}>{t.toRegister}</button>
              )}
              <button type="button" className="link" onClick={() => switchMode("forgot")}>{t.toForgot}</button>
            </>
          ) : (
            <button type="button" className="link" onClick={() => switchMode("account")}>{t.backToSignIn}</button>
          )}
        </div>
        <p className="muted footer">{t.footer}</p>
      </section>
    </main>
  );
}
