// The client's bridge as the page sees it, for page tests: installed before
// the page's own script. Each command answers as configured in
// window.__double.answers[cmd]: {value}, {reject} or {hold: true} (held calls
// wait in window.__double.held until the test releases them). Unconfigured
// commands answer null. Every call is logged in window.__double.calls.
(() => {
  const listeners = [];
  const deliver = (data) => queueMicrotask(() => listeners.forEach((l) => l({ data })));
  const double = {
    answers: {},
    calls: [],
    held: [],
    maxInFlight: {},
    inFlight: {},
    reply(id, cmd, outcome) {
      double.inFlight[cmd] = (double.inFlight[cmd] || 1) - 1;
      if ("reject" in outcome) deliver({ kind: "reply", id, ok: false, error: outcome.reject });
      else deliver({ kind: "reply", id, ok: true, value: outcome.value ?? null });
    },
    release(cmd, outcome) {
      const index = double.held.findIndex((h) => h.cmd === cmd);
      if (index < 0) return false;
      const [call] = double.held.splice(index, 1);
      double.reply(call.id, cmd, outcome ?? double.answers[cmd]?.then ?? { value: null });
      return true;
    },
    heldCount(cmd) {
      return double.held.filter((h) => h.cmd === cmd).length;
    },
    emit(name, payload) {
      deliver({ kind: "event", name, payload });
    },
  };
  window.__double = double;
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    addEventListener: (type, listener) => type === "message" && listeners.push(listener),
    postMessage: (message) => {
      const { id, cmd, args } = message;
      double.calls.push({ cmd, args });
      double.inFlight[cmd] = (double.inFlight[cmd] || 0) + 1;
      double.maxInFlight[cmd] = Math.max(double.maxInFlight[cmd] || 0, double.inFlight[cmd]);
      let answer = double.answers[cmd];
      if (typeof answer === "function") answer = answer(args, double.calls.filter((c) => c.cmd === cmd).length);
      if (answer && answer.hold) double.held.push({ id, cmd, args });
      else double.reply(id, cmd, answer ?? { value: null });
    },
  };
})();
