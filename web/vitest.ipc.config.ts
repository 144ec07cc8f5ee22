import { defineConfig } from "vitest/config";

// The command client against the real core: each test drives vantorel-ipc (built by the C++
// build) through a bridge that speaks its line protocol.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/ipc/**/*.test.ts"],
    testTimeout: 30000,
  },
});
