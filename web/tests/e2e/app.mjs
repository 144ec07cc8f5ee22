// One start of the program for the end-to-end slices: a vantorel-ipc core on a temporary home and
// the built page in Chromium on a profile of its own (kept between starts, as the window keeps its
// local storage), joined by the relay of coreBridge.mjs. Also the waits the slices share.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, assertClean, busyLabel, chooseAccountMenuItem, closeWithTest, eventually, it as timeLimitedIt, servePage, webDir } from "../browser/support/browser.mjs";
import { connectContext, startCore, startFakeGithub } from "./coreBridge.mjs";

const fakeBridgePath = join(webDir, "src", "shell", "fake-bridge.js");

export const LAUNCH_TOKEN = "e2e-slice-launch-token";
/** The options of a browser wait that ends only with the test's time limit, not after one of its own. */
export const WAIT = { timeout: 0 };

/** A slice's test: its time limit is the one limit of its waits, longer than a page test's for the real core's work. */
export const it = (name, body) => timeLimitedIt(name, body, { timeLimit: 600_000 });

// A one-pixel PNG for the avatars the page shows: the page asks the GitHub web host for them, and
// no request may leave loopback.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

/**
 * What one test file shares: a temporary root with a home folder, the fake GitHub serving one
 * account (`login`, `token`, repository nodes) with the log of what it answered, and the built page. With `ssh`, the fake GitHub
 * also keeps the account's repositories for publishing, behind a loopback sshd in the root.
 * close() stops them, fails when the core departed from what GitHub expects, and removes the root.
 */
export async function startWorld(prefix, account, { ssh = false } = {}) {
  for (const name of ["VANTOREL_IPC", "VANTOREL_FAKE_GITHUB"]) {
    assert.ok(process.env[name] && existsSync(process.env[name]), `${name} must name the built test program`);
  }
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, "run the slice through tests/e2e/run.sh (it starts the Secret Service)");
  const root = realpathSync(mkdtempSync(join(tmpdir(), prefix)));
  const home = join(root, "home");
  mkdirSync(home);
  const fixture = join(root, "github.json");
  const requestLog = join(root, "github-requests.jsonl");
  writeFileSync(fixture, JSON.stringify({ ...account, requestLog, ...(ssh ? { sshFolder: join(root, "ssh") } : {}) }));
  const fakeGithub = await startFakeGithub(process.env.VANTOREL_FAKE_GITHUB, fixture);
  const pageServer = await servePage();
  return {
    root,
    home,
    fakeGithub,
    pageServer,
    /** Every request GitHub answered so far, in order: { method, path, status } (status 0: dropped). */
    githubRequests: () =>
      existsSync(requestLog)
        ? readFileSync(requestLog, "utf8")
            .split("\n")
            .filter((line) => line !== "")
            .map((line) => JSON.parse(line))
        : [],
    async close() {
      await pageServer.close();
      const { code, stderr } = await fakeGithub.close();
      rmSync(root, { recursive: true, force: true });
      assert.equal(stderr, "", "the core departed from what GitHub expects");
      assert.equal(code, 0);
    },
  };
}

/**
 * The core's environment in `world`: its home, data folder and GitHub (the `ssh` of GitHub's SSH
 * side first on PATH when there is one), then `env`.
 */
export function coreEnvironment({ home, fakeGithub }, env = {}) {
  return {
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    VANTOREL_GITHUB_API_URL: fakeGithub.apiUrl,
    VANTOREL_GITHUB_WEB_URL: fakeGithub.webUrl,
    ...(fakeGithub.sshBin ? { PATH: `${fakeGithub.sshBin}:${process.env.PATH}` } : {}),
    ...env,
  };
}

/**
 * `world` is what the run shares: { home, pageServer, fakeGithub, pickedFolder }. `options` adds
 * to one start: `env` and `args` of the core (and the `program` that runs it, the test core by
 * default), `shell` options of the fake bridge (its version, …), and `secrets`, texts the core must
 * never write to its log.
 */
