// Machines that share one synced metadata folder (OneDrive), each with a data folder and a
// workspace root of its own, in the built page against the real core. A start in which nobody
// does anything writes nothing there, so two machines whose sync lags never leave versions that
// block editing, a folder a machine may only read shows no error, and a store holding as many
// records as it may stays editable.

import assert from "node:assert/strict";
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { it, clearGithubToken, coreEnvironment, executable, finishSetup, startWorld, withLoadedApp } from "./app.mjs";
import { startCore } from "./coreBridge.mjs";
import { saveNotes, saveStoredNotes, shownNotes, storedNotes } from "./notesAndMarks.mjs";

const LOGIN = "Vantorel-Synced";
const GITHUB_TOKEN = "github_pat_11E2ESYNCEDMACHINES00000_e2eSyncedMachinesTokenThatTheFakeAccepts";
const MAX_RECORDS = 10_000;

let world;
let root;
let machines = 0;

const local = (rootId, folder) => JSON.stringify(["local", rootId, folder]);
const asRoot = process.getuid?.() === 0;

before(async () => {
  world = await startWorld("vantorel-e2e-synced-", { login: LOGIN, token: GITHUB_TOKEN, repositories: [] });
  ({ root } = world);
});

after(async () => {
  if (!world) return;
  await clearGithubToken(world);
  await world.close();
});

/**
 * A machine: a data folder, its own root `rootId` holding `folders`, a page profile, and with
 * `synced` its own copy of the OneDrive folder (without, the metadata stays in the data folder).
 */
async function makeMachine(rootId, folders, { synced = true } = {}) {
  const base = join(root, `machine-${++machines}`);
  const work = join(base, "work");
  for (const folder of folders) mkdirSync(join(work, folder), { recursive: true });
  const oneDrive = join(base, "OneDrive");
  mkdirSync(oneDrive, { recursive: true });
  const data = join(base, "data");
  const env = { XDG_DATA_HOME: data, ...(synced ? { OneDrive: oneDrive } : {}) };
  const core = startCore(process.env.VANTOREL_IPC, coreEnvironment(world, env));
  try {
    const settings = { schemaVersion: 2, defaultRootId: rootId, roots: [{ id: rootId, label: rootId, path: work }] };
    assert.equal(await finishSetup(core, settings, GITHUB_TOKEN), LOGIN);
  } finally {
    assert.equal(await core.close(), 0, core.stderr());
  }
  return {
    env,
    folder: synced ? join(oneDrive, "Vantorel") : join(data, "com.tessary.vantorel"),
    rows: folders.map((folder) => local(rootId, folder)),
    profile: mkdtempSync(join(base, "profile-")),
    /** Options of a start whose core may only read the metadata folder. */
    readingOnly: () => readOnlyCore(join(oneDrive, "Vantorel")),
  };
}

/** Writes records with these notes through a core of `machine`, as its earlier starts saved them. */
async function seed(machine, notesByKey) {
  const core = startCore(process.env.VANTOREL_IPC, coreEnvironment(world, machine.env));
  try {
    await saveStoredNotes(core, notesByKey);
  } finally {
    assert.equal(await core.close(), 0, core.stderr());
  }
}

/**
 * The core of a start that may read `folder` but not write it: as root (whom no mode bit stops),
 * in a mount namespace of its own where the folder is a read-only mount; otherwise by the mode.
 */
function readOnlyCore(folder) {
  if (!asRoot) {
    for (const entry of [folder, join(folder, "revisions")]) chmodSync(entry, 0o555);
    return { restore: () => [folder, join(folder, "revisions")].forEach((entry) => chmodSync(entry, 0o755)), options: {} };
  }
  const wrapper = join(root, "read-only-core");
  if (!existsSync(wrapper)) {
    executable(
      wrapper,
      `#!/bin/sh\nexec unshare --mount --propagation private sh -c 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"' "$@"\n`,
    );
  }
  return { restore: () => {}, options: { program: wrapper, args: [folder, process.env.VANTOREL_IPC] } };
}

const revisions = (machine) => readdirSync(join(machine.folder, "revisions")).filter((name) => name.endsWith(".json")).sort();

/**
 * What a sync client does once the machines are online again: every revision file reaches every
 * machine, and metadata.json written on one machine since the last sync replaces the others'.
 */
function sync(machines, lastSynced) {
  for (const from of machines) {
    for (const to of machines) if (to !== from) cpSync(join(from.folder, "revisions"), join(to.folder, "revisions"), { recursive: true, force: false });
  }
  const written = machines.filter((machine) => readFileSync(join(machine.folder, "metadata.json"), "utf8") !== lastSynced);
  assert.ok(written.length <= 1, "metadata.json was written on more than one machine");
  for (const from of written) {
    for (const to of machines) if (to !== from) writeFileSync(join(to.folder, "metadata.json"), readFileSync(join(from.folder, "metadata.json")));
  }
}

