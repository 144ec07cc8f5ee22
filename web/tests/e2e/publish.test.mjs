// Git setup and publishing from the built page against the real core: a folder initialised from
// the command palette with the keyboard alone, then two folders published in one batch, one of
// them holding a planted credential that the review must show redacted and the publish must
// leave behind. GitHub is the fake GitHub program keeping the account's repositories as bare
// repositories behind a loopback sshd; the account's token lives in the run's Secret Service.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { busyLabel, eventually } from "../browser/support/browser.mjs";
import { it, WAIT, clearGithubToken, coreEnvironment, cssString, openAccountMenuItem, signInWithToken, startApp, startWorld, waitForRows } from "./app.mjs";
import { startCore } from "./coreBridge.mjs";

const LOGIN = "Vantorel-Publish";
const GITHUB_TOKEN = "github_pat_11E2EPUBLISH000000000000_e2ePublishTokenThatTheFakeAccepts";
// Shaped like a classic GitHub token, so the scanner's "GitHub token" rule finds it.
const PLANTED = "ghp_PlantedE2ECredential0123456789abcdefXY";
const ROOT_ID = "work";

let world;
let root;
let home;
let workDir;

/** Runs git with `home` as HOME and no system configuration; answers its trimmed output. */
function gitOut(cwd, ...args) {
  return execFileSync("git", args, {
    cwd,
    env: { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: "1" },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  }).trim();
}

/** Whether git succeeds in `cwd` with these arguments. */
function gitSucceeds(cwd, ...args) {
  try {
    gitOut(cwd, ...args);
    return true;
  } catch {
    return false;
  }
}

// Three folders without Git: one for the palette's Git initialisation, a clean one and one with a
// token in a file of its own.
function makeWorkspace() {
  for (const [folder, file, content] of [
    ["draft", "notes.md", "# Draft\n"],
    ["clean-app", "main.c", "int main(void) { return 0; }\n"],
    ["leaky-app", "settings.env", `DEPLOY_TOKEN=${PLANTED}\n`],
  ]) {
    mkdirSync(join(workDir, folder), { recursive: true });
    writeFileSync(join(workDir, folder, file), content);
  }
  writeFileSync(join(workDir, "leaky-app", "main.c"), "int main(void) { return 1; }\n");
  // The identity the publish's initial commit is made with, as on the user's machine.
  writeFileSync(join(home, ".gitconfig"), "[user]\n\tname = Vantorel E2E\n\temail = e2e@example.invalid\n");
}

before(async () => {
  world = await startWorld("vantorel-e2e-publish-", { login: LOGIN, token: GITHUB_TOKEN, repositories: [] }, { ssh: true });
  ({ root, home } = world);
  workDir = join(home, "work");
  makeWorkspace();
  // An earlier run finished the setup with GitHub left for later; the token comes from the page.
  const core = startCore(process.env.VANTOREL_IPC, coreEnvironment(world));
  try {
    await core.call("clear_github_token");
    for (const step of ["workspace", "github"]) {
      await core.call("save_onboarding_state", { onboarding: { schemaVersion: 1, step, completed: false } });
    }
    await core.call("save_onboarding_state", { onboarding: { schemaVersion: 1, step: "done", completed: true, githubMode: "local" } });
    await core.call("save_workspace_settings", {
      settings: { schemaVersion: 2, defaultRootId: ROOT_ID, roots: [{ id: ROOT_ID, label: "work", path: workDir }] },
    });
  } finally {
    assert.equal(await core.close(), 0, core.stderr());
  }
});

after(async () => {
  if (!world) return;
  await clearGithubToken(world);
  await world.close();
});

const local = (folder) => JSON.stringify(["local", ROOT_ID, folder]);
const row = (page, folder) => page.locator(`[data-project-row-key="${cssString(local(folder))}"]`);
const statusButton = (page, folder, status) =>
  row(page, folder).getByRole("button", { name: `Filter projects by status ${status}`, exact: true });

/** Everything the page holds that a person or a script could read: its text, markup and storage. */
async function pageHoldings(page) {
  return page.evaluate(() => ({
    text: document.body.innerText,
    markup: document.documentElement.outerHTML,
    storage: [localStorage, sessionStorage].flatMap((store) => Object.entries(store).flat()),
  }));
}

