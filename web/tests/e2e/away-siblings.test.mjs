// Case-only sibling folders of which one is away for a while (moved out of the root, in the Trash),
// in the built page against the real core: each folder shows and writes only its own notes and
// marks, and the one that comes back finds its own. Keys that an older page stored with the folder
// in lower case are read as that page meant them at the first load only. And a repository named
// like several siblings pairs with the same one on every load and rescan.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { busyLabel, eventually, menuEntries } from "../browser/support/browser.mjs";
import {
  it,
  WAIT,
  clearGithubToken,
  coreEnvironment,
  finishSetup,
  repositoryNode,
  startWorld,
  waitForRows,
  withLoadedApp,
} from "./app.mjs";
import { startCore } from "./coreBridge.mjs";
import { markEntries, saveNotes, saveStoredNotes, shownNotes, storedNotes, toggleMark } from "./notesAndMarks.mjs";

const LOGIN = "Vantorel-Away";
const GITHUB_TOKEN = "github_pat_11E2EAWAYSIBS000000000_e2eAwaySibsTokenThatTheFakeAccepts";
const PREFERENCES_KEY = "vantorel.preferences.v1";

let world;
let root;
let home;
let workDir;
let oldDir;
let awayDir;

before(async () => {
  world = await startWorld("vantorel-e2e-away-", {
    login: LOGIN,
    token: GITHUB_TOKEN,
    repositories: [repositoryNode(LOGIN, "SIB"), repositoryNode(LOGIN, "lib")],
  });
  ({ root, home } = world);
  workDir = join(home, "work");
  oldDir = join(home, "old");
  awayDir = join(root, "away");
  for (const folder of ["Gone", "gone", "Two", "two", "Sib", "sib", "Lib", "lib"]) mkdirSync(join(workDir, folder), { recursive: true });
  mkdirSync(join(oldDir, "Past"), { recursive: true });
  mkdirSync(awayDir);

  // An earlier run finished the setup with GitHub connected; a page before exact keys saved the
  // notes of the folder Past under its name in lower case.
  const core = startCore(process.env.VANTOREL_IPC, coreEnvironment(world));
  try {
    const settings = {
      schemaVersion: 2,
      defaultRootId: "work",
      roots: [
        { id: "work", label: "work", path: workDir },
        { id: "old", label: "old", path: oldDir },
      ],
    };
    assert.equal(await finishSetup(core, settings, GITHUB_TOKEN), LOGIN);
    await saveStoredNotes(core, { "local:old:past": "Past's old notes" });
  } finally {
    assert.equal(await core.close(), 0, core.stderr());
  }
});

after(async () => {
  if (!world) return;
  await clearGithubToken(world);
  await world.close();
});

// A row's key names its folder when it has one, so the repository rows SIB and lib are among these.
const local = (rootId, folder) => JSON.stringify(["local", rootId, folder]);
const rowsWith = (...extra) => [
  ...["Gone", "gone", "Two", "two", "Sib", "sib", "Lib", "lib"].map((folder) => local("work", folder)),
  local("old", "Past"),
  ...extra,
];
const ROWS = rowsWith();
const without = (...keys) => ROWS.filter((key) => !keys.includes(key));

const newProfile = (name) => mkdtempSync(join(root, `profile-${name}-`));
const withApp = (name, body, options = {}) =>
  withLoadedApp({ ...world, pickedFolder: workDir }, newProfile(name), { secrets: [GITHUB_TOKEN], ...options }, ROWS, body);

const mv = (from, to) => execFileSync("mv", ["-T", "--", from, to]);

/** The folder the row's "Move local folder to Trash..." entry names: the folder the row acts on. */
async function trashTarget(page, name) {
  await page.getByRole("button", { name: `More actions for ${name}`, exact: true }).press("Enter");
  await page.getByRole("menu").waitFor(WAIT);
  const entry = (await menuEntries(page)).find(([label]) => label === "Move local folder to Trash...");
  await page.keyboard.press("Escape");
  await eventually(() => page.getByRole("menu").count(), 0);
  return entry?.[1] ?? null;
}

