// What every browser test of the built page needs: the page served under the
// shell's real policy, a fresh Chromium profile per session with the fake shell
// installed before any page script, the fake shell's controls, and the record
// of policy violations, page errors and console errors the session must not have.

import assert from "node:assert/strict";
import { AsyncLocalStorage } from "node:async_hooks";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, afterEach, before, it as nodeTest } from "node:test";
import { setTimeout as delay } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { inspect, isDeepStrictEqual } from "node:util";
import { chromium } from "playwright-core";
import { startPageServer } from "../pageServer.mjs";

export const webDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
export const distDir = join(webDir, "dist");
export const configPath = join(webDir, "..", "config", "builtin-config.json");
const fakeBridgePath = join(webDir, "src", "shell", "fake-bridge.js");

export const LAUNCH_TOKEN = "browser-test-launch-token";

const GITHUB_IMAGE_HOST = /^(github\.com|([a-z0-9-]+\.)*githubusercontent\.com)$/;
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A test's time limit is the one limit of its waits: no wait for a state gives up before it, since
// on a loaded machine a state can take long to arrive, and a shorter wait of its own failed tests
// that would have passed. A test that reaches its limit is told with what it was still waiting
// for: its sessions close, which ends the browser's waits with their own account of what they
// awaited, its polls end saying what they awaited and the last value they read, and the error
// its body ends with goes into the test's report.
export const TEST_TIME_LIMIT = 180_000;

const runningTest = new AsyncLocalStorage();
const runsByContext = new WeakMap();

/** node:test's `it` with a time limit (TEST_TIME_LIMIT unless given) that ends the test's waits. */
export function it(name, body, { timeLimit = TEST_TIME_LIMIT } = {}) {
  return nodeTest(name, { timeout: timeLimit }, (context) => {
    const run = { signal: context.signal, closers: new Set(), settled: false, endedEarly: false };
    context.signal.addEventListener("abort", () => (run.endedEarly = !run.settled), { once: true });
    run.body = runningTest.run(run, async () => body(context)).finally(() => (run.settled = true));
    runsByContext.set(context, run);
    return run.body;
  });
}

/** Closes `close` with the running test when it reaches its time limit (see `it`). */
export function closeWithTest(close) {
  runningTest.getStore()?.closers.add(close);
}

afterEach(async (context) => {
  const run = runsByContext.get(context);
  if (!run?.endedEarly) return;
  for (const close of run.closers) await close().catch(() => {});
  const error = await run.body.then(
    () => null,
    (failure) => failure,
  );
  if (error !== null) context.diagnostic(`at the time limit: ${error.message}`);
});

/** Serves the built page; fails at once when it was not built. */
export async function servePage() {
  assert.ok(existsSync(join(distDir, "index.html")), "build the page first (npm run build)");
  return startPageServer({ distDir, configPath });
}

/** One served page for the tests of a file: started before the first, closed after the last. */
export function servePageForFile() {
  const served = { server: null };
  before(async () => {
    served.server = await servePage();
  });
  after(async () => {
    await served.server?.close();
  });
  return served;
}

/** Loads the page at the given viewport and waits for its first project row. */
export async function openServedTable(session, url, viewport) {
  await session.page.setViewportSize(viewport);
  await session.page.goto(url);
  await session.page.locator("tbody tr[data-project-row-key]").first().waitFor();
}

// One Chromium per test file (two when some sessions draw scrollbars, a launch option), each
// session a fresh browser context: its own storage, cookies, routes and clock, at a fraction
// of a launch's cost.
const browsers = new Map();
function sharedBrowser(scrollbars) {
  if (!browsers.has(scrollbars)) {
    browsers.set(
      scrollbars,
      chromium.launch({
        executablePath: "/usr/bin/chromium",
        headless: true,
        args: CHROMIUM_ARGS,
        ...(scrollbars ? { ignoreDefaultArgs: ["--hide-scrollbars"] } : {}),
      }),
    );
  }
  return browsers.get(scrollbars);
}
after(async () => {
  for (const browser of browsers.values()) await (await browser).close();
  browsers.clear();
});

