import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The OAuth App client identifier is one build setting of the core. CMake hands
// it to this build as VANTOREL_GITHUB_OAUTH_CLIENT_ID; a page build started on
// its own reads the default from the same line of the top CMakeLists.txt.
function githubOAuthClientId(): string {
  let value = process.env.VANTOREL_GITHUB_OAUTH_CLIENT_ID;
  if (value === undefined || value === "") {
    const cmake = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
    value = /set\(VANTOREL_GITHUB_OAUTH_CLIENT_ID "([^"]*)" CACHE STRING/.exec(cmake)?.[1];
  }
  if (value === undefined || !/^[A-Za-z0-9]{20}$/.test(value)) {
    throw new Error("VANTOREL_GITHUB_OAUTH_CLIENT_ID must be 20 ASCII letters and digits");
  }
  return value;
}

// The shell embeds exactly two assets, the document and one script module, and
// its policy admits style elements only by nonce: so no CSS files (emotion
// injects every style), no extra chunks and no separate icon or font files.
export default defineConfig({
  plugins: [react()],
  define: { __VANTOREL_GITHUB_OAUTH_CLIENT_ID__: JSON.stringify(githubOAuthClientId()) },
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
    // MUI components under jsdom take seconds to mount on a busy two-core runner; the cap only
    // catches a hang, it measures nothing.
    testTimeout: 30000,
  },
});
