// The page's start: title and brand, the application and the signals to the
// client's bundle manager.
import { useEffect } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { brand } from "./brand";
import { call } from "./commands";
import "./style.css";

function BundleSignal() {
  useEffect(() => {
    void call("bundle_ready").catch(() => {});
    let stopped = false;
    let timer: ReturnType<typeof setInterval> | null = null;
    const beat = () => {
      if (stopped) return;
      const root = document.getElementById("root");
      call("bundle_heartbeat", {
        rendered: (root?.childElementCount ?? 0) > 0,
        visible: document.visibilityState === "visible",
      }).catch(stop);
    };
    const stop = () => {
      stopped = true;
      if (timer !== null) clearInterval(timer);
      document.removeEventListener("visibilitychange", beat);
    };
    beat();
    timer = setInterval(beat, 5000);
    document.addEventListener("visibilitychange", beat);
    return stop;
  }, []);
  return null;
}

document.title = brand.name;
document.documentElement.dataset.brand = brand.id;
createRoot(document.getElementById("root")!).render(
  <>
    <App />
    <BundleSignal />
  </>,
);