/**
 * Opens a fresh browser context with the fake shell. Options:
 *   os, version, pickedFolder, commands, failures, hold   the fake shell's options
 *   storage   localStorage items set once per session, before the first page script
 *   setup     a function (and `setupArg`) run in the page after the fake shell is
 *             installed and before any page script, on every load
 *   clock     true to install Playwright's clock, paused: from the first load on,
 *             the page's time moves only when the test moves it
 *   scrollbars  true to draw scrollbars as a desktop browser does (headless Chromium
 *             hides them otherwise), for tests of what a scrollbar leaves in sight
 */
export async function openSession(options = {}) {
  const browser = await sharedBrowser(Boolean(options.scrollbars));
  const context = await browser.newContext();
  // Its waits end with the test's time limit, not after a default of their own.
  context.setDefaultTimeout(0);
  closeWithTest(() => context.close());
  // Tests never leave the machine: GitHub's image hosts (avatars, README images)
  // answer a local pixel, and any other request off loopback fails.
  const imageRequests = [];
  await context.route(
    (url) => url.hostname !== "127.0.0.1",
    (route) => {
      const url = new URL(route.request().url());
      if (url.protocol === "https:" && GITHUB_IMAGE_HOST.test(url.hostname)) {
        imageRequests.push(url.href);
        return route.fulfill({ status: 200, contentType: "image/png", body: PIXEL });
      }
      return route.abort();
    },
  );
  const page = await context.newPage();
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") {
      problems.push(`${message.type()}: ${message.text()}`);
    }
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));

  const shellOptions = {
    token: LAUNCH_TOKEN,
    os: options.os ?? "linux",
    ...(options.version === undefined ? {} : { version: options.version }),
    ...(options.pickedFolder === undefined ? {} : { pickedFolder: options.pickedFolder }),
    commands: options.commands ?? {},
    failures: options.failures ?? {},
    hold: options.hold ?? [],
  };
  await page.addInitScript({ content: `globalThis.__VANTOREL_FAKE_SHELL_OPTIONS__ = ${JSON.stringify(shellOptions)};` });
  await page.addInitScript({ path: fakeBridgePath });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI });
    });
  });
  if (options.storage) {
    // Once per session, so a reload sees what the page itself stored.
    await page.addInitScript((items) => {
      if (sessionStorage.getItem("__vantorel_test_storage__") === null) {
        sessionStorage.setItem("__vantorel_test_storage__", "set");
        for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
      }
    }, options.storage);
  }
  if (options.setup) {
    await page.addInitScript(options.setup, options.setupArg);
  }
  if (options.clock) {
    // Paused a second ahead of the clock's own time. Until the pause, that time runs as real time
    // does, and on a loaded machine a second may pass before the pause arrives: then the pause
    // aims a second ahead of the time the clock has reached.
    await page.clock.install({ time: Date.now() });
    for (;;) {
      const ahead = (await page.evaluate(() => Date.now())) + 1000;
      try {
        await page.clock.pauseAt(ahead);
        break;
      } catch (error) {
        if (!error.message.includes("Cannot fast-forward to the past")) throw error;
      }
    }
  }

  const inPage = (name, ...args) =>
    page.evaluate(([method, values]) => window.__VANTOREL_FAKE_SHELL__[method](...values), [name, args]);

  return {
    page,
    context,
    problems,
    imageRequests,
    violations: () => page.evaluate(() => window.__violations),
    calls: () => page.evaluate(() => window.__VANTOREL_FAKE_SHELL__.calls),
    /** The names of the core's commands called so far, in order; shell services left out. */
    commandNames: () =>
      page.evaluate(() => window.__VANTOREL_FAKE_SHELL__.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith("plugin:"))),
    fake: {
      answer: (cmd, value) => inPage("answer", cmd, value),
      fail: (cmd, error) => inPage("fail", cmd, error),
      hold: (cmd) => inPage("hold", cmd),
      unhold: (cmd) => inPage("unhold", cmd),
      release: (cmd, outcome, which) => inPage("release", cmd, outcome ?? null, which ?? 0),
      pending: (cmd) => inPage("pending", cmd),
      emit: (event, payload) => inPage("emit", event, payload),
      listening: (event) => inPage("listening", event),
    },
    /** Waits until `cmd` was called at least `count` times. */
    waitForCalls: (cmd, count = 1) =>
      atLeast(
        () => page.evaluate((name) => window.__VANTOREL_FAKE_SHELL__.calls.filter((call) => call.cmd === name).length, cmd),
        count,
        `the calls of ${cmd}`,
      ),
    /** Waits until `count` calls of `cmd` wait for the test. */
    waitForPending: (cmd, count = 1) =>
      atLeast(() => inPage("pending", cmd).then((calls) => calls.length), count, `the held calls of ${cmd}`),
    waitForListener: (event) => eventually(() => inPage("listening", event), true, { awaited: `a listener of ${event}` }),
    storageItem: (key) => page.evaluate((name) => localStorage.getItem(name), key),
    close: () => context.close(),
  };
}

