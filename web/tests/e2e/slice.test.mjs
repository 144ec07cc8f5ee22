// One slice of the whole program: the built page in Chromium, served under the real policy,
// with every core command answered by the real core (vantorel-ipc), real folders and Git
// repositories in a temporary home, the fake GitHub program behind the core's host settings and
// the real Secret Service of the session bus that tests/e2e/run.sh starts.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, assertClean, servePage, webDir } from "../browser/support/browser.mjs";
import { connectContext, startCore, startFakeGithub } from "./coreBridge.mjs";

const fakeBridgePath = join(webDir, "src", "shell", "fake-bridge.js");

const LAUNCH_TOKEN = "e2e-slice-launch-token";
const LOGIN = "Vantorel-E2E";
const GITHUB_TOKEN = "github_pat_11E2ESLICE0000000000000_e2eSliceTokenThatTheFakeAccepts";
const WAIT = { timeout: 30_000 };

// A one-pixel PNG for the avatar the account menu shows: the page asks the GitHub web host for
// it, and no request may leave loopback.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

function repository(name, description, language) {
  return {
    name,
    description,
    isPrivate: false,
    isArchived: false,
    isFork: false,
    diskUsage: 240,
    stargazerCount: 3,
    issues: { totalCount: 1 },
    pushedAt: "2026-03-02T09:30:00Z",
    url: `https://github.com/${LOGIN}/${name}`,
    homepageUrl: null,
    primaryLanguage: language,
  };
}

let root;
let home;
let workDir;
let pageServer;
let fakeGithub;

function git(cwd, ...args) {
  execFileSync("git", ["-c", "user.name=Vantorel E2E", "-c", "user.email=e2e@example.invalid", ...args], {
    cwd,
    env: { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: "1" },
    stdio: ["ignore", "ignore", "pipe"],
  });
}

// The workspace of the first run: a clone of one of the account's repositories (its remote is
// the repository on GitHub), a repository without a remote, and a folder that is no repository.
function makeWorkspace() {
  mkdirSync(workDir, { recursive: true });
  const alpha = join(workDir, "alpha");
  mkdirSync(alpha);
  writeFileSync(join(alpha, "README.md"), "# alpha\n");
  git(alpha, "init", "-q", "-b", "main");
  git(alpha, "add", "README.md");
  git(alpha, "commit", "-q", "-m", "First commit");
  git(alpha, "remote", "add", "origin", `https://github.com/${LOGIN}/alpha.git`);

  const notes = join(workDir, "notes");
  mkdirSync(notes);
  writeFileSync(join(notes, "todo.txt"), "write things down\n");
  git(notes, "init", "-q", "-b", "main");

  mkdirSync(join(workDir, "sketches"));
  writeFileSync(join(workDir, "sketches", "idea.txt"), "an idea\n");
}

before(async () => {
  for (const name of ["VANTOREL_IPC", "VANTOREL_FAKE_GITHUB"]) {
    assert.ok(process.env[name] && existsSync(process.env[name]), `${name} must name the built test program`);
  }
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, "run the slice through tests/e2e/run.sh (it starts the Secret Service)");
  root = realpathSync(mkdtempSync(join(tmpdir(), "vantorel-e2e-")));
  home = join(root, "home");
  workDir = join(home, "work");
  mkdirSync(home);
  makeWorkspace();
  const fixture = join(root, "github.json");
  writeFileSync(
    fixture,
    JSON.stringify({
      login: LOGIN,
      token: GITHUB_TOKEN,
      repositories: [
        repository("alpha", "The clone in the workspace", { name: "TypeScript", color: "#3178c6" }),
        repository("beta", "Only on GitHub", { name: "C++", color: "#f34b7d" }),
      ],
    }),
  );
  fakeGithub = await startFakeGithub(process.env.VANTOREL_FAKE_GITHUB, fixture);
  pageServer = await servePage();
});

after(async () => {
  await pageServer?.close();
  if (fakeGithub) {
    const { code, stderr } = await fakeGithub.close();
    assert.equal(stderr, "", "the core departed from what GitHub expects");
    assert.equal(code, 0);
  }
  if (root) rmSync(root, { recursive: true, force: true });
});

// One start of the program: a core on the temporary home and a browser on a profile of its own
// (kept between starts, as the window keeps its local storage), joined by the relay.
async function startApp(profileDir) {
  const core = startCore(process.env.VANTOREL_IPC, {
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    VANTOREL_GITHUB_API_URL: fakeGithub.apiUrl,
    VANTOREL_GITHUB_WEB_URL: fakeGithub.webUrl,
  });
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1680, height: 1100 },
    args: CHROMIUM_ARGS,
  });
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
    content: `globalThis.__VANTOREL_FAKE_SHELL_OPTIONS__ = ${JSON.stringify({ token: LAUNCH_TOKEN, os: "linux", pickedFolder: workDir })};`,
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
      assert.ok(!core.stderr().includes(GITHUB_TOKEN), "the core logged the GitHub token");
    },
  };
}

