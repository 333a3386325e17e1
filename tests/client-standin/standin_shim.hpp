/*
 * Holds the script that turns the page's channel calls into requests to the host. Outgoing
 * messages are posted one by one, while a separate loop polls for incoming ones and hands them to
 * the listeners.
 */
#pragma once
// The page side of the stand-in's bridge: window.chrome.webview over the
// page's own origin, the way the web view offers it (messages posted as JSON,
// received as parsed values).
#include <string_view>

namespace corvent::client::standin {

// The document number is read at once, since currentScript is set only while the script first
// runs. Chaining each post on the last keeps messages in order, and a failed post is dropped
// without stopping later ones. Listeners are copied before delivery, so one may remove itself. The
// loop pauses 200 ms after an error.
inline constexpr std::string_view kShimScript = R"js((() => {
  "use strict";
  const doc = new URL(document.currentScript.src).searchParams.get("doc");
  const listeners = new Set();
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const deliver = (data) => {
    const event = new MessageEvent("message", { data });
    for (const listener of [...listeners]) {
      try { listener(event); } catch (error) { console.error(error); }
    }
  };
  let sending = Promise.resolve();
  const channel = {
    postMessage(message) {
      const body = JSON.stringify(message);
      sending = sending
        .then(() => fetch(`/__standin/bridge/post?doc=${doc}`, { method: "POST", body, cache: "no-store" }))
        .catch(() => {});
    },
    addEventListener(type, listener) { if (type === "message") listeners.add(listener); },
    removeEventListener(type, listener) { if (type === "message") listeners.delete(listener); },
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = channel;
  (async () => {
    for (;;) {
      let reply;
      try {
        reply = await fetch(`/__standin/bridge/poll?doc=${doc}`, { cache: "no-store" });
      } catch {
        await pause(200);
        continue;
      }
      if (reply.status === 410) return;
      if (!reply.ok) { await pause(200); continue; }
      const batch = await reply.json();
      for (const text of batch.messages) {
        let data;
        try { data = JSON.parse(text); } catch { continue; }
        deliver(data);
      }
      if (batch.reload) { location.reload(); return; }
    }
  })();
})();
)js";

}  // namespace corvent::client::standin
