// One slice of the whole program: the built page in Chromium, served under the real policy,
// with every core command answered by the real core (vantorel-ipc), real folders and Git
// repositories in a temporary home, the fake GitHub program behind the core's host settings and
// the real Secret Service of the session bus that tests/e2e/run.sh starts.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { openAccountMenu } from "../browser/support/browser.mjs";
import {
  it,
  LAUNCH_TOKEN,
  WAIT,
  cssString,
  git,
  makeClone,
  openAccountMenuItem,
  repositoryNode,
  signInWithToken,
  startApp as startProgram,
  startWorld,
  waitForRows,
} from "./app.mjs";

const LOGIN = "Vantorel-E2E";
const GITHUB_TOKEN = "github_pat_11E2ESLICE0000000000000_e2eSliceTokenThatTheFakeAccepts";

let world;
let root;
let home;
let workDir;
let pageServer;

// The workspace of the first run: a clone of one of the account's repositories (its remote is
// the repository on GitHub), a repository without a remote, and a folder that is no repository.
function makeWorkspace() {
  makeClone(home, workDir, LOGIN, "alpha");

  const notes = join(workDir, "notes");
  mkdirSync(notes);
  writeFileSync(join(notes, "todo.txt"), "write things down\n");
  git(home, notes, "init", "-q", "-b", "main");

  mkdirSync(join(workDir, "sketches"));
  writeFileSync(join(workDir, "sketches", "idea.txt"), "an idea\n");
}

before(async () => {
  world = await startWorld("vantorel-e2e-", {
    login: LOGIN,
    token: GITHUB_TOKEN,
    repositories: [
      repositoryNode(LOGIN, "alpha", {
        description: "The clone in the workspace",
        primaryLanguage: { name: "TypeScript", color: "#3178c6" },
      }),
      repositoryNode(LOGIN, "beta", { description: "Only on GitHub", primaryLanguage: { name: "C++", color: "#f34b7d" } }),
    ],
  });
  ({ root, home, pageServer } = world);
  workDir = join(home, "work");
  makeWorkspace();
});

after(() => world?.close());

// One start of the program on this run's home and GitHub.
function startApp(profileDir) {
  return startProgram({ ...world, pickedFolder: workDir }, profileDir, { secrets: [GITHUB_TOKEN] });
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
      await signInWithToken(page, GITHUB_TOKEN);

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
      await openAccountMenu(app.page);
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
