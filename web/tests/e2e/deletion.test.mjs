// Deleting a repository from GitHub through the page against the real core: an account connected
// by the browser sign-in, so that deletion needs its own authorization; the typed confirmation, that
// authorization by the device flow of the fake GitHub, the deletion, and the selection afterwards. The deleted repository's folder, matched to it before, turns into a
// local row under another key; it must not stay selected for the next bulk action. Then a batch in
// which GitHub refuses one repository's deletion until it is authorized again.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { eventually, shownMessage } from "../browser/support/browser.mjs";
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
  withLoadedApp,
  startWorld,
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

// A device flow of the core, the way the page drives it. The browser sign-in ("connect") stores an
// OAuth token, which never deletes repositories by itself; "delete-repositories" stores the
// separate deletion authorization.
async function signInByDeviceFlow(core, purpose) {
  const started = await core.call("start_github_device_flow", { request: { purpose } });
  let retry = started.retryAfterSeconds;
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, retry * 1000));
    const polled = await core.call("poll_github_device_flow", { request: { sessionId: started.sessionId } });
    if (polled.status !== "pending") return polled;
    retry = polled.retryAfterSeconds ?? 1;
  }
}

// One account per describe, signed in by the browser: `clones` are folders matched to their
// repositories, `folders` plain ones; with `deletionAuthorized` the deletion authorization is
// granted before the page starts. The describes share the Secret Service, so each leaves it empty.
function deletionWorld(prefix, { repositories, clones, folders, refusedDeletions, deletionAuthorized = false }) {
  before(async () => {
    world = await startWorld(prefix, {
      login: LOGIN,
      token: GITHUB_TOKEN,
      deletionToken: DELETION_TOKEN,
      repositories: repositories.map((name) => repositoryNode(LOGIN, name)),
      ...(refusedDeletions ? { refusedDeletions } : {}),
    });
    workDir = join(world.home, "work");
    for (const name of clones) makeClone(world.home, workDir, LOGIN, name);
    for (const name of folders) mkdirSync(join(workDir, name));
    // The device flow opens its address in the recording browser, never in a real one.
    const desktop = recordingDesktop(world.root, world.home);
    coreEnv = desktop.env;
    browserRecord = desktop.record;

    const core = startCore(process.env.VANTOREL_IPC, coreEnvironment(world, coreEnv));
    try {
      const settings = { schemaVersion: 2, defaultRootId: ROOT_ID, roots: [{ id: ROOT_ID, label: "work", path: workDir }] };
      await finishOnboarding(core, settings);
      assert.deepEqual(await signInByDeviceFlow(core, "connect"), { status: "completed", login: LOGIN, retryAfterSeconds: null });
      if (deletionAuthorized) assert.equal((await signInByDeviceFlow(core, "delete-repositories")).status, "completed");
      assert.equal(await core.call("github_deletion_authorized"), deletionAuthorized);
    } finally {
      assert.equal(await core.close(), 0, core.stderr());
    }
  });

  after(async () => {
    if (!world) return;
    await clearGithubToken(world, coreEnv);
    await world.close();
    world = undefined;
  });
}

// One start of the page on the describe's world, handed to `run` once the table shows exactly
// `rows` and its start-up work ended; a failure carries the start's report.
function withDeletionApp(rows, run) {
  const profile = mkdtempSync(join(world.root, "profile-"));
  return withLoadedApp({ ...world, pickedFolder: workDir }, profile, { env: coreEnv, secrets: [GITHUB_TOKEN, DELETION_TOKEN] }, rows, run);
}

// Confirms the open dialog's one repository, whose folder matched it, and waits for the report.
async function deleteMatchedRepository(page, dialog) {
  await dialog.getByRole("button", { name: "Delete from GitHub" }).click();
  await dialog.waitFor({ state: "hidden", ...WAIT });
  await eventually(
    () => shownMessage(page),
    { severity: "success", text: "Deleted 1 GitHub repository. Removed 1 matching local Git remote." },
    WAIT,
  );
}

const localKey = (folder) => JSON.stringify(["local", ROOT_ID, folder]);
const githubKey = (name) => JSON.stringify(["github", LOGIN.toLowerCase(), name]);
const checked = (page, name) => page.getByRole("checkbox", { name: `Select ${name}`, exact: true }).isChecked();