/** No policy violation, no uncaught page error and no console error or warning in the session. */
export async function assertClean(session) {
  assert.deepEqual(await session.violations(), [], "policy violations");
  assert.deepEqual(session.problems, [], "page errors and console messages");
}

/** Runs `body` with a session that is checked clean and closed afterwards. */
export async function withSession(options, body) {
  const session = await openSession(options);
  try {
    await body(session);
    await assertClean(session);
  } finally {
    await session.close();
  }
}

/**
 * Polls `read` until its value deep-equals `expected`, then answers it. Only the test's time limit
 * ends it (see `it`); it then fails naming what it awaited (`awaited`, else the read and the line
 * that called it) and the last value read.
 */
export async function eventually(read, expected, { interval = 25, awaited } = {}) {
  const run = runningTest.getStore();
  assert.ok(run, "eventually waits inside a test made with support's `it`, whose time limit ends it");
  const what = awaited ?? `${read} (${callerOf(new Error().stack)})`;
  let last = "(nothing read)";
  for (;;) {
    try {
      last = await read();
    } catch (error) {
      if (!run.signal.aborted) throw error;
    }
    if (isDeepStrictEqual(last, expected)) return last;
    if (run.signal.aborted) {
      throw new Error(`still waiting for ${what} to be ${inspect(expected)}; the last value read was ${inspect(last)}`);
    }
    await delay(interval, undefined, { signal: run.signal }).catch(() => {});
  }
}

/** Waits until `read` answers at least `count`. */
const atLeast = (read, count, awaited) => eventually(async () => Math.min(await read(), count), count, { awaited: `${awaited} to number ${count}` });

// The first line of a stack that is not in this file: where the test asked for the wait.
function callerOf(stack) {
  const here = fileURLToPath(import.meta.url);
  const line = stack.split("\n").find((frame) => frame.includes(".mjs:") && !frame.includes(here));
  return line?.trim().replace(/^at (async )?/, "") ?? "unknown caller";
}

/** The names of the project rows the table shows, in display order. */
export const shownProjects = (page) =>
  page
    .locator('[data-project-row-key] input[aria-label^="Select "]')
    .evaluateAll((boxes) => boxes.map((box) => box.getAttribute("aria-label").slice("Select ".length)));

/** The page's one message as {severity, text}, or null when none is shown. */
export const shownMessage = (page) =>
  page.evaluate(() => {
    const alert = document.querySelector(".MuiSnackbar-root .MuiAlert-root");
    if (!alert) return null;
    const severity = ["success", "info", "warning", "error"].find((name) =>
      alert.className.includes(`MuiAlert-filled${name[0].toUpperCase()}${name.slice(1)}`),
    );
    return { severity, text: alert.querySelector(".MuiAlert-message").textContent };
  });

/** The texts of the header's busy indicator, or null when it is not shown. */
export const busyLabel = (page) =>
  page.evaluate(() => document.querySelector('header [role="status"]')?.getAttribute("aria-label") ?? null);

/**
 * Waits for the page's first display and for its start-up work to end. The busy indicator alone
 * cannot tell: it is also absent before the first render and before start-up begins, so the
 * header and the first scan's call come first.
 */
export async function startUpDone(page) {
  await eventually(() => page.locator("#root header").count(), 1, { awaited: "the page's header" });
  await eventually(() => page.evaluate(() => window.__VANTOREL_FAKE_SHELL__.calls.some((call) => call.cmd === "scan_builds")), true, {
    awaited: "the first scan's call",
  });
  await eventually(() => busyLabel(page), null, { awaited: "the end of the busy indicator" });
}