export async function startApp(world, profileDir, options = {}) {
  const { pageServer, pickedFolder } = world;
  const { env = {}, args = [], shell = {}, secrets = [], program = process.env.VANTOREL_IPC } = options;
  const core = startCore(program, coreEnvironment(world, env), args);
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1680, height: 1100 },
    args: CHROMIUM_ARGS,
  });
  context.setDefaultTimeout(0);
  closeWithTest(() => context.close());
  const problems = [];
  const offLoopback = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(pageServer.url)) return route.continue();
    if (new URL(url).origin === "https://github.com" && url.includes(".png")) {
      return route.fulfill({ status: 200, contentType: "image/png", body: PIXEL });
    }
    offLoopback.push(url);
    return route.abort();
  });
  await context.addInitScript({
    content: `globalThis.__VANTOREL_FAKE_SHELL_OPTIONS__ = ${JSON.stringify({ token: LAUNCH_TOKEN, os: "linux", pickedFolder, ...shell })};`,
  });
  await context.addInitScript({ path: fakeBridgePath });
  await connectContext(context, core);
  await context.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI });
    });
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") {
      problems.push(`${message.type()}: ${message.text()}`);
    }
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  return {
    page,
    core,
    problems,
    offLoopback,
    violations: () => page.evaluate(() => window.__violations),
    calls: () => page.evaluate(() => window.__VANTOREL_FAKE_SHELL__.calls.map((call) => call.cmd)),
    /** The calls with their arguments, in call order. */
    callRecords: () => page.evaluate(() => window.__VANTOREL_FAKE_SHELL__.calls),
    /** What a failed test shows: the calls, the page's complaints and the core's log. */
    async report() {
      const calls = await this.calls().catch((error) => [`(no call list: ${error.message})`]);
      const text = await page.locator("#root").innerText().catch(() => "");
      return [
        `calls: ${calls.join(", ")}`,
        `problems: ${JSON.stringify(problems)}`,
        `requests leaving loopback: ${JSON.stringify(offLoopback)}`,
        `page text:\n${text.slice(0, 2000)}`,
        `core log:\n${core.stderr().slice(-2000)}`,
      ].join("\n");
    },
    /** What must hold at the end of every start. */
    async checkClean() {
      await assertClean(this);
      assert.deepEqual(offLoopback, [], "requests that would have left loopback");
    },
    async close() {
      await context.close();
      const code = await core.close();
      assert.equal(code, 0, `vantorel-ipc failed:\n${core.stderr()}`);
      for (const secret of secrets) assert.ok(!core.stderr().includes(secret), "the core logged a secret");
    },
  };
}

/**
 * Runs `body` with one start of the program (`startApp` of `world` with `options`) once its table
 * shows exactly the row keys `rows` and nothing is busy; then checks the start clean. A failure
 * carries what the page and the core said; the start is closed in every case. `options.beforeLoad`
 * gets the start before the page first loads.
 */
export async function withLoadedApp(world, profileDir, options, rows, body) {
  const app = await startApp(world, profileDir, options);
  try {
    await options.beforeLoad?.(app);
    await app.page.goto(world.pageServer.url);
    await waitForRows(app.page, rows);
    await eventually(() => busyLabel(app.page), null);
    await body(app);
    await app.checkClean();
  } catch (error) {
    error.message += `\n${await app.report()}`;
    throw error;
  } finally {
    await app.close();
  }
}

/**
 * What an earlier run left, written through `core`: the setup finished with GitHub connected,
 * `settings` as the workspace folders and `token` in the Secret Service. Answers the login the
 * core read for the token.
 */
export async function finishSetup(core, settings, token) {
  await finishOnboarding(core, settings);
  return core.call("save_github_token", { token });
}

/** Onboarding done as connected, with `settings` saved, before any GitHub credential is stored. */
export async function finishOnboarding(core, settings) {
  for (const step of ["workspace", "github"]) {
    await core.call("save_onboarding_state", { onboarding: { schemaVersion: 1, step, completed: false } });
  }
  await core.call("save_onboarding_state", {
    onboarding: { schemaVersion: 1, step: "done", completed: true, githubMode: "connected" },
  });
  await core.call("save_workspace_settings", { settings });
}