describe("deleting a repository from GitHub", () => {
  deletionWorld("vantorel-e2e-deletion-", { repositories: ["site", "other"], clones: ["site"], folders: ["notes"] });

  it("authorizes the deletion, deletes, and leaves the matched folder's new local row unselected", async () => {
    await withDeletionApp([localKey("site"), localKey("notes"), githubKey("other")], async ({ page, core }) => {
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
      await deleteMatchedRepository(page, dialog);

      // The folder stays as a local row, unselected; the other selection stays as it was.
      await eventually(() => page.getByRole("checkbox", { name: "Select site", exact: true }).count(), 1);
      await eventually(() => page.getByText("1 selected", { exact: true }).count(), 1);
      assert.equal(await checked(page, "site"), false, "the deleted repository's folder left the selection");
      assert.equal(await checked(page, "notes"), true);
      assert.equal(await checked(page, "other"), false);
      assert.deepEqual(await core.call("github_deletion_authorized"), true, "the authorization came from the device flow");
    });
  });
});

describe("a deletion batch that GitHub refuses in part until it is authorized again", () => {
  deletionWorld("vantorel-e2e-reauthorize-", {
    repositories: ["lib-a", "lib-b"],
    clones: ["lib-a", "lib-b"],
    folders: ["notes"],
    refusedDeletions: ["lib-b"],
    deletionAuthorized: true,
  });

  it("lets the deleted repository's row go, keeps the refused one selected, and tells why in one sentence", async () => {
    await withDeletionApp([localKey("lib-a"), localKey("lib-b"), localKey("notes")], async ({ page, core }) => {
      for (const name of ["lib-a", "lib-b"]) {
        const row = page.locator(`[data-project-row-key="${cssString(localKey(name))}"]`);
        await eventually(() => row.getByText("local + GitHub", { exact: true }).count(), 1);
      }
      for (const name of ["lib-a", "lib-b", "notes"]) await page.getByRole("checkbox", { name: `Select ${name}`, exact: true }).check();
      await eventually(() => page.getByText("3 selected", { exact: true }).count(), 1);

      await page.getByRole("button", { name: "Delete from GitHub…" }).click();
      let dialog = page.getByRole("dialog", { name: "Delete 2 repositories from GitHub?" });
      await dialog.getByText("GitHub deletion authorization is available.", { exact: false }).waitFor(WAIT);
      await dialog.getByRole("textbox").fill("delete 2");
      await dialog.getByRole("button", { name: "Delete from GitHub" }).click();

      // GitHub deleted lib-a and refused lib-b: the dialog stays on lib-b and asks for a new
      // authorization, in one sentence with one full stop after GitHub's own.
      const sentence =
        "GitHub repository deletion failed (403 Forbidden): Must have admin rights to Repository. Authorize repository deletion again to continue.";
      // The batch's report is the page's passing message (it hides after seconds), so it is read
      // first; the dialog's alert stays.
      await eventually(() => shownMessage(page), { severity: "error", text: `Deleted 1, failed 1 (lib-b: ${sentence})` });
      dialog = page.getByRole("dialog", { name: "Delete lib-b from GitHub?" });
      await dialog.waitFor(WAIT);
      await eventually(() => dialog.locator(".MuiAlert-standardWarning .MuiAlert-message").first().textContent(), sentence);
      // lib-a left the selection as after any batch; lib-b waits for the new authorization.
      await eventually(() => page.getByText("2 selected", { exact: true }).count(), 1);
      assert.equal(await core.call("github_deletion_authorized"), false, "the refused authorization was withdrawn");

      const authorize = dialog.getByRole("button", { name: "Authorize repository deletion" });
      await dialog.getByRole("textbox").fill("lib-b");
      await authorize.click();
      await dialog.getByText("GitHub deletion authorization is available.", { exact: false }).waitFor(WAIT);
      await deleteMatchedRepository(page, dialog);

      await eventually(() => page.getByText("1 selected", { exact: true }).count(), 1);
      assert.deepEqual(
        [await checked(page, "lib-a"), await checked(page, "lib-b"), await checked(page, "notes")],
        [false, false, true],
        "only the plain folder, which no deletion named, stays selected",
      );
      assert.equal(readFileSync(browserRecord, "utf8").trim().split("\n").length, 1, "the new authorization opened one address");
    });
  });
});