/** Loads the page and waits until its start-up work is done. */
export async function loadPage(page, url) {
  await page.goto(url);
  await startUpDone(page);
}

// An open menu or dialog is ready for a click once its opening transition is over: until then
// its entries move and scale, and a click aims at where an entry was. Only the layer's own
// transition counts; a focused entry's ripple runs for as long as it has focus.
async function openingDone(locator) {
  const handle = await locator.elementHandle();
  await eventually(
    () =>
      handle.evaluate((element) => {
        const layer = element.closest(".MuiPaper-root") ?? element;
        return layer.isConnected && layer.getAnimations().every((animation) => animation.playState !== "running");
      }),
    true,
    { awaited: `the end of the opening transition of ${locator}` },
  );
  await handle.dispose();
}

const accountMenuExpanded = (page) =>
  page.evaluate(() => document.querySelector('button[aria-label="Open account menu"]')?.getAttribute("aria-expanded") ?? null);

/** Opens the account menu and waits until it is open, shown whole and still. */
export async function openAccountMenu(page) {
  const button = page.getByRole("button", { name: "Open account menu" });
  await button.click();
  await eventually(() => accountMenuExpanded(page), "true", { awaited: "the account menu's aria-expanded" });
  const menu = page.getByRole("menu");
  await menu.waitFor();
  await openingDone(menu);
  return menu;
}

/**
 * Chooses an entry of the account menu: the menu open and still, the entry shown and enabled, and
 * afterwards the menu closing, which only a chosen entry (or Escape) does: a click that did not
 * reach the entry fails here, not later in what the entry should have opened. `name` is matched
 * as getByRole matches it; `exact` is passed on.
 */
export async function chooseAccountMenuItem(page, name, { exact } = {}) {
  const menu = await openAccountMenu(page);
  const item = menu.getByRole("menuitem", { name, ...(exact === undefined ? {} : { exact }) });
  await item.waitFor();
  await eventually(() => item.isEnabled(), true, { awaited: `${item} enabled` });
  await item.click();
  await eventually(() => accountMenuExpanded(page), "false", { awaited: "the account menu's aria-expanded" });
}

/**
 * Opens a view from the account menu and waits for its heading. While it waits, the last value
 * it read names the headings shown and the page errors the session recorded, which a blank page
 * would otherwise hide.
 */
export async function openViewFromAccountMenu(session, item, heading = item, options = {}) {
  const { page } = session;
  await chooseAccountMenuItem(page, item, options);
  const shown = page.getByRole("heading", { name: heading, level: 1 });
  await eventually(
    async () =>
      (await shown.count()) > 0 || {
        headings: await page.evaluate(() => [...document.querySelectorAll("h1")].map((h1) => h1.textContent)),
        problems: session.problems,
      },
    true,
    { awaited: `${shown}` },
  );
}

/** Waits until the element has the keyboard focus, where typed keys go. */
export const focusReached = (locator) =>
  eventually(
    () =>
      locator.evaluateAll((elements) => {
        if (elements.length !== 1) return `${elements.length} elements match`;
        const active = document.activeElement;
        if (elements[0] === active) return "focused";
        const label = active?.getAttribute("aria-label");
        return `the focus is on ${active ? `${active.tagName.toLowerCase()}${label ? ` "${label}"` : `.${active.classList[0] ?? ""}`}` : "nothing"}`;
      }),
    "focused",
    { awaited: `the focus on ${locator}` },
  );

/** The primary and secondary texts of a menu's entries, with whether each is disabled. */
export const menuEntries = (page) =>
  page.getByRole("menu").locator('[role="menuitem"]').evaluateAll((items) =>
    items.map((item) => [
      item.querySelector(".MuiListItemText-primary")?.textContent ?? "",
      item.querySelector(".MuiListItemText-secondary")?.textContent ?? "",
      item.getAttribute("aria-disabled") === "true",
    ]),
  );

/** Dispatches a cancelable context-menu event on the element and tells whether the page cancelled it. */
export const contextMenuCancelled = (locator) =>
  locator.evaluate((element) => {
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 });
    element.dispatchEvent(event);
    return event.defaultPrevented;
  });
