// Two folders of one workspace root whose names differ only in letter case, Sib and sib, in the
// built page against the real core. On Linux they are two projects: Quick Launch, the command
// palette and "Open folder" of each reach its own folder, each row shows its own protection, and
// notes saved on both stay each folder's own across a reload.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { busyLabel, eventually, menuEntries, shownMessage } from "../browser/support/browser.mjs";
import {
  it,
  WAIT,
  clearGithubToken,
  coreEnvironment,
  finishSetup,
  recorder,
  recordingDesktop,
  repositoryNode,
  startWorld,
  cssString,
  executable,
  waitForRows,
  withLoadedApp,
} from "./app.mjs";
import { startCore } from "./coreBridge.mjs";

const LOGIN = "Vantorel-Siblings";
const GITHUB_TOKEN = "github_pat_11E2ESIBLINGS000000000_e2eSiblingsTokenThatTheFakeAccepts";
const ROOT_ID = "work";
const ROOT_LABEL = "work";

// Each sibling's commands, and the file each one makes in the folder it runs in.
const COMMANDS = {
  Sib: { upper: "upper.txt" },
  sib: { lower: "lower.txt", second: "second.txt" },
};
const MADE = Object.values(COMMANDS).flatMap((commands) => Object.values(commands));
const NAMES = Object.values(COMMANDS).flatMap((commands) => Object.keys(commands));

let world;
let root;
let home;
let workDir;
let coreEnv;
let folderRecord;

function makeWorkspace() {
  for (const [folder, commands] of Object.entries(COMMANDS)) {
    mkdirSync(join(workDir, folder), { recursive: true });
    const lines = Object.entries(commands).map(([name, file]) => `  - {name: ${name}, argv: [touch, ${file}]}`);
    writeFileSync(join(workDir, folder, ".vantorel.yaml"), `schemaVersion: 3\ncommands:\n${lines.join("\n")}\n`);
  }
}

