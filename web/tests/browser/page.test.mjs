// The built page in a real browser, served under the real policy, talking to a
// fake shell through the same bridge the desktop window provides.

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startImageServer, startPageServer } from "./pageServer.mjs";

const webDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const distDir = join(webDir, "dist");
const configPath = join(webDir, "..", "config", "builtin-config.json");
const fakeBridgePath = join(webDir, "src", "shell", "fake-bridge.js");
const TOKEN = "browser-test-launch-token";

let pageServer;
let imageServer;

before(async () => {
  assert.ok(existsSync(join(distDir, "index.html")), "build the page first (npm run build)");
  pageServer = await startPageServer({ distDir, configPath });
  imageServer = await startImageServer();
});

after(async () => {
  await pageServer?.close();
  await imageServer?.close();
});

// A fresh browser profile per run, with the fake shell and a recorder of policy
// violations installed before any page script.
async function openPage(os) {
  const userDataDir = await mkdtemp(join(tmpdir(), "vantorel-browser-"));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") {
      problems.push(`${message.type()}: ${message.text()}`);
    }
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.addInitScript({ content: `globalThis.__VANTOREL_FAKE_SHELL_OPTIONS__ = ${JSON.stringify({ os, token: TOKEN })};` });
  await page.addInitScript({ path: fakeBridgePath });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI });
    });
  });
  return {
    page,
    problems,
    violations: () => page.evaluate(() => window.__violations),
    calls: () => page.evaluate(() => window.__VANTOREL_FAKE_SHELL__.calls),
    close: async () => {
      await context.close();
      await rm(userDataDir, { recursive: true, force: true });
    },
  };
}

async function load(session) {
  await session.page.goto(pageServer.url);
  await session.page.locator("#root header").waitFor();
  // Let the mount-time window reads and subscriptions settle.
  await session.page.waitForLoadState("networkidle");
}

const background = (page, selector) =>
  page.evaluate((target) => getComputedStyle(document.querySelector(target)).backgroundColor, selector);

describe("the built page under the shell's policy", () => {
  it("loads with a fresh nonce per load, styled, without a policy violation and without window buttons on linux", async () => {
    const session = await openPage("linux");
    try {
      await load(session);
      const firstNonce = pageServer.loads.at(-1).nonce;
      const styleNonces = await session.page.evaluate(() =>
        [...document.querySelectorAll("style[data-emotion]")].map((element) => element.nonce),
      );
      assert.ok(styleNonces.length > 0, "emotion created no style element");
      assert.deepEqual(new Set(styleNonces), new Set([firstNonce]));
      assert.equal(await background(session.page, "header"), "rgb(13, 13, 13)");
      assert.equal(await background(session.page, "body"), "rgb(9, 9, 9)");
      assert.equal(await session.page.getByRole("button").count(), 0);
      assert.deepEqual(await session.violations(), []);

      await load(session);
      assert.notEqual(pageServer.loads.at(-1).nonce, firstNonce);
      assert.equal(await background(session.page, "header"), "rgb(13, 13, 13)");
      assert.deepEqual(await session.violations(), []);
      assert.deepEqual(session.problems, []);
      assert.deepEqual(
        (await session.calls()).filter((call) => call.cmd.startsWith("plugin:window|")),
        [],
      );
    } finally {
      await session.close();
    }
  });

  it("blocks an image from a host the policy does not list and shows a data: image", async () => {
    const session = await openPage("linux");
    try {
      await load(session);
      const results = await session.page.evaluate(
        async ({ remote, inline }) => {
          const show = (src) =>
            new Promise((resolve) => {
              const image = new Image();
              image.onload = () => resolve({ loaded: true, width: image.naturalWidth });
              image.onerror = () => resolve({ loaded: false });
              image.src = src;
              document.body.append(image);
            });
          return { remote: await show(remote), inline: await show(inline) };
        },
        { remote: `${imageServer.origin}/pixel.png`, inline: `data:image/png;base64,${imageServer.pixelBase64}` },
      );
      assert.deepEqual(results, { remote: { loaded: false }, inline: { loaded: true, width: 1 } });
      assert.deepEqual(imageServer.requests, []);
      assert.deepEqual(await session.violations(), [
        { directive: "img-src", blocked: `${imageServer.origin}/pixel.png` },
      ]);
    } finally {
      await session.close();
    }
  });

  it("draws the window buttons on windows and closes the window through the bridge", async () => {
    const session = await openPage("windows");
    try {
      await load(session);
      const labels = await session.page
        .getByRole("button")
        .evaluateAll((buttons) => buttons.map((button) => button.getAttribute("aria-label")));
      assert.deepEqual(labels, ["Minimize window", "Maximize window", "Close window"]);

      const close = session.page.getByRole("button", { name: "Close window" });
      await close.hover();
      assert.equal(await close.evaluate((button) => getComputedStyle(button).backgroundColor), "rgb(196, 43, 28)");
      await close.click();
      await session.page.waitForFunction(() => window.__VANTOREL_FAKE_SHELL__.state.closed);

      const calls = await session.calls();
      assert.deepEqual(
        calls.filter((call) => call.cmd === "plugin:window|close"),
        [{ token: TOKEN, cmd: "plugin:window|close", args: {} }],
      );
      assert.ok(calls.every((call) => call.token === TOKEN));
      assert.deepEqual(await session.violations(), []);
      assert.deepEqual(session.problems, []);
    } finally {
      await session.close();
    }
  });
});
