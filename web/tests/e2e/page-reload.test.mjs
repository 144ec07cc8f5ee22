// A page loaded after another one, against the same real core, as the window loads its page again
// when the web process ends: what the page before it started and the core still runs is reached
// from the new page. A project command started there shows as an active run whose Cancel ends
// it, and a browser sign-in it left waiting does not keep the new page from signing in.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { busyLabel, chooseAccountMenuItem, eventually } from "../browser/support/browser.mjs";
import {
  it,
  WAIT,
  clearGithubToken,
  coreEnvironment,
  finishOnboarding,
  openAccountMenuItem,
  recordingDesktop,
  startWorld,
  waitForRows,
  withLoadedApp,
} from "./app.mjs";
import { startCore } from "./coreBridge.mjs";

const LOGIN = "Vantorel-Reload";
const GITHUB_TOKEN = "gho_e2eReloadTokenThatTheFakeGrantsOnTheFirstPoll";
const ROOT_ID = "work";
const FOLDER = "tools";
const ROWS = [JSON.stringify(["local", ROOT_ID, FOLDER])];

let world;
let workDir;
let coreEnv;

before(async () => {
  world = await startWorld("vantorel-e2e-reload-", { login: LOGIN, token: GITHUB_TOKEN, repositories: [] });
  workDir = join(world.home, "work");
  mkdirSync(join(workDir, FOLDER), { recursive: true });
  writeFileSync(join(workDir, FOLDER, ".vantorel.yaml"), "schemaVersion: 3\ncommands:\n  - {name: wait, argv: [sleep, '240']}\n");
  // The sign-in opens its address in the recording browser, never in a real one.
  coreEnv = recordingDesktop(world.root, world.home).env;
  const core = startCore(process.env.VANTOREL_IPC, coreEnvironment(world, coreEnv));
  try {
    await finishOnboarding(core, { schemaVersion: 2, defaultRootId: ROOT_ID, roots: [{ id: ROOT_ID, label: "work", path: workDir }] });
  } finally {
    assert.equal(await core.close(), 0, core.stderr());
  }
});

after(async () => {
  if (!world) return;
  await clearGithubToken(world, coreEnv);
  await world.close();
});

const withApp = (name, body) =>
  withLoadedApp({ ...world, pickedFolder: workDir }, mkdtempSync(join(world.root, `profile-${name}-`)), { env: coreEnv, secrets: [GITHUB_TOKEN] }, ROWS, body);

async function openRuns(page) {
  await chooseAccountMenuItem(page, /^Runs/);
  await page.getByRole("heading", { name: "Runs" }).waitFor(WAIT);
}

/** The page loads again over the same core; the answers meant for the page before it go nowhere. */
async function reload(page) {
  await page.reload();
  await waitForRows(page, ROWS);
}

describe("a page loaded after another against the same core", () => {
  it("shows the project command the page before it started, and its Cancel ends it", async () => {
    await withApp("command", async ({ page, core }) => {
      await page.getByRole("button", { name: `Open Quick Launch for ${FOLDER}`, exact: true }).click();
      const panel = page.getByRole("dialog", { name: `Quick Launch for ${FOLDER}`, exact: true });
      await panel.getByRole("button", { name: "wait", exact: true }).click();
      const listed = async () => (await core.call("list_active_jobs")).projectCommands.map((job) => [job.folder, job.name, job.cancelling]);
      await eventually(listed, [[FOLDER, "wait", false]]);

      await reload(page);
      await eventually(() => busyLabel(page), "Running project command");
      await openRuns(page);
      const card = page.getByRole("article", { name: `Run “wait” for ${FOLDER}: Running` });
      await card.waitFor(WAIT);
      await card.getByRole("button", { name: `Cancel Run “wait” for ${FOLDER}` }).click();
      await eventually(listed, []);
      await page.getByText("No operations are running").waitFor(WAIT);
      await eventually(() => busyLabel(page), null);
      const activity = (await core.call("load_project_catalog")).activity.map((entry) => [entry.action, entry.outcome]);
      assert.deepEqual(activity, [["project-command", "cancelled"]]);

      // The outcome the core recorded shows among the recent runs.
      await page.getByRole("tab", { name: /^Recent/ }).click();
      await page.getByRole("article", { name: `Run “wait” for ${FOLDER}: Cancelled` }).waitFor(WAIT);
    });
  });

  it("signs in with GitHub while a sign-in of the page before it still waits", async () => {
    await withApp("sign-in", async ({ page, core }) => {
      // The page starts a sign-in and ends before it polls: its polls reach the core no more.
      await page.evaluate(() => {
        const handler = window.webkit.messageHandlers.vantorel;
        const post = handler.postMessage.bind(handler);
        handler.postMessage = (message) => (message?.cmd === "poll_github_device_flow" ? new Promise(() => {}) : post(message));
      });
      await openAccountMenuItem(page, "GitHub connection");
      let connection = page.getByRole("dialog", { name: "GitHub connection" });
      await connection.getByRole("button", { name: "Sign in with GitHub" }).click();
      await connection.getByText("Enter this code on GitHub:").waitFor(WAIT);

      await reload(page);
      await eventually(() => busyLabel(page), null);
      await openAccountMenuItem(page, "GitHub connection");
      connection = page.getByRole("dialog", { name: "GitHub connection" });
      await connection.getByRole("button", { name: "Sign in with GitHub" }).click();
      await connection.waitFor({ state: "hidden", ...WAIT });
      assert.equal(await core.call("has_github_token"), true);
      await openAccountMenuItem(page, "GitHub connection");
      await page.getByRole("dialog", { name: "GitHub connection" }).getByText("GitHub is connected.", { exact: false }).waitFor(WAIT);
    });
  });
});
