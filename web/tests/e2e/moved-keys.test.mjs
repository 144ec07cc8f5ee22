// Keys an older page stored, in the built page against the real core, over starts with profiles
// of their own (a cleared storage, a new profile on the same data folder): the data folder keeps
// which roots had their keys settled, beside the roots, so a folder that is away keeps its notes
// at any later start and a start that moves no record writes nothing to the store; and a key
// without root, once its folder has it, reads for no folder made later.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { busyLabel, eventually } from "../browser/support/browser.mjs";
import { it, clearGithubToken, coreEnvironment, finishSetup, startWorld, waitForRows, withLoadedApp } from "./app.mjs";
import { startCore } from "./coreBridge.mjs";
import { markEntries, saveNotes, saveStoredNotes, shownNotes, storedNotes, toggleMark } from "./notesAndMarks.mjs";

const LOGIN = "Vantorel-Moved";
const GITHUB_TOKEN = "github_pat_11E2EMOVEDKEYS0000000000_e2eMovedKeysTokenThatTheFakeAccepts";
const PREFERENCES_KEY = "vantorel.preferences.v1";

let world;
let root;
let home;
const dirs = {};

const local = (rootId, folder) => JSON.stringify(["local", rootId, folder]);
const ROWS = [local("w", "Two"), local("w", "two"), local("w", "other"), local("k", "Solo"), local("m", "else")];
const without = (...keys) => ROWS.filter((key) => !keys.includes(key));
const mv = (from, to) => execFileSync("mv", ["-T", "--", from, to]);

before(async () => {
  world = await startWorld("vantorel-e2e-moved-", { login: LOGIN, token: GITHUB_TOKEN, repositories: [] });
  ({ root, home } = world);
  for (const rootId of ["w", "k", "m"]) dirs[rootId] = join(home, rootId);
  for (const folder of ["Two", "two", "other"]) mkdirSync(join(dirs.w, folder), { recursive: true });
  mkdirSync(join(dirs.k, "Solo"), { recursive: true });
  mkdirSync(join(dirs.m, "else"), { recursive: true });
  mkdirSync(join(root, "away"));

  // What an earlier run left: two's own notes under its exact key, and Solo's notes from a page
  // older than roots, under the folder's name in lower case without root.
  const core = startCore(process.env.VANTOREL_IPC, coreEnvironment(world));
  try {
    const settings = {
      schemaVersion: 2,
      defaultRootId: "w",
      roots: ["w", "k", "m"].map((id) => ({ id, label: id, path: dirs[id] })),
    };
    assert.equal(await finishSetup(core, settings, GITHUB_TOKEN), LOGIN);
    await saveStoredNotes(core, { "local:w:two": "two's own notes", "local:solo": "Solo's old notes" });
  } finally {
    assert.equal(await core.close(), 0, core.stderr());
  }
});

after(async () => {
  if (!world) return;
  await clearGithubToken(world);
  await world.close();
});

/** One start in a profile of its own, as after a cleared storage or on another machine. */
const withNewProfile = (name, rows, body, options = {}) =>
  withLoadedApp(world, mkdtempSync(join(root, `profile-${name}-`)), { secrets: [GITHUB_TOKEN], ...options }, rows, body);

const reloaded = async (page, rows) => {
  await page.reload();
  await waitForRows(page, rows);
  await eventually(() => busyLabel(page), null);
};

describe("keys of older pages over starts in new profiles", () => {
  it("gives a key without root to its folder once: a solo made later, beside it or in another root, reads nothing of it", async () => {
    const beforeLoad = ({ page }) =>
      page.context().addInitScript(
        ([key, value]) => {
          if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
        },
        [PREFERENCES_KEY, JSON.stringify({ [`${LOGIN.toLowerCase()}/local:solo`]: { favorite: true, pinned: false } })],
      );
    await withNewProfile(
      "rootless",
      ROWS,
      async ({ page, core }) => {
        assert.equal(await shownNotes(page, "Solo"), "Solo's old notes");
        assert.deepEqual(await markEntries(page, "Solo"), ["Pin project", "Remove from favorites"]);
        await saveNotes(page, "Solo", "Solo's new notes");
        await toggleMark(page, "Solo", "Remove from favorites");
        for (const rootId of ["k", "m"]) {
          mkdirSync(join(dirs[rootId], "solo"));
          const rows = [...ROWS, local(rootId, "solo")];
          await waitForRows(page, rows);
          for (const reload of [false, true]) {
            if (reload) await reloaded(page, rows);
            const when = `a solo in ${rootId}${reload ? " after a reload" : ""}`;
            assert.equal(await shownNotes(page, "solo"), "", when);
            assert.deepEqual(await markEntries(page, "solo"), ["Pin project", "Add to favorites"], when);
            assert.equal(await shownNotes(page, "Solo"), "Solo's new notes", when);
            assert.deepEqual(await markEntries(page, "Solo"), ["Pin project", "Add to favorites"], when);
          }
          rmSync(join(dirs[rootId], "solo"), { recursive: true });
          await waitForRows(page, ROWS);
        }
        const stored = await storedNotes(core);
        assert.equal(stored["local:k:Solo"], "Solo's new notes");
        assert.ok(!Object.hasOwn(stored, "local:solo"), "the key without root is gone once Solo has it");
      },
      { beforeLoad },
    );
  });

  it("leaves two its notes when a start in a new profile finds only Two", async () => {
    await withNewProfile("both", ROWS, async ({ page }) => {
      assert.equal(await shownNotes(page, "two"), "two's own notes");
      assert.equal(await shownNotes(page, "Two"), "");
    });

    // two leaves the root; the next start has a new profile, as after the webview storage was removed.
    mv(join(dirs.w, "two"), join(root, "away", "two"));
    await withNewProfile("two-away", without(local("w", "two")), async ({ page, core }) => {
      assert.equal(await shownNotes(page, "Two"), "");
      const stored = await storedNotes(core);
      assert.equal(stored["local:w:two"], "two's own notes");
      assert.ok(!Object.hasOwn(stored, "local:w:Two"), "Two was given no record");
    });
    // metadata.json holds no mark: the roots are settled in the data folder, beside the roots.
    const data = join(home, "data", "com.tessary.vantorel");
    const document = JSON.parse(readFileSync(join(data, "metadata.json"), "utf8"));
    assert.deepEqual(
      [document.projects["local:w:two"]?.notes, Object.hasOwn(document.projects, "local:w:Two"), Object.keys(document.projects).filter((key) => !key.startsWith("local:"))],
      ["two's own notes", false, []],
    );
    assert.deepEqual(JSON.parse(readFileSync(join(data, "workspace-moved-keys.json"), "utf8")), { schemaVersion: 1, roots: ["w", "k", "m"] });

    mv(join(root, "away", "two"), join(dirs.w, "two"));
    await withNewProfile("two-back", ROWS, async ({ page }) => {
      assert.equal(await shownNotes(page, "two"), "two's own notes");
      assert.equal(await shownNotes(page, "Two"), "");
    });
  });
});
