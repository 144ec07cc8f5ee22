import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The shell embeds exactly two assets, the document and one script module, and
// its policy admits style elements only by nonce: so no CSS files (emotion
// injects every style), no extra chunks and no separate icon or font files.
export default defineConfig({
  plugins: [react()],
  base: "/",
  publicDir: false,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    cssCodeSplit: false,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    restoreMocks: true,
  },
});