describe("case-only siblings of which one is away", () => {
  it("reads a key an older page stored in lower case as that page meant it at the first load, and never again", async () => {
    // The older page's favourite mark for Past, also under the folder's name in lower case.
    const beforeLoad = ({ page }) =>
      page.context().addInitScript(
        ([key, value]) => {
          if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
        },
        [PREFERENCES_KEY, JSON.stringify({ [`${LOGIN.toLowerCase()}/local:old:past`]: { favorite: true, pinned: false } })],
      );
    await withApp("first-load", async ({ page, core }) => {
      assert.equal(await shownNotes(page, "Past"), "Past's old notes");
      assert.deepEqual(await markEntries(page, "Past"), ["Pin project", "Remove from favorites"]);
      // A lower-case sibling made later is a folder of its own: it inherits nothing, now or after a reload.
      mkdirSync(join(oldDir, "past"));
      await waitForRows(page, rowsWith(local("old", "past")));
      for (const reload of [false, true]) {
        if (reload) {
          await page.reload();
          await waitForRows(page, rowsWith(local("old", "past")));
          await eventually(() => busyLabel(page), null);
        }
        assert.equal(await shownNotes(page, "past"), "", `past's notes${reload ? " after a reload" : ""}`);
        assert.deepEqual(await markEntries(page, "past"), ["Pin project", "Add to favorites"]);
        assert.equal(await shownNotes(page, "Past"), "Past's old notes");
        assert.deepEqual(await markEntries(page, "Past"), ["Pin project", "Remove from favorites"]);
      }
      // The first load moved the notes to Past's own key.
      await eventually(async () => {
        const stored = await storedNotes(core);
        return [stored["local:old:Past"], Object.hasOwn(stored, "local:old:past")];
      }, ["Past's old notes", false]);
      rmSync(join(oldDir, "past"), { recursive: true });
      await waitForRows(page, ROWS);
    }, { beforeLoad });
  });

  it("keeps every folder's notes and marks while its case sibling is away, moved out or in the Trash", async () => {
    await withApp("away", async (app) => {
      const { page, core } = app;
      for (const folder of ["Gone", "gone", "Two", "two"]) await saveNotes(page, folder, `${folder} notes`);
      await toggleMark(page, "gone", "Add to favorites");
      await toggleMark(page, "gone", "Pin project");
      await toggleMark(page, "two", "Add to favorites");
      const saved = (await core.call("load_project_metadata")).projects;
      const lowerRecords = { gone: saved["local:work:gone"], two: saved["local:work:two"] };
      assert.deepEqual(
        [lowerRecords.gone?.notes, lowerRecords.two?.notes, saved["local:work:Gone"]?.notes, saved["local:work:Two"]?.notes],
        ["gone notes", "two notes", "Gone notes", "Two notes"],
      );
      const lowerKept = async () => {
        const projects = (await core.call("load_project_metadata")).projects;
        assert.deepEqual({ gone: projects["local:work:gone"], two: projects["local:work:two"] }, lowerRecords, "the lower-case folders' records");
      };
      const checkLowerBack = async () => {
        assert.equal(await shownNotes(page, "gone"), "gone notes");
        assert.equal(await shownNotes(page, "two"), "two notes");
        assert.deepEqual(await markEntries(page, "gone"), ["Unpin project", "Remove from favorites"]);
        assert.deepEqual(await markEntries(page, "two"), ["Pin project", "Remove from favorites"]);
      };

      // gone and two leave the root for a while.
      mv(join(workDir, "gone"), join(awayDir, "gone"));
      mv(join(workDir, "two"), join(awayDir, "two"));
      await waitForRows(page, without(local("work", "gone"), local("work", "two")));
      assert.equal(await shownNotes(page, "Two"), "Two notes");
      assert.deepEqual(await markEntries(page, "Two"), ["Pin project", "Add to favorites"]);
      assert.deepEqual(await markEntries(page, "Gone"), ["Pin project", "Add to favorites"]);
      await saveNotes(page, "Gone", "Gone notes, later");
      await saveNotes(page, "Two", "Two notes, later");
      await lowerKept();

      mv(join(awayDir, "gone"), join(workDir, "gone"));
      mv(join(awayDir, "two"), join(workDir, "two"));
      await waitForRows(page, ROWS);
      await checkLowerBack();
      assert.equal(await shownNotes(page, "Gone"), "Gone notes, later");
      await lowerKept();

      // The app's own Trash, then a restore from the Trash.
      await page.getByRole("button", { name: "More actions for gone", exact: true }).press("Enter");
      await page.getByRole("menuitem", { name: /^Move local folder to Trash/ }).click();
      const dialog = page.getByRole("dialog", { name: "Move gone to Trash?" });
      await dialog.getByRole("textbox", { name: "Confirmation text" }).fill("gone");
      await dialog.getByRole("button", { name: "Move to Trash" }).click();
      await waitForRows(page, without(local("work", "gone")));
      const trashed = join(home, "data", "Trash", "files", "gone");
      assert.ok(existsSync(trashed), "gone is in the Trash");
      await saveNotes(page, "Gone", "Gone notes, while gone is in the Trash");
      await lowerKept();
      mv(trashed, join(workDir, "gone"));
      rmSync(join(home, "data", "Trash", "info", "gone.trashinfo"));
      await waitForRows(page, ROWS);
      await checkLowerBack();

      // And after a reload of the page.
      await page.reload();
      await waitForRows(page, ROWS);
      await eventually(() => busyLabel(page), null);
      await checkLowerBack();
      assert.equal(await shownNotes(page, "Gone"), "Gone notes, while gone is in the Trash");
      assert.equal(await shownNotes(page, "Two"), "Two notes, later");
      await lowerKept();
    });
  });
});

describe("a repository named like case-only siblings", () => {
  it("pairs with the same folder on every load and rescan: the one named exactly like it, else the first in byte order", async () => {
    await withApp("pairing", async (app) => {
      const { page } = app;
      const pairs = async () => [await trashTarget(page, "SIB"), await trashTarget(page, "lib")];
      const expected = ["work/Sib", "work/lib"];
      assert.deepEqual(await pairs(), expected);

      // A new unrelated folder rescans the root; the pairs stay.
      mkdirSync(join(workDir, "unrelated"));
      await waitForRows(page, rowsWith(local("work", "unrelated")));
      assert.deepEqual(await pairs(), expected);

      await page.reload();
      await waitForRows(page, rowsWith(local("work", "unrelated")));
      await eventually(() => busyLabel(page), null);
      assert.deepEqual(await pairs(), expected);

      rmSync(join(workDir, "unrelated"), { recursive: true });
      await waitForRows(page, ROWS);
      assert.deepEqual(await pairs(), expected);
    });
  });
});