// The recording browser's desktop, with a recording file manager for folders as well, so that
// "Open folder" reaches no real program.
function makeDesktop() {
  const desktop = recordingDesktop(root, home);
  folderRecord = join(root, "folder-argv.txt");
  const files = join(root, "fake-files");
  executable(files, recorder(folderRecord));
  writeFileSync(
    join(home, "data", "applications", "fake-files.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake Files\nExec=${files} %u\nMimeType=inode/directory;\n`,
  );
  const mimeapps = join(desktop.env.XDG_CONFIG_HOME, "mimeapps.list");
  writeFileSync(mimeapps, `${readFileSync(mimeapps, "utf8")}inode/directory=fake-files.desktop\n`);
  coreEnv = desktop.env;
}

before(async () => {
  world = await startWorld("vantorel-e2e-siblings-", {
    login: LOGIN,
    token: GITHUB_TOKEN,
    repositories: [repositoryNode(LOGIN, "elsewhere")],
  });
  ({ root, home } = world);
  workDir = join(home, "work");
  makeWorkspace();
  makeDesktop();

  // An earlier run finished the setup with GitHub connected and protected sib alone.
  const core = startCore(process.env.VANTOREL_IPC, coreEnvironment(world, coreEnv));
  try {
    const settings = { schemaVersion: 2, defaultRootId: ROOT_ID, roots: [{ id: ROOT_ID, label: ROOT_LABEL, path: workDir }] };
    assert.equal(await finishSetup(core, settings, GITHUB_TOKEN), LOGIN);
    await core.call("set_project_protection", {
      request: { local: { rootId: ROOT_ID, folder: "sib" }, github: null, isProtected: true, reason: "lower only" },
    });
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
const ROWS = [localKey("Sib"), localKey("sib"), JSON.stringify(["github", LOGIN.toLowerCase(), "elsewhere"])];

const withApp = (name, body) =>
  withLoadedApp({ ...world, pickedFolder: workDir }, mkdtempSync(join(root, `profile-${name}-`)), { env: coreEnv, secrets: [GITHUB_TOKEN] }, ROWS, body);

const argsOf = async (app, cmd) => (await app.callRecords()).filter((call) => call.cmd === cmd).map((call) => call.args.request);
const madeFiles = () => Object.keys(COMMANDS).flatMap((folder) => MADE.filter((file) => existsSync(join(workDir, folder, file))).map((file) => `${folder}/${file}`));

/** Waits for the command's message, then answers the files the commands made (and removes them). */
async function finished(page, command) {
  await eventually(() => shownMessage(page), { severity: "success", text: `Project command “${command}” finished (exit 0).` });
  const made = madeFiles();
  for (const path of made) rmSync(join(workDir, path));
  return made;
}

async function openQuickLaunch(page, folder) {
  await page.getByRole("button", { name: `Open Quick Launch for ${folder}`, exact: true }).click();
  const panel = page.getByRole("dialog", { name: `Quick Launch for ${folder}`, exact: true });
  await panel.waitFor(WAIT);
  return panel;
}

// How the palette shows a command's program and arguments.
const argvText = (file) => JSON.stringify(["touch", file]);

const paletteOptions = (page) =>
  page.locator('[role="listbox"] [role="option"]').evaluateAll((options) => options.map((option) => option.getAttribute("aria-label")));

describe("case-only sibling folders against the real core", () => {
  it("runs each row's own commands in its own folder from Quick Launch and the palette, and opens its own folder", async () => {
    await withApp("commands", async (app) => {
      const { page } = app;
      for (const [folder, command] of [["Sib", "upper"], ["sib", "lower"]]) {
        const panel = await openQuickLaunch(page, folder);
        for (const name of NAMES) {
          const count = await panel.getByRole("button", { name, exact: true }).count();
          assert.equal(count, Object.hasOwn(COMMANDS[folder], name) ? 1 : 0, `${folder} offers ${name} only if it declares it`);
        }
        await panel.getByRole("button", { name: command, exact: true }).click();
        assert.deepEqual(await finished(page, command), [`${folder}/${COMMANDS[folder][command]}`]);
      }

      for (const folder of ["Sib", "sib"]) {
        const panel = await openQuickLaunch(page, folder);
        await panel.getByRole("button", { name: "Open folder", exact: true }).click();
        await panel.waitFor({ state: "hidden", ...WAIT });
      }
      await eventually(() => argsOf(app, "open_local_folder"), [{ rootId: ROOT_ID, folder: "Sib" }, { rootId: ROOT_ID, folder: "sib" }]);
      // Without a file manager on the bus the core opens the root: one for each request.
      await eventually(() => (existsSync(folderRecord) ? readFileSync(folderRecord, "utf8").split("\n").filter(Boolean).length : 0), 2);

      const palette = page.getByRole("dialog", { name: "Command Palette" });
      for (const [folder, command] of [["Sib", "upper"], ["sib", "second"]]) {
        await eventually(() => page.locator(".MuiModal-root").count(), 0);
        await page.keyboard.press("Control+k");
        await palette.waitFor(WAIT);
        await page.keyboard.type("sib");
        await eventually(
          async () => (await paletteOptions(page)).sort(),
          [`Sib. Local · no Git · ${ROOT_LABEL}/Sib`, `sib. Local · no Git · ${ROOT_LABEL}/sib`],
          WAIT,
        );
        await page.locator(`[role="option"][aria-label="${folder}. Local · no Git · ${ROOT_LABEL}/${folder}"]`).click();
        await page.getByRole("dialog", { name: folder, exact: true }).waitFor(WAIT);
        const commands = (await paletteOptions(page)).filter((label) => NAMES.some((name) => label.startsWith(`${name}. `)));
        assert.deepEqual(
          commands,
          Object.entries(COMMANDS[folder]).map(([name, file]) => `${name}. ${argvText(file)}`),
          `the palette offers ${folder}'s own commands`,
        );
        await page.locator(`[role="option"][aria-label="${cssString(`${command}. ${argvText(COMMANDS[folder][command])}`)}"]`).click();
        assert.deepEqual(await finished(page, command), [`${folder}/${COMMANDS[folder][command]}`]);
      }

      const runs = (await argsOf(app, "run_project_command")).map((request) => [request.folder, request.commandIndex]);
      assert.deepEqual(runs, [["Sib", 0], ["sib", 0], ["Sib", 0], ["sib", 1]]);
    });
  });

  it("shows each row's own protection", async () => {
    await withApp("protection", async (app) => {
      const { page } = app;
      const trashEntries = {};
      for (const folder of ["Sib", "sib"]) {
        await page.getByRole("button", { name: `More actions for ${folder}`, exact: true }).click();
        trashEntries[folder] = (await menuEntries(page)).find(([label]) => label === "Move local folder to Trash...");
        await page.keyboard.press("Escape");
        await eventually(() => page.getByRole("menu").count(), 0);
      }
      assert.deepEqual(trashEntries, {
        Sib: ["Move local folder to Trash...", `${ROOT_LABEL}/Sib`, false],
        sib: ["Move local folder to Trash...", "Protected: lower only", true],
      });
    });
  });

  it("keeps the notes saved on each sibling its own, also after a reload", async () => {
    await withApp("notes", async (app) => {
      const { page, core } = app;
      const organize = async (folder) => {
        await page.getByRole("button", { name: `More actions for ${folder}`, exact: true }).click();
        await page.getByRole("menuitem", { name: /^Organize\.\.\./ }).click();
        const dialog = page.getByRole("dialog", { name: `Organize ${folder}`, exact: true });
        await dialog.waitFor(WAIT);
        return dialog;
      };
      for (const [folder, notes] of [["Sib", "upper notes"], ["sib", "lower notes"]]) {
        const dialog = await organize(folder);
        await dialog.getByRole("textbox", { name: "Purpose / notes" }).fill(notes);
        await dialog.getByRole("button", { name: "Save", exact: true }).click();
        await dialog.waitFor({ state: "hidden", ...WAIT });
      }
      const stored = await core.call("load_project_metadata");
      assert.deepEqual(
        Object.fromEntries(Object.entries(stored.projects).map(([key, record]) => [key, record.notes])),
        { "local:work:Sib": "upper notes", "local:work:sib": "lower notes" },
      );

      await page.reload();
      await waitForRows(page, ROWS);
      await eventually(() => busyLabel(page), null);
      for (const [folder, notes] of [["Sib", "upper notes"], ["sib", "lower notes"]]) {
        const dialog = await organize(folder);
        assert.equal(await dialog.getByRole("textbox", { name: "Purpose / notes" }).inputValue(), notes, folder);
        await dialog.getByRole("button", { name: "Cancel" }).click();
        await dialog.waitFor({ state: "hidden", ...WAIT });
      }
    });
  });
});
