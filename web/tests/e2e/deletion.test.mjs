// Deleting a repository from GitHub through the page against the real core: an account connected
// by the browser sign-in, so that deletion needs its own authorization; the typed confirmation, that
// authorization by the device flow of the fake GitHub, the deletion, and the selection afterwards. The deleted repository's folder, matched to it before, turns into a
// local row under another key; it must not stay selected for the next bulk action.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { busyLabel, eventually, shownMessage } from "../browser/support/browser.mjs";
import {
  it,
  WAIT,
  clearGithubToken,
  coreEnvironment,
  cssString,
  finishOnboarding,
  makeClone,
  recordingDesktop,
  repositoryNode,
  startApp,
  startWorld,
  waitForRows,
} from "./app.mjs";
import { startCore } from "./coreBridge.mjs";

const LOGIN = "Vantorel-Delete";
const GITHUB_TOKEN = "gho_e2eDeleteConnectionTokenThatTheFakeGrantsFirst";
const DELETION_TOKEN = "gho_e2eDeletionAuthorizationTheFakeGrantsSecond";
const ROOT_ID = "work";

let world;
let workDir;
let coreEnv;
let browserRecord;

// The browser sign-in of the core, the way the page drives it: the connection it stores is an
// OAuth token, which never deletes repositories by itself.
async function connectByBrowserSignIn(core) {
  const started = await core.call("start_github_device_flow", { request: { purpose: "connect" } });
  let retry = started.retryAfterSeconds;
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, retry * 1000));
    const polled = await core.call("poll_github_device_flow", { request: { sessionId: started.sessionId } });
    if (polled.status !== "pending") return polled;
    retry = polled.retryAfterSeconds ?? 1;
  }
}

before(async () => {
  world = await startWorld("vantorel-e2e-deletion-", {
    login: LOGIN,
    token: GITHUB_TOKEN,
    deletionToken: DELETION_TOKEN,
    repositories: [repositoryNode(LOGIN, "site"), repositoryNode(LOGIN, "other")],
  });
  workDir = join(world.home, "work");
  makeClone(world.home, workDir, LOGIN, "site");
  mkdirSync(join(workDir, "notes"));
  // The device flow opens its address in the recording browser, never in a real one.
  const desktop = recordingDesktop(world.root, world.home);
  coreEnv = desktop.env;
  browserRecord = desktop.record;

  const core = startCore(process.env.VANTOREL_IPC, coreEnvironment(world, coreEnv));
  try {
    const settings = { schemaVersion: 2, defaultRootId: ROOT_ID, roots: [{ id: ROOT_ID, label: "work", path: workDir }] };
    await finishOnboarding(core, settings);
    assert.deepEqual(await connectByBrowserSignIn(core), { status: "completed", login: LOGIN, retryAfterSeconds: null });
    assert.equal(await core.call("github_deletion_authorized"), false);
  } finally {
    assert.equal(await core.close(), 0, core.stderr());
  }
});

after(async () => {
  if (!world) return;
  await clearGithubToken(world, coreEnv);
  await world.close();
});

const localKey = (folder) => JSON.stringify(["local", ROOT_ID, folder]);
const githubKey = (name) => JSON.stringify(["github", LOGIN.toLowerCase(), name]);
const checked = (page, name) => page.getByRole("checkbox", { name: `Select ${name}`, exact: true }).isChecked();

describe("deleting a repository from GitHub", () => {
  it("authorizes the deletion, deletes, and leaves the matched folder's new local row unselected", async () => {
    const app = await startApp({ ...world, pickedFolder: workDir }, mkdtempSync(join(world.root, "profile-")), {
      env: coreEnv,
      secrets: [GITHUB_TOKEN, DELETION_TOKEN],
    });
    try {
      const { page, core } = app;
      await page.goto(world.pageServer.url);
      await waitForRows(page, [localKey("site"), localKey("notes"), githubKey("other")]);
      await eventually(() => busyLabel(page), null);
      const siteRow = page.locator(`[data-project-row-key="${cssString(localKey("site"))}"]`);
      await eventually(() => siteRow.getByText("local + GitHub", { exact: true }).count(), 1);

      await page.getByRole("checkbox", { name: "Select site", exact: true }).check();
      await page.getByRole("checkbox", { name: "Select notes", exact: true }).check();
      await page.getByRole("button", { name: "Delete from GitHub…" }).click();
      const dialog = page.getByRole("dialog", { name: "Delete site from GitHub?" });
      await dialog.waitFor(WAIT);
      const authorize = dialog.getByRole("button", { name: "Authorize repository deletion" });
      await authorize.waitFor(WAIT);
      assert.equal(await authorize.isDisabled(), true, "the confirmation comes before the authorization");
      await dialog.getByRole("textbox").fill("site");
      await authorize.click();
      await dialog.getByText("GitHub deletion authorization is available.", { exact: false }).waitFor(WAIT);
      const opened = readFileSync(browserRecord, "utf8").trim().split("\n");
      assert.equal(opened.length, 1, "the authorization opened one address");
      assert.match(opened[0], /^https:\/\/127\.0\.0\.1:\d+\/login\/device$/);
      await dialog.getByRole("button", { name: "Delete from GitHub" }).click();
      await dialog.waitFor({ state: "hidden", ...WAIT });
      await eventually(
        () => shownMessage(page),
        { severity: "success", text: "Deleted 1 GitHub repository. Removed 1 matching local Git remote." },
      );

      // The folder stays as a local row, unselected; the other selection stays as it was.
      await eventually(() => page.getByRole("checkbox", { name: "Select site", exact: true }).count(), 1);
      await eventually(() => page.getByText("1 selected", { exact: true }).count(), 1);
      assert.equal(await checked(page, "site"), false, "the deleted repository's folder left the selection");
      assert.equal(await checked(page, "notes"), true);
      assert.equal(await checked(page, "other"), false);
      assert.deepEqual(await core.call("github_deletion_authorized"), true, "the authorization came from the device flow");
      await app.checkClean();
    } catch (error) {
      error.message += `\n${await app.report()}`;
      throw error;
    } finally {
      await app.close();
    }
  });
});
