import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// One entry document, one module script and one style sheet under /assets/
// with content-hashed names. The client embeds exactly these files and serves
// them under a policy that allows no inline script and no data: font, so
// nothing is inlined and no preload polyfill is added.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