/** The Secret Service lives as long as the run: a file that stored the token leaves it as it was found. */
export async function clearGithubToken(world, env = {}) {
  const core = startCore(process.env.VANTOREL_IPC, coreEnvironment(world, env));
  await core.call("clear_github_token").catch(() => {});
  await core.close();
}

export function executable(path, text) {
  writeFileSync(path, text);
  chmodSync(path, 0o755);
}

/** A script that appends each of its arguments as one line to `record`. */
export const recorder = (record) => `#!/bin/sh\nfor argument in "$@"; do printf '%s\\n' "$argument"; done >> '${record}'\n`;

/**
 * A desktop in `root` whose one application, a recording browser, handles web addresses, with no
 * system-wide applications, so that nothing the core opens reaches a real program. Answers the
 * core's environment for it and the file where the browser records its arguments, one a line.
 */
export function recordingDesktop(root, home) {
  const record = join(root, "browser-argv.txt");
  const browser = join(root, "fake-browser");
  executable(browser, recorder(record));
  const applications = join(home, "data", "applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    join(applications, "fake-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`,
  );
  const config = join(root, "config");
  mkdirSync(config);
  writeFileSync(
    join(config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/http=fake-browser.desktop\n",
  );
  const share = join(root, "share");
  mkdirSync(share);
  return { env: { XDG_CONFIG_HOME: config, XDG_DATA_DIRS: share }, record };
}

/** Runs git in `cwd` with a fixed author, `home` as HOME and no system configuration. */
export function git(home, cwd, ...args) {
  execFileSync("git", ["-c", "user.name=Vantorel E2E", "-c", "user.email=e2e@example.invalid", ...args], {
    cwd,
    env: { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: "1" },
    stdio: ["ignore", "ignore", "pipe"],
  });
}

/** A clone of `login`'s repository `name` in `workDir`: one commit, the GitHub remote, no upstream. */
export function makeClone(home, workDir, login, name) {
  const folder = join(workDir, name);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "README.md"), `# ${name}\n`);
  git(home, folder, "init", "-q", "-b", "main");
  git(home, folder, "add", "README.md");
  git(home, folder, "commit", "-q", "-m", "First commit");
  git(home, folder, "remote", "add", "origin", `https://github.com/${login}/${name}.git`);
}

/** A repository node of the fake GitHub's inventory (GraphQL field names); `fields` replace the defaults. */
export function repositoryNode(login, name, fields = {}) {
  return {
    name,
    description: null,
    isPrivate: false,
    isArchived: false,
    isFork: false,
    diskUsage: 240,
    stargazerCount: 3,
    issues: { totalCount: 1 },
    pushedAt: "2026-03-02T09:30:00Z",
    url: `https://github.com/${login}/${name}`,
    homepageUrl: null,
    primaryLanguage: null,
    ...fields,
  };
}

export const openAccountMenuItem = (page, label) => chooseAccountMenuItem(page, label, { exact: true });

/** The page's own sign-in with a pasted personal access token, from the account menu. */
export async function signInWithToken(page, token) {
  await openAccountMenuItem(page, "GitHub connection");
  const connection = page.getByRole("dialog", { name: "GitHub connection" });
  await connection.getByRole("button", { name: "Advanced: use a personal access token instead" }).click();
  await connection.getByLabel("Personal access token").fill(token);
  await connection.getByRole("button", { name: "Save token" }).click();
  await connection.waitFor({ state: "hidden", ...WAIT });
}

// A row key is JSON text; inside a CSS attribute selector its quotes and backslashes are escaped.
export function cssString(text) {
  return text.replace(/["\\]/g, (character) => `\\${character}`);
}

/** Waits until the table shows exactly these row keys, in any order. */
export async function waitForRows(page, keys) {
  const shown = async () =>
    (await page.locator("[data-project-row-key]").evaluateAll((rows) => rows.map((row) => row.getAttribute("data-project-row-key")))).sort();
  await eventually(shown, [...keys].sort(), { awaited: "the table's row keys" });
}
