// The project page and its dialogs of the built page against the real core: the README the core
// renders from a real clone with its links handed to a recording browser, a README's own HTML
// shown with its hostile parts running nothing, the exact change list
// of that clone's working tree, protection with a blank reason as the core stores it, the group
// editor writing both members' .vantorel.yaml files, and TODO.md made and opened through a
// recording editor on the core's PATH.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { eventually, shownMessage } from "../browser/support/browser.mjs";
import {
  it,
  WAIT,
  clearGithubToken,
  coreEnvironment,
  executable,
  finishSetup,
  git,
  recorder,
  recordingDesktop,
  repositoryNode,
  startWorld,
  waitForRows,
  withLoadedApp,
} from "./app.mjs";
import { startCore } from "./coreBridge.mjs";

const LOGIN = "Vantorel-Project";
const GITHUB_TOKEN = "github_pat_11E2EPROJECT0000000000_e2eProjectTokenThatTheFakeAccepts";
const ROOT_ID = "work";

let world;
let root;
let home;
let workDir;
let coreEnv;
// What the recording programs write: one line per argument they were started with.
let browserRecord;
let editorRecord;

const readme = [
  "# Alpha",
  "",
  "Read the [guide](docs/guide.md) before you start.",
  "",
  `[![Status](https://github.com/${LOGIN}/alpha/raw/main/status.png)](docs/status.md)`,
  "",
].join("\n");

// A clone of the account's "alpha" whose working tree holds every kind of change: a staged new
// file, a staged deletion, a staged rename, an unstaged edit, a file edited both in the index and
// after it, and an untracked file in a new folder.
function makeAlpha() {
  const folder = join(workDir, "alpha");
  mkdirSync(join(folder, "src"), { recursive: true });
  writeFileSync(join(folder, "README.md"), readme);
  writeFileSync(join(folder, "src", "app.txt"), "one\ntwo\nthree\n");
  writeFileSync(join(folder, "notes.txt"), "first note\n");
  writeFileSync(join(folder, "old-name.txt"), "kept under a new name\n");
  writeFileSync(join(folder, "gone.txt"), "soon deleted\n");
  git(home, folder, "init", "-q", "-b", "main");
  git(home, folder, "add", ".");
  git(home, folder, "commit", "-q", "-m", "First commit");
  git(home, folder, "remote", "add", "origin", `https://github.com/${LOGIN}/alpha.git`);

  writeFileSync(join(folder, "added.txt"), "new\nfile\n");
  git(home, folder, "add", "added.txt");
  git(home, folder, "rm", "-q", "gone.txt");
  git(home, folder, "mv", "old-name.txt", "new-name.txt");
  writeFileSync(join(folder, "src", "app.txt"), "one\nTWO\nthree\nfour\n");
  git(home, folder, "add", "src/app.txt");
  writeFileSync(join(folder, "src", "app.txt"), "one\nTWO\nthree\nfour\nfive\n");
  writeFileSync(join(folder, "notes.txt"), "first note\nsecond note\n");
  mkdirSync(join(folder, "scratch"));
  writeFileSync(join(folder, "scratch", "idea.txt"), "an idea\n");
}

// A plain folder whose README is mostly HTML: what READMEs use (a centred logo, a details block)
// and what must never run or reach the page.
const HTML_README = [
  "# Brochure",
  "",
  `<p align="center"><img src="https://github.com/${LOGIN}/brochure/raw/main/logo.png" alt="Logo" width="64" height="64"></p>`,
  "",
  "<details>",
  "<summary>Install</summary>",
  "",
  "Run the installer.",
  "",
  "</details>",
  "",
  `<img src=x onerror="window.__pwned = 'img'">`,
  "",
  "<script>window.__pwned = 'script'</script>",
  "",
  `<svg onload="window.__pwned = 'svg'"><circle r="4"></circle></svg>`,
  "",
  `<div id="overlay" style="position: fixed; inset: 0; z-index: 2147483647; background: rgba(255,0,0,0.5)">overlay</div>`,
  "",
  `[Markdown link](javascript:window.__pwned='markdown') and <a href="javascript:window.__pwned='html'">HTML link</a>`,
  "",
].join("\n");

