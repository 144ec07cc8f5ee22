// Deleting a repository from GitHub through the page against the real core: an account connected
// by the browser sign-in, so that deletion needs its own authorization; the typed confirmation, that
// authorization by the device flow of the fake GitHub, the deletion, and the selection afterwards. The deleted repository's folder, matched to it before, turns into a
// local row under another key; it must not stay selected for the next bulk action. Then a batch in
// which GitHub refuses one repository's deletion until it is authorized again, and two batches in
// which that refusal withdraws the authorization before other deletions of the batch reach it.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { isDeepStrictEqual } from "node:util";
import { busyLabel, eventually, shownMessage } from "../browser/support/browser.mjs";
import {
  it,
  WAIT,
  clearGithubToken,
  coreEnvironment,
  cssString,
  finishOnboarding,
  git,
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

// Waits until each folder of `matched` shows matched to its repository, then selects those rows
// and the rows `others`.
async function selectRows(page, matched, others = []) {
  for (const name of matched) {
    const row = page.locator(`[data-project-row-key="${cssString(localKey(name))}"]`);
    await eventually(() => row.getByText("local + GitHub", { exact: true }).count(), 1);
  }
  const names = [...matched, ...others];
  for (const name of names) await page.getByRole("checkbox", { name: `Select ${name}`, exact: true }).check();
  await eventually(() => page.getByText(`${names.length} selected`, { exact: true }).count(), 1);
}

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
      await selectRows(page, ["lib-a", "lib-b"], ["notes"]);

      await page.getByRole("button", { name: "Delete from GitHub…" }).click();
      let dialog = page.getByRole("dialog", { name: "Delete 2 repositories from GitHub?" });
      await dialog.getByText("GitHub deletion authorization is available.", { exact: false }).waitFor(WAIT);
      await dialog.getByRole("textbox").fill("delete 2");
      // GitHub refuses lib-b only once it deleted lib-a: a refusal withdraws the authorization, so
      // had lib-a's inspection of its folder taken longer than lib-b's whole request, lib-a would
      // find none and wait for the new one too.
      await world.fakeGithub.control(`hold DELETE ${repositoryPath("lib-b")}`);
      try {
        await dialog.getByRole("button", { name: "Delete from GitHub" }).click();
        await eventually(() => deletionAnswers()["lib-a"] ?? [], [204]);
      } finally {
        await world.fakeGithub.control("release");
      }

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

// Types the confirmation and grants the deletion authorization by the fake's device flow.
async function authorizeInDialog(dialog, phrase) {
  await dialog.getByRole("textbox").fill(phrase);
  await dialog.getByRole("button", { name: "Authorize repository deletion" }).click();
  await dialog.getByText("GitHub deletion authorization is available.", { exact: false }).waitFor(WAIT);
}

const chipsOf = (dialog) => dialog.locator("[data-confirmation-targets] .MuiChip-label").allTextContents();
const sorted = (names) => [...names].sort();
const remotesOf = (name) => execFileSync("git", ["remote"], { cwd: join(workDir, name), encoding: "utf8" }).trim();
const repositoryPath = (name) => `/repos/${LOGIN}/${name}`;

// The statuses GitHub answered each repository's DELETE requests with, in order.
function deletionAnswers() {
  const answers = {};
  for (const request of world.githubRequests()) {
    if (request.method === "DELETE") (answers[request.path.slice(repositoryPath("").length)] ??= []).push(request.status);
  }
  return answers;
}

// Polls until `read` gives one of `choices`, and answers which.
async function oneOf(read, choices) {
  let last;
  await eventually(async () => {
    last = await read();
    return choices.some((choice) => isDeepStrictEqual(choice, last));
  }, true);
  return last;
}

const REFUSED = "GitHub repository deletion failed (403 Forbidden): Must have admin rights to Repository. Authorize repository deletion again to continue.";
const NOT_AUTHORIZED = "Repository deletion requires a separate GitHub authorization. Approve deletion access and try again.";

// A Git configuration file of a repository on a medium as slow as the test makes it: while it is
// a named pipe, every Git run that reads the repository's configuration waits at it.
function slowConfiguration(path) {
  writeFileSync(path, "");
  return {
    path,
    hold() {
      rmSync(path);
      execFileSync("mkfifo", [path]);
    },
    // A writer lets the waiting readers open the pipe, and its close gives them its end; a plain
    // file takes the pipe's place first, so every later reader goes on at once.
    release() {
      const writer = openSync(path, "r+");
      try {
        writeFileSync(`${path}.plain`, "");
        renameSync(`${path}.plain`, path);
      } finally {
        closeSync(writer);
      }
    },
  };
}

describe("a deletion batch whose refusal withdraws the authorization before another deletion reaches it", () => {
  deletionWorld("vantorel-e2e-withdrawn-", { repositories: ["lib-a", "lib-b", "notes"], clones: ["lib-a", "lib-b"], folders: [], refusedDeletions: ["lib-b"] });
  let slow;
  before(() => {
    // lib-a's repository reads a configuration file outside the workspace, slow when the test says.
    slow = slowConfiguration(join(world.root, "lib-a.gitconfig"));
    git(world.home, join(workDir, "lib-a"), "config", "include.path", slow.path);
  });

  it("keeps the deletion that found the authorization withdrawn for the new one and deletes every repository once", async () => {
    await withDeletionApp([localKey("lib-a"), localKey("lib-b"), githubKey("notes")], async ({ page, core }) => {
      await selectRows(page, ["lib-a", "lib-b"], ["notes"]);
      await page.getByRole("button", { name: "Delete from GitHub…" }).click();
      let dialog = page.getByRole("dialog", { name: "Delete 3 repositories from GitHub?" });
      await authorizeInDialog(dialog, "delete 3");
      await eventually(() => busyLabel(page), null);

      // lib-a's remote inspection waits at its configuration; GitHub answers lib-b once notes was
      // sent, and lib-a goes on only after lib-b's refusal withdrew the authorization.
      slow.hold();
      try {
        await world.fakeGithub.control(`hold DELETE ${repositoryPath("lib-b")}`);
        await dialog.getByRole("button", { name: "Delete from GitHub" }).click();
        await eventually(() => deletionAnswers().notes ?? [], [204]);
        await world.fakeGithub.control("release");
        await eventually(() => core.call("github_deletion_authorized"), false);
      } finally {
        await world.fakeGithub.control("release");
        slow.release();
      }

      // Both wait for the new authorization; the report names the first of them the page heard of.
      const report = await oneOf(() => shownMessage(page), [
        { severity: "error", text: `Deleted 1, failed 2 (lib-b: ${REFUSED})` },
        { severity: "error", text: `Deleted 1, failed 2 (lib-a: ${NOT_AUTHORIZED})` },
      ]);
      dialog = page.getByRole("dialog", { name: "Delete 2 repositories from GitHub?" });
      await dialog.waitFor(WAIT);
      assert.deepEqual(sorted(await chipsOf(dialog)), ["lib-a", "lib-b"]);
      await eventually(
        () => dialog.locator(".MuiAlert-standardWarning .MuiAlert-message").first().textContent(),
        report.text.includes("(lib-b: ") ? REFUSED : NOT_AUTHORIZED,
      );
      // notes left the table with its repository; lib-a and lib-b stay selected for the retry.
      await eventually(() => page.getByText("2 selected", { exact: true }).count(), 1);
      assert.deepEqual(remotesOf("lib-a"), "origin", "nothing was deleted for lib-a yet");

      await authorizeInDialog(dialog, "delete 2");
      await dialog.getByRole("button", { name: "Delete from GitHub" }).click();
      await dialog.waitFor({ state: "hidden", ...WAIT });
      await eventually(() => shownMessage(page), { severity: "success", text: "Deleted 2 GitHub repositories. Removed 2 matching local Git remotes." });
      assert.deepEqual(deletionAnswers(), { "lib-a": [204], "lib-b": [403, 204], notes: [204] }, "each repository was deleted once");
      assert.deepEqual([remotesOf("lib-a"), remotesOf("lib-b")], ["", ""]);
      await eventually(async () => [await checked(page, "lib-a"), await checked(page, "lib-b")], [false, false]);
      assert.equal(readFileSync(browserRecord, "utf8").trim().split("\n").length, 2, "two authorizations, one address each");
    });
  });
});

describe("a batch of seven whose first refusal withdraws the authorization before the last two start", () => {
  const names = ["r1", "r2", "r3", "r4", "r5", "r6", "r7"];
  deletionWorld("vantorel-e2e-seven-", { repositories: names, clones: names, folders: [], refusedDeletions: ["r1"] });

  it("asks again for the refused deletion and the two that found no authorization, and deletes all seven once", async () => {
    await withDeletionApp(names.map(localKey), async ({ page, core }) => {
      await selectRows(page, names);
      await page.getByRole("button", { name: "Delete from GitHub…" }).click();
      let dialog = page.getByRole("dialog", { name: "Delete 7 repositories from GitHub?" });
      await dialog.waitFor(WAIT);
      // The deletions start in the order of the names, five at a time.
      const order = await chipsOf(dialog);
      assert.ok(order.slice(0, 5).includes("r1"), `r1 starts among the first five: ${order}`);
      const late = order.slice(5);
      await authorizeInDialog(dialog, "delete 7");
      await eventually(() => busyLabel(page), null);

      // GitHub holds the first five until all five were sent, then answers r1 alone: the others
      // of the five are past their credential, and the last two start only once r1's refusal
      // withdrew the authorization, however slowly each deletion reaches GitHub.
      try {
        for (const name of order.slice(0, 5)) await world.fakeGithub.control(`hold DELETE ${repositoryPath(name)}`);
        await dialog.getByRole("button", { name: "Delete from GitHub" }).click();
        await world.fakeGithub.control("held 5");
        await world.fakeGithub.control(`release DELETE ${repositoryPath("r1")}`);
        await eventually(() => deletionAnswers().r1 ?? [], [403]);
        await eventually(() => core.call("github_deletion_authorized"), false);
      } finally {
        await world.fakeGithub.control("release");
      }

      await eventually(() => shownMessage(page), { severity: "error", text: `Deleted 4, failed 3 (r1: ${REFUSED})` });
      dialog = page.getByRole("dialog", { name: "Delete 3 repositories from GitHub?" });
      await dialog.waitFor(WAIT);
      assert.deepEqual(sorted(await chipsOf(dialog)), sorted(["r1", ...late]));
      await eventually(() => dialog.locator(".MuiAlert-standardWarning .MuiAlert-message").first().textContent(), REFUSED);
      await eventually(() => page.getByText("3 selected", { exact: true }).count(), 1);

      await authorizeInDialog(dialog, "delete 3");
      await dialog.getByRole("button", { name: "Delete from GitHub" }).click();
      await dialog.waitFor({ state: "hidden", ...WAIT });
      await eventually(() => shownMessage(page), { severity: "success", text: "Deleted 3 GitHub repositories. Removed 3 matching local Git remotes." });
      assert.deepEqual(
        deletionAnswers(),
        Object.fromEntries(names.map((name) => [name, name === "r1" ? [403, 204] : [204]])),
        "each repository was deleted once",
      );
      assert.deepEqual(names.map(remotesOf), names.map(() => ""));
    });
  });
});