describe("the page against the real core", () => {
  it("relays core commands with the launch token to the core, its GitHub and its Secret Service, and answers shell services in the page", async () => {
    const profile = mkdtempSync(join(root, "profile-relay-"));
    const app = await startApp(profile);
    try {
      await app.page.goto(pageServer.url);
      await app.page.locator("#root header").waitFor(WAIT);
      const answers = await app.page.evaluate(async ({ token, githubToken }) => {
        const post = (message) => window.webkit.messageHandlers.vantorel.postMessage(message);
        return {
          onboarding: await post({ token, cmd: "load_onboarding_state", args: {} }),
          stranger: await post({ token: "not-the-launch-token", cmd: "load_onboarding_state", args: {} }),
          folder: await post({ token, cmd: "plugin:dialog|open", args: { options: { directory: true, multiple: false } } }),
          unknown: await post({ token, cmd: "no_such_command", args: {} }),
          saved: await post({ token, cmd: "save_github_token", args: { token: githubToken } }),
          stored: await post({ token, cmd: "has_github_token", args: {} }),
          inventory: await post({ token, cmd: "fetch_all_repos", args: {} }),
          cleared: await post({ token, cmd: "clear_github_token", args: {} }),
          storedAfterClear: await post({ token, cmd: "has_github_token", args: {} }),
        };
      }, { token: LAUNCH_TOKEN, githubToken: GITHUB_TOKEN });
      assert.deepEqual(answers.onboarding, {
        ok: true,
        value: { schemaVersion: 1, step: "welcome", completed: false, githubMode: null, warning: null },
      });
      assert.deepEqual(answers.stranger, { ok: false, error: "The shell refused a call without this launch's token" });
      assert.deepEqual(answers.folder, { ok: true, value: workDir });
      assert.deepEqual(answers.unknown, { ok: false, error: "command no_such_command not found" });
      assert.deepEqual(answers.saved, { ok: true, value: LOGIN });
      assert.deepEqual(answers.stored, { ok: true, value: true });
      assert.equal(answers.inventory.ok, true, answers.inventory.error);
      assert.equal(answers.inventory.value.login, LOGIN);
      assert.deepEqual(
        answers.inventory.value.repos.map((repo) => repo.name),
        ["alpha", "beta"],
      );
      assert.deepEqual(answers.cleared, { ok: true, value: null });
      assert.deepEqual(answers.storedAfterClear, { ok: true, value: false });
      await app.checkClean();
    } finally {
      await app.close();
      rmSync(join(home, "data"), { recursive: true, force: true });
    }
  });

  it("leads a first run through onboarding and GitHub, lists the folders with their repositories and keeps a saved view", async () => {
    const profile = mkdtempSync(join(root, "profile-slice-"));
    let app = await startApp(profile);
    try {
      const { page } = app;
      // The Secret Service lives as long as the run; this start finds it as a new machine would.
      await app.core.call("clear_github_token");
      await page.goto(pageServer.url);

      // Onboarding: the welcome, the workspace folder from the folder picker, GitHub later.
      const setup = page.getByRole("dialog", { name: "Set up Vantorel" });
      await setup.waitFor(WAIT);
      await setup.getByRole("button", { name: "Continue", exact: true }).click();
      await setup.getByRole("button", { name: "Choose workspace folder" }).click();
      await setup.getByText(workDir, { exact: true }).waitFor(WAIT);
      await setup.getByRole("button", { name: "Continue", exact: true }).click();
      await setup.getByText("Connect your GitHub account", { exact: true }).waitFor(WAIT);
      await setup.getByRole("button", { name: "Finish later", exact: true }).click();
      await setup.waitFor({ state: "hidden", ...WAIT });

      // The GitHub connection with a pasted token, checked by the fake GitHub and kept in the
      // Secret Service.
      await openAccountMenuItem(page, "GitHub connection");
      const connection = page.getByRole("dialog", { name: "GitHub connection" });
      await connection.getByRole("button", { name: "Advanced: use a personal access token instead" }).click();
      await connection.getByLabel("Personal access token").fill(GITHUB_TOKEN);
      await connection.getByRole("button", { name: "Save token" }).click();
      await connection.waitFor({ state: "hidden", ...WAIT });

      // Back to the setup, which now knows the connection and finishes with it.
      await openAccountMenuItem(page, "Finish setup");
      await setup.getByText(`GitHub is connected as ${LOGIN}.`).waitFor(WAIT);
      await setup.getByRole("button", { name: "Finish setup", exact: true }).click();
      await setup.waitFor({ state: "hidden", ...WAIT });

      assert.deepEqual(await app.core.call("load_onboarding_state"), {
        schemaVersion: 1,
        step: "done",
        completed: true,
        githubMode: "connected",
        warning: null,
      });
      const settings = await app.core.call("load_workspace_settings");
      assert.equal(settings.roots.length, 1);
      const [workspace] = settings.roots;
      assert.deepEqual(workspace, { id: workspace.id, label: "work", path: workDir });
      assert.equal(settings.defaultRootId, workspace.id);

      // One table of the account's repositories beside the folders, matched.
      const local = (folder) => JSON.stringify(["local", workspace.id, folder]);
      const expected = new Map([
        [local("alpha"), { name: "alpha", status: "local + GitHub" }],
        [JSON.stringify(["github", LOGIN.toLowerCase(), "beta"]), { name: "beta", status: "GitHub only" }],
        [local("notes"), { name: "notes", status: "local · no remote" }],
        [local("sketches"), { name: "sketches", status: "local · no Git" }],
      ]);
      await waitForRows(page, [...expected.keys()]);
      for (const [key, { name, status }] of expected) {
        const row = page.locator(`[data-project-row-key="${cssString(key)}"]`);
        await row.getByRole("checkbox", { name: `Select ${name}`, exact: true }).waitFor(WAIT);
        await row.getByRole("button", { name: `Filter projects by status ${status}`, exact: true }).waitFor(WAIT);
      }

      // A folder made while the page shows the table reaches it through the core's watcher.
      mkdirSync(join(workDir, "gamma"));
      expected.set(local("gamma"), { name: "gamma", status: "local · no Git" });
      await waitForRows(page, [...expected.keys()]);

      const stored = await page.evaluate(() => Object.entries(localStorage));
      assert.ok(stored.every(([, value]) => !value.includes(GITHUB_TOKEN)), "the token reached browser storage");

      // A saved view, made the default, survives a reload of the page.
      const search = page.getByPlaceholder("Filter projects…");
      await search.fill("alpha");
      await waitForRows(page, [local("alpha")]);
      await page.getByRole("button", { name: "Manage saved views" }).click();
      await page.getByRole("menuitem", { name: "Save current as a new view…" }).click();
      const save = page.getByRole("dialog", { name: "Save current view" });
      await save.getByLabel("View name").fill("Clones");
      await save.getByRole("button", { name: "Save view" }).click();
      await save.waitFor({ state: "hidden", ...WAIT });
      await page.getByRole("button", { name: "Manage saved views" }).click();
      await page.getByRole("menuitem", { name: "Use as default" }).click();
      await page.getByRole("button", { name: "Clear project filter" }).click();
      await waitForRows(page, [...expected.keys()]);

      await page.reload();
      await waitForRows(page, [local("alpha")]);
      assert.equal(await page.getByPlaceholder("Filter projects…").inputValue(), "alpha");
      await page.getByRole("combobox", { name: "Saved view" }).filter({ hasText: "Clones" }).waitFor(WAIT);
      assert.equal(await page.getByRole("dialog", { name: "Set up Vantorel" }).count(), 0);
      await app.checkClean();
      await app.close();
      app = undefined;

      // The next start of the program: the setup is done, the token comes back from the Secret
      // Service, and the table opens with the default view.
      app = await startApp(profile);
      assert.equal(await app.core.call("has_github_token"), true);
      await app.page.goto(pageServer.url);
      await waitForRows(app.page, [local("alpha")]);
      await app.page.getByRole("combobox", { name: "Saved view" }).filter({ hasText: "Clones" }).waitFor(WAIT);
      await app.page.getByRole("button", { name: "Open account menu" }).click();
      await app.page.getByRole("menu").getByText("GitHub connected", { exact: true }).waitFor(WAIT);
      await app.page.keyboard.press("Escape");
      assert.equal(await app.page.getByRole("dialog", { name: "Set up Vantorel" }).count(), 0);
      await app.checkClean();
    } catch (error) {
      if (app) error.message += `\n${await app.report()}`;
      throw error;
    } finally {
      await app?.close();
    }
  });
});

async function openAccountMenuItem(page, label) {
  await page.getByRole("button", { name: "Open account menu" }).click();
  await page.getByRole("menuitem", { name: label, exact: true }).click();
}

// A row key is JSON text; inside a CSS attribute selector its quotes and backslashes are escaped.
function cssString(text) {
  return text.replace(/["\\]/g, (character) => `\\${character}`);
}

/** Waits until the table shows exactly these row keys, in any order. */
async function waitForRows(page, keys) {
  const wanted = [...keys].sort();
  try {
    await page.waitForFunction(
      (expected) => {
        const shown = [...document.querySelectorAll("[data-project-row-key]")]
          .map((row) => row.getAttribute("data-project-row-key"))
          .sort();
        return JSON.stringify(shown) === JSON.stringify(expected);
      },
      wanted,
      WAIT,
    );
  } catch (error) {
    const shown = await page
      .locator("[data-project-row-key]")
      .evaluateAll((rows) => rows.map((row) => row.getAttribute("data-project-row-key")));
    assert.deepEqual(shown.sort(), wanted, `the table rows (${error.message})`);
  }
}