function makeWorkspace() {
  makeAlpha();
  mkdirSync(join(workDir, "brochure"));
  writeFileSync(join(workDir, "brochure", "README.md"), HTML_README);
  // The parent-to-be keeps a comment and an old schema; its component has no configuration yet.
  mkdirSync(join(workDir, "web-app"));
  writeFileSync(join(workDir, "web-app", ".vantorel.yaml"), "schemaVersion: 1\n# Built with make\n");
  mkdirSync(join(workDir, "web-app-api"));
  writeFileSync(join(workDir, "web-app-api", "server.txt"), "listens\n");
  mkdirSync(join(workDir, "planner"));
}

// The core's PATH holds only the recording Zed and a link to git, so no editor of the system
// takes part; its desktop is the recording browser's (recordingDesktop).
function makeDesktop() {
  const bin = join(root, "bin");
  mkdirSync(bin);
  editorRecord = join(root, "editor-argv.txt");
  executable(join(bin, "zed"), recorder(editorRecord));
  symlinkSync(execFileSync("sh", ["-c", "command -v git"]).toString().trim(), join(bin, "git"));
  const desktop = recordingDesktop(root, home);
  browserRecord = desktop.record;
  coreEnv = { PATH: bin, ...desktop.env };
}

before(async () => {
  world = await startWorld("vantorel-e2e-project-", {
    login: LOGIN,
    token: GITHUB_TOKEN,
    repositories: [repositoryNode(LOGIN, "alpha", { description: "The clone with changes" })],
  });
  ({ root, home } = world);
  workDir = join(home, "work");
  makeWorkspace();
  makeDesktop();

  // An earlier run finished the setup with one workspace folder and GitHub connected.
  const core = startCore(process.env.VANTOREL_IPC, coreEnvironment(world, coreEnv));
  try {
    const settings = { schemaVersion: 2, defaultRootId: ROOT_ID, roots: [{ id: ROOT_ID, label: "work", path: workDir }] };
    assert.equal(await finishSetup(core, settings, GITHUB_TOKEN), LOGIN);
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
const ROWS = ["alpha", "brochure", "planner", "web-app", "web-app-api"].map(localKey);

/** Runs `body` with one start of the program on the loaded table; a failure carries what the page and the core said. */
const withApp = (name, body) =>
  withLoadedApp({ ...world, pickedFolder: workDir }, mkdtempSync(join(root, `profile-${name}-`)), { env: coreEnv, secrets: [GITHUB_TOKEN] }, ROWS, body);

async function openProject(page, name) {
  await page.getByRole("button", { name: `Open project workspace for ${name}`, exact: true }).click();
  const region = page.getByRole("region", { name: `${name} project workspace` });
  await region.waitFor(WAIT);
  return region;
}

const field = (scope, label) => scope.locator(`[data-field="${label}"] p`).nth(1).innerText();
const lines = (path) => (existsSync(path) ? readFileSync(path, "utf8").split("\n").filter(Boolean) : []);
const argsOf = async (app, cmd) => (await app.callRecords()).filter((call) => call.cmd === cmd).map((call) => call.args);

describe("the project page against the real core", () => {
  it("shows the clone's README with its links handed to the browser, and exactly the working tree's changes", async () => {
    await withApp("readme", async (app) => {
      const { page, core } = app;
      const workspace = await openProject(page, "alpha");
      await workspace.getByRole("tab", { name: "README" }).click();
      const box = workspace.locator("[data-readme]");
      await box.getByRole("heading", { name: "Alpha", level: 1 }).waitFor(WAIT);
      assert.equal(await box.getByRole("link", { name: "guide" }).getAttribute("href"), "docs/guide.md");
      assert.deepEqual(await argsOf(app, "read_local_readme_html"), [{ request: { rootId: ROOT_ID, folder: "alpha" } }]);
      assert.deepEqual(await argsOf(app, "fetch_readme_html"), [], "a local README needs no GitHub");

      // A relative link, and an image inside one, open below the repository on GitHub in the
      // system browser; the window stays where it is.
      const before = await page.evaluate(() => location.href);
      await box.getByRole("link", { name: "guide" }).click();
      await eventually(() => lines(browserRecord), [`https://github.com/${LOGIN}/alpha/docs/guide.md`]);
      await box.getByRole("img", { name: "Status" }).click();
      await eventually(
        () => lines(browserRecord),
        [`https://github.com/${LOGIN}/alpha/docs/guide.md`, `https://github.com/${LOGIN}/alpha/docs/status.md`],
      );
      assert.equal(await page.evaluate(() => location.href), before);
      assert.equal(await workspace.getByRole("alert").count(), 0);
      await box.getByRole("heading", { name: "Alpha", level: 1 }).waitFor(WAIT);

      await workspace.getByRole("tab", { name: "Git" }).click();
      const panel = workspace.locator("[data-local-changes]");
      await panel.getByRole("button", { name: "Inspect changes" }).click();
      await panel.getByRole("button", { name: "Refresh" }).waitFor(WAIT);
      const chips = await panel
        .locator(".MuiChip-label")
        .evaluateAll((labels) => labels.filter((label) => !label.closest("[data-change-row]")).map((label) => label.textContent));
      assert.deepEqual(chips, ["4 staged", "2 unstaged", "1 untracked", "0 conflicts"]);
      const rows = await panel.locator("[data-change-row]").evaluateAll((elements) =>
        elements.map((row) => ({
          path: row.querySelector("p").textContent,
          captions: [...row.querySelectorAll(".MuiTypography-caption")].map((caption) => caption.textContent),
          chips: [...row.querySelectorAll(".MuiChip-label")].map((chip) => chip.textContent),
        })),
      );
      assert.deepEqual(rows, [
        { path: "added.txt", captions: [], chips: ["Staged: added (+2 -0)"] },
        { path: "gone.txt", captions: [], chips: ["Staged: deleted (+0 -1)"] },
        { path: "new-name.txt", captions: ["from old-name.txt"], chips: ["Staged: renamed (+0 -0)"] },
        { path: "notes.txt", captions: [], chips: ["Unstaged: modified (+1 -0)"] },
        { path: "src/app.txt", captions: [], chips: ["Staged: modified (+2 -1)", "Unstaged: modified (+1 -0)"] },
        { path: "scratch/idea.txt", captions: [], chips: ["Untracked"] },
      ]);

      // The same picture as the core's own answer: its snapshot id, and the page's request.
      const [{ request }] = await argsOf(app, "inspect_project_changes");
      assert.equal(request.rootId, ROOT_ID);
      assert.equal(request.folder, "alpha");
      assert.equal(typeof request.directoryIdentity, "string");
      const snapshot = await core.call("inspect_project_changes", { request });
      assert.deepEqual(
        snapshot.changes.map((change) => change.path),
        rows.map((row) => row.path),
      );
      await panel.getByText(`Snapshot ${snapshot.snapshotId.slice(0, 12)}`, { exact: true }).waitFor(WAIT);
    });
  });

  it("shows a README's centred image and details block, while its scripts, handlers and script links run nothing", async () => {
    await withApp("readme-html", async (app) => {
      const { page } = app;
      const workspace = await openProject(page, "brochure");
      await workspace.getByRole("tab", { name: "README" }).click();
      const box = workspace.locator("[data-readme]");
      await box.getByRole("heading", { name: "Brochure", level: 1 }).waitFor(WAIT);

      // The logo is loaded and centred in its paragraph.
      const logo = box.getByRole("img", { name: "Logo" });
      await page.waitForFunction((image) => image.complete && image.naturalWidth > 0, await logo.elementHandle(), WAIT);
      const [image, line] = await Promise.all([logo.boundingBox(), box.locator('p[align="center"]').boundingBox()]);
      assert.ok(Math.abs(image.x + image.width / 2 - (line.x + line.width / 2)) <= 1, `the logo is centred: ${JSON.stringify({ image, line })}`);

      // The style attribute is kept, but the fixed overlay stays inside the README's box; the box
      // is covered by it, so clicks below are dispatched on their elements.
      const back = await page.getByRole("button", { name: "Back to Projects" }).boundingBox();
      const hit = await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y)?.closest("button")?.getAttribute("aria-label") ?? null,
        [back.x + back.width / 2, back.y + back.height / 2],
      );
      assert.equal(hit, "Back to Projects", "the README's fixed overlay stays inside its box");

      // The details block opens on its summary.
      const hidden = box.getByText("Run the installer.", { exact: true });
      assert.equal(await hidden.isVisible(), false);
      await box.locator("summary", { hasText: "Install" }).dispatchEvent("click");
      await hidden.waitFor({ state: "visible", ...WAIT });

      // Scripts, handlers, the SVG and the script links' targets never reach the page.
      await page.waitForFunction(() => [...document.querySelectorAll("[data-readme] img")].every((image) => image.complete), null, WAIT);
      assert.equal(await box.locator("script, svg, [onerror], [onload]").count(), 0);
      assert.deepEqual(
        await box.locator("a").evaluateAll((links) => links.map((link) => [link.textContent, link.getAttribute("href")])),
        [
          ["Markdown link", ""],
          ["HTML link", null],
        ],
      );
      const before = await page.evaluate(() => location.href);
      const opened = lines(browserRecord);
      await box.getByText("HTML link", { exact: true }).dispatchEvent("click");
      await box.getByText("Markdown link", { exact: true }).dispatchEvent("click");
      await workspace.getByRole("alert").filter({ hasText: "The README link is invalid" }).waitFor(WAIT);
      assert.equal(await page.evaluate(() => location.href), before);
      assert.equal(await page.evaluate(() => window.__pwned ?? null), null, "nothing of the README ran");
      assert.deepEqual(lines(browserRecord), opened, "no script link reached the browser");
      assert.deepEqual(await argsOf(app, "open_external_url"), []);

      // Chromium checks an event-handler attribute against the policy as soon as the sanitiser's
      // inert parse meets it (the web view checks only when a handler would run), so each of the two
      // handlers is reported, blocked, once; and the image named "x" is missing on the page's
      // origin. Nothing else may be reported.
      assert.deepEqual(await app.violations(), Array(2).fill({ directive: "script-src-attr", blocked: "inline" }));
      const expected = [
        /^error: Executing inline event handler violates the following Content Security Policy directive 'script-src 'self''/,
        /^error: Failed to load resource: the server responded with a status of 404 \(Not Found\)$/,
      ];
      const counts = expected.map((pattern) => app.problems.filter((problem) => pattern.test(problem)).length);
      assert.deepEqual(counts, [2, 1], app.problems.join("\n"));
      assert.equal(app.problems.length, 3, app.problems.join("\n"));
      await page.evaluate(() => {
        window.__violations = [];
      });
      app.problems.length = 0;
    });
  });

  it("stores protection with a blank reason as null, and shows it after a reload", async () => {
    await withApp("protection", async (app) => {
      const { page } = app;
      let workspace = await openProject(page, "alpha");
      await workspace.getByRole("tab", { name: "Settings" }).click();
      await workspace.getByRole("checkbox", { name: "Protect local Trash and GitHub deletion" }).check();
      await workspace.getByRole("textbox", { name: "Optional reason" }).fill("   ");
      await workspace.getByRole("button", { name: "Save protection" }).click();
      await workspace.getByText("Protected", { exact: true }).waitFor(WAIT);
      const local = { rootId: ROOT_ID, folder: "alpha" };
      const github = { owner: LOGIN, name: "alpha" };
      assert.deepEqual(await argsOf(app, "set_project_protection"), [{ request: { local, github, isProtected: true, reason: null } }]);

      const stored = JSON.parse(readFileSync(join(home, "data", "com.tessary.vantorel", "catalog.json"), "utf8"));
      assert.equal(stored.protections.length, 1);
      const [protection] = stored.protections;
      assert.deepEqual({ ...protection, updatedAt: 0 }, { local, github, reason: null, updatedAt: 0 });
      assert.equal(typeof protection.updatedAt, "number");

      // A new page reads the record back: the switch on, the reason empty.
      await page.reload();
      await waitForRows(page, ROWS);
      workspace = await openProject(page, "alpha");
      await workspace.getByText("Protected", { exact: true }).waitFor(WAIT);
      await workspace.getByRole("tab", { name: "Settings" }).click();
      assert.equal(await workspace.getByRole("checkbox", { name: "Protect local Trash and GitHub deletion" }).isChecked(), true);
      assert.equal(await workspace.getByRole("textbox", { name: "Optional reason" }).inputValue(), "");
    });
  });

  it("writes both members' .vantorel.yaml files through the group editor, exactly as reviewed", async () => {
    await withApp("group", async (app) => {
      const { page } = app;
      await page.getByRole("checkbox", { name: "Select web-app", exact: true }).check();
      await page.getByRole("checkbox", { name: "Select web-app-api", exact: true }).check();
      await page.getByRole("button", { name: "Group projects…" }).click();
      const dialog = page.getByRole("dialog", { name: "Group projects" });
      await dialog.waitFor(WAIT);
      assert.equal(await dialog.getByRole("textbox", { name: "Product name" }).inputValue(), "Web App");
      assert.equal(await dialog.getByRole("textbox", { name: "Component label for web-app-api" }).inputValue(), "Api");
      await dialog.getByRole("button", { name: "Review changes" }).click();
      await dialog.getByText("These are the exact resulting files.", { exact: false }).waitFor(WAIT);

      const expected = {
        "web-app": {
          action: "Update",
          contents: "schemaVersion: 2\n# Built with make\n\ngroup:\n  id: web-app\n  label: 'Web App'\n  role: parent\n",
        },
        "web-app-api": {
          action: "Create",
          contents:
            "schemaVersion: 2\n\ngroup:\n  id: web-app\n  label: 'Web App'\n  role: component\n  component: 'Api'\n  order: 20\n",
        },
      };
      for (const [folder, { action, contents }] of Object.entries(expected)) {
        const block = dialog.locator(`[data-group-preview="${folder}"]`);
        assert.equal(await block.locator(".MuiChip-label").innerText(), action, folder);
        assert.equal(await block.locator("pre").evaluate((pre) => pre.textContent), contents, folder);
      }
      assert.equal(existsSync(join(workDir, "web-app-api", ".vantorel.yaml")), false, "the preview writes nothing");

      await dialog.getByRole("button", { name: "Create group" }).click();
      await dialog.waitFor({ state: "hidden", ...WAIT });
      await eventually(() => shownMessage(page), { severity: "success", text: "Web App saved across 2 projects." });
      for (const [folder, { contents }] of Object.entries(expected)) {
        assert.equal(readFileSync(join(workDir, folder, ".vantorel.yaml"), "utf8"), contents, folder);
      }
      const [{ request: saved }] = await argsOf(app, "set_project_group");
      assert.deepEqual(
        saved.projects.map((member) => typeof member.expectedProjectIdentity),
        ["string", "string"],
        "the save carries the preview's identities",
      );

      // The core reads the files back: the component's page names its product and role.
      const workspace = await openProject(page, "web-app-api");
      await eventually(() => field(workspace, "Role"), "Component · Api");
      assert.equal(await field(workspace, "Product"), "Web App");
      assert.equal(await field(workspace, "Group ID"), "web-app");
    });
  });

  it("creates TODO.md through the recording editor, and opens the same file the second time", async () => {
    await withApp("todo", async (app) => {
      const { page } = app;
      const workspace = await openProject(page, "planner");
      const todo = join(workDir, "planner", "TODO.md");
      const open = async () => {
        await workspace.getByRole("button", { name: "Open TODO.md for planner" }).click();
        await page.getByRole("menu").getByRole("menuitem", { name: /^Zed/ }).click();
      };
      await open();
      await eventually(() => shownMessage(page), { severity: "success", text: "Created TODO.md and opened it in Zed" });
      assert.equal(readFileSync(todo, "utf8"), "# TODO\n\n");
      await eventually(() => lines(editorRecord), [todo]);
      assert.deepEqual(await argsOf(app, "open_project_todo"), [{ request: { local: { rootId: ROOT_ID, folder: "planner" }, editor: "zed" } }]);

      writeFileSync(todo, "# TODO\n\n- [ ] plan\n");
      await eventually(() => workspace.getByRole("button", { name: "Open TODO.md for planner" }).isEnabled(), true);
      await open();
      await eventually(() => shownMessage(page), { severity: "success", text: "Opened TODO.md in Zed" });
      await eventually(() => lines(editorRecord), [todo, todo]);
      assert.equal(readFileSync(todo, "utf8"), "# TODO\n\n- [ ] plan\n", "an existing TODO.md is left as it is");
    });
  });
});