/** Neither the planted token nor the account's token is anywhere the page keeps text. */
async function assertNothingHolds(page, when) {
  const { text, markup, storage } = await pageHoldings(page);
  for (const [secret, name] of [
    [PLANTED, "the planted token"],
    [GITHUB_TOKEN, "the GitHub token"],
  ]) {
    assert.ok(!text.includes(secret), `the page text holds ${name} (${when})`);
    assert.ok(!markup.includes(secret), `the page markup holds ${name} (${when})`);
    assert.ok(storage.every((value) => !value.includes(secret)), `browser storage holds ${name} (${when})`);
  }
}

/** The label of the focused element: what Enter would act on. */
const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent?.trim() ?? null);

/** Presses Tab until the focused element reads `text` (at most `limit` times). */
async function tabTo(page, text, limit = 6) {
  for (let i = 0; i < limit; i += 1) {
    if ((await focusedText(page)) === text) return;
    await page.keyboard.press("Tab");
  }
  assert.equal(await focusedText(page), text, "the keyboard reached the control");
}

describe("Git setup and publishing against the real core", () => {
  it("initialises a folder from the palette, publishes the ready one of two scanned folders and lists each run once", async () => {
    const app = await startApp({ ...world, pickedFolder: workDir }, mkdtempSync(join(root, "profile-")), {
      secrets: [GITHUB_TOKEN, PLANTED],
    });
    const { page, core } = app;
    try {
      await page.goto(world.pageServer.url);
      await page.locator("#root header").waitFor(WAIT);
      await waitForRows(page, [local("draft"), local("clean-app"), local("leaky-app")]);

      // The page's own sign-in: a pasted token, checked by the fake GitHub, kept in the keyring.
      await signInWithToken(page, GITHUB_TOKEN);
      assert.equal(await core.call("has_github_token"), true);
      await eventually(() => busyLabel(page), null);

      // Keyboard only: the palette finds the folder and its Git initialisation, whose dialog
      // runs and closes from the keyboard too.
      await page.keyboard.press("Control+k");
      await page.getByRole("dialog", { name: "Command Palette" }).waitFor(WAIT);
      await page.keyboard.type("draft");
      await page.keyboard.press("Enter");
      await page.getByRole("combobox", { name: "Search commands for draft" }).waitFor(WAIT);
      await page.keyboard.type("initialize");
      await page.keyboard.press("Enter");
      const init = page.getByRole("dialog", { name: "Initialize work/draft" });
      await init.waitFor(WAIT);
      await tabTo(page, "Initialize 1");
      await page.keyboard.press("Enter");
      await init.getByText("Initialized 1 project.", { exact: true }).waitFor(WAIT);
      await init.getByText("Initialized", { exact: true }).waitFor(WAIT);
      await tabTo(page, "Done");
      await page.keyboard.press("Enter");
      await init.waitFor({ state: "detached", ...WAIT });

      // A real repository on main with nothing committed, and the table knows it.
      const draft = join(workDir, "draft");
      assert.equal(gitOut(draft, "rev-parse", "--git-dir"), ".git");
      assert.equal(gitOut(draft, "symbolic-ref", "HEAD"), "refs/heads/main");
      assert.equal(gitSucceeds(draft, "rev-parse", "--verify", "--quiet", "HEAD"), false, "the initialisation made a commit");
      assert.equal(gitOut(draft, "ls-files"), "", "the initialisation staged files");
      await statusButton(page, "draft", "local · no remote").waitFor(WAIT);

      // Two folders in one batch: one scan each, one review of both.
      for (const folder of ["clean-app", "leaky-app"]) {
        await row(page, folder).getByRole("checkbox", { name: `Select ${folder}`, exact: true }).check();
      }
      await page.getByRole("group", { name: "Bulk actions" }).getByRole("button", { name: "Publish private (2)…" }).click();
      const batch = page.getByRole("dialog", { name: "Publish 2 selected projects to GitHub" });
      await batch.waitFor(WAIT);
      await batch.getByRole("button", { name: "Scan 2 projects" }).click();
      await batch.getByText(/^1 of 2 projects are ready\./).waitFor(WAIT);
      const card = (folder) => batch.locator("[data-batch-review]").filter({ hasText: `work/${folder}` });
      await card("clean-app").getByText("Ready", { exact: true }).waitFor(WAIT);
      const leaky = card("leaky-app");
      await leaky.getByText("Review required", { exact: true }).waitFor(WAIT);
      const finding = await leaky.getByRole("listitem").allInnerTexts();
      assert.deepEqual(finding, [
        `critical · settings.env:1 · GitHub token · [redacted: ${PLANTED.length} characters] · worktree`,
      ]);
      assert.equal(await leaky.getByRole("checkbox").isChecked(), false);
      await assertNothingHolds(page, "in review");

      // Only the ready folder is published: one repository created, its branch pushed.
      await batch.getByRole("button", { name: "Publish 1 project", exact: true }).click();
      await batch.getByText("Published 1 project. 1 skipped.", { exact: true }).waitFor(WAIT);
      const url = `https://github.com/${LOGIN}/clean-app`;
      await batch.getByText(url, { exact: true }).waitFor(WAIT);
      const publishes = (await app.callRecords()).filter((call) => call.cmd === "publish_repo").map((call) => call.args.request);
      assert.equal(publishes.length, 1);
      const [{ scanSnapshot, ...sent }] = publishes;
      assert.deepEqual(sent, {
        rootId: ROOT_ID,
        folder: "clean-app",
        name: "clean-app",
        description: "",
        isPrivate: true,
        useExistingRepository: false,
        overrideRisks: false,
      });
      assert.match(scanSnapshot, /^tree:[0-9a-f]{40}$/);
      const clean = join(workDir, "clean-app");
      const commit = gitOut(clean, "rev-parse", "HEAD");
      const owned = join(world.fakeGithub.repositories, LOGIN);
      assert.deepEqual(readdirSync(owned), ["clean-app.git"]);
      const bare = join(owned, "clean-app.git");
      assert.equal(gitOut(bare, "for-each-ref", "--format=%(refname) %(objectname)"), `refs/heads/main ${commit}`);
      assert.deepEqual(gitOut(bare, "ls-tree", "-r", "--name-only", "main").split("\n"), [".gitignore", "main.c"]);
      assert.equal(gitOut(clean, "remote", "get-url", "origin"), `git@github.com:${LOGIN}/clean-app.git`);
      assert.equal(existsSync(join(workDir, "leaky-app", ".git")), false, "the skipped folder was changed");
      await assertNothingHolds(page, "after publishing");
      await batch.getByRole("button", { name: "Done", exact: true }).click();
      await batch.waitFor({ state: "detached", ...WAIT });
      // The refreshed inventory lists the new repository, matched to its folder by the new remote.
      await statusButton(page, "clean-app", "local + GitHub").waitFor(WAIT);
      await eventually(() => busyLabel(page), null);

      // The core recorded both changes, newest first; the Runs page shows each operation once,
      // the catalog's entries absorbed by this session's runs.
      const activity = (await core.call("load_project_catalog")).activity.map(({ action, target }) => [action, target]);
      assert.deepEqual(activity, [
        ["publish", `${ROOT_ID}:clean-app`],
        ["git-init", `${ROOT_ID}:draft`],
      ]);
      await openAccountMenuItem(page, "Runs");
      await page.getByRole("heading", { name: "Runs", exact: true }).waitFor(WAIT);
      await page.getByRole("tab", { name: "Recent (3)" }).waitFor(WAIT);
      assert.equal(await page.getByRole("tab", { name: "Recent (3)" }).getAttribute("aria-selected"), "true");
      const runs = await page.getByRole("tabpanel").getByRole("article").evaluateAll((cards) => cards.map((card) => card.getAttribute("aria-label")));
      assert.deepEqual(runs.sort(), [
        "Initialize Git repository for draft: Succeeded",
        "Publish 1 projects to GitHub for clean-app: Succeeded",
        "Scan 2 projects before publishing for 2 projects: Succeeded",
      ]);
      await assertNothingHolds(page, "on the runs page");

      await app.checkClean();
    } catch (error) {
      error.message += `\n${await app.report()}`;
      throw error;
    } finally {
      await app.close();
    }
  });
});