/** Keeps every text the page's message bar shows, with its kind, in `window.__messages`. */
const recordMessages = ({ page }) =>
  page.context().addInitScript(() => {
    window.__messages = [];
    new MutationObserver(() => {
      for (const alert of document.querySelectorAll(".MuiSnackbar-root .MuiAlert-root")) {
        const shown = { severity: /FilledError/.test(alert.className) ? "error" : /FilledWarning/.test(alert.className) ? "warning" : "other", text: alert.querySelector(".MuiAlert-message")?.textContent ?? "" };
        if (!window.__messages.some((seen) => seen.text === shown.text)) window.__messages.push(shown);
      }
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });

// This machine has no terminal or TODO editor for the page to find, which it says at every start.
const NO_TOOLS = "No supported terminal was detected on Linux.";

/** The warnings and errors the page showed, but the one about missing tools. */
const complaints = (page) =>
  page.evaluate(() => window.__messages).then((messages) => messages.filter(({ severity, text }) => severity !== "other" && !text.startsWith(NO_TOOLS)));

/**
 * One start of `machine`: `body` runs once its rows show. The page asks to save only what `body`
 * saves (`saves` of them) and shows no warning or error.
 */
const start = (machine, body, { saves = 0, ...options } = {}) =>
  withLoadedApp(world, machine.profile, { env: machine.env, secrets: [GITHUB_TOKEN], beforeLoad: recordMessages, ...options }, machine.rows, async (app) => {
    assert.deepEqual((await app.calls()).filter((cmd) => cmd === "save_project_metadata"), [], "the start saved by itself");
    await body?.(app);
    assert.equal((await app.calls()).filter((cmd) => cmd === "save_project_metadata").length, saves);
    assert.deepEqual(await complaints(app.page), []);
  });

/** The metadata storage as the start's core reports it: editable, no warning. */
async function assertEditable({ core }) {
  const status = await core.call("project_metadata_storage_status");
  assert.deepEqual([status.provider, status.readOnly, status.warning], ["onedrive", false, null]);
}

describe("machines on one synced metadata folder", () => {
  for (const { name, edit, readOnly } of [
    { name: "two machines that start while their sync lags, nobody editing, leave no conflict" },
    { name: "an edit saved on one machine while the other starts survives the sync, with editing open on both", edit: true },
    { name: "a machine that may only read the folder starts without an error and reads its notes", edit: true, readOnly: true },
  ]) {
    it(name, async () => {
      const a = await makeMachine("wA", ["Two", "two"]);
      await seed(a, {
        "local:wA:two": "two's notes",
        "local:wA:Two": "Two's notes",
        "local:vB:Two": "B's Two notes",
        "github:octo/unrelated": "elsewhere",
      });
      const b = await makeMachine("vB", ["Two"]);
      // The folder reached B once; from now on B is offline.
      cpSync(a.folder, b.folder, { recursive: true });
      const seeded = readFileSync(join(a.folder, "metadata.json"), "utf8");
      const [aBefore, bBefore] = [revisions(a), revisions(b)];

      await start(
        a,
        async (app) => {
          if (edit) await saveNotes(app.page, "two", "two's new notes");
        },
        { saves: edit ? 1 : 0 },
      );
      const bCore = readOnly ? b.readingOnly() : { restore: () => {}, options: {} };
      try {
        await start(b, async ({ page }) => assert.equal(await shownNotes(page, "Two"), "B's Two notes"), bCore.options);
      } finally {
        bCore.restore();
      }
      assert.equal(revisions(a).length, aBefore.length + (edit ? 1 : 0), "A wrote a revision only for the edit");
      assert.deepEqual(revisions(b), bBefore, "B's start wrote no revision");

      sync([a, b], seeded);
      for (const machine of [a, b]) assert.deepEqual(revisions(machine), revisions(a));
      await start(a, async (app) => {
        await assertEditable(app);
        assert.equal(await shownNotes(app.page, "two"), edit ? "two's new notes" : "two's notes");
        assert.equal(await shownNotes(app.page, "Two"), "Two's notes");
      });
      await start(
        b,
        async (app) => {
          await assertEditable(app);
          await saveNotes(app.page, "Two", "B's newer notes");
          assert.equal((await storedNotes(app.core))["local:wA:two"], edit ? "two's new notes" : "two's notes");
        },
        { saves: 1 },
      );
    });
  }
});

describe("a store holding as many records as it may", () => {
  it("starts without an error and saves an edit of an existing record", async () => {
    const machine = await makeMachine("w", ["Two", "two"], { synced: false });
    const notes = { "local:w:Two": "Two's notes", "local:w:two": "two's notes" };
    for (let n = Object.keys(notes).length; n < MAX_RECORDS; n += 1) notes[`github:octo/repository-${n}`] = `repository ${n}`;
    await seed(machine, notes);
    await start(
      machine,
      async ({ page, core }) => {
        await saveNotes(page, "two", "two's new notes");
        const stored = await storedNotes(core);
        assert.equal(Object.keys(stored).length, MAX_RECORDS);
        assert.deepEqual([stored["local:w:two"], stored["local:w:Two"]], ["two's new notes", "Two's notes"]);
      },
      { saves: 1 },
    );
  });
});
