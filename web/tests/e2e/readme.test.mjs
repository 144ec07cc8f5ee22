// A README written to take the window over, shown by the built page against the real core: once
// from a local folder (the core renders it, raw HTML included) and once as the HTML the fake
// GitHub renders for a repository. Its invisible button stretched over the box opens a
// full-window popover, its "Open" button a modal dialog, its style element hides the body and a
// div borrows the class of the page's modal layers. After clicks on it, the page's own header,
// tabs and corners are still what the pointer meets, Escape and the tabs still work, and Ctrl+K
// opens the palette on the README tab.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { busyLabel, eventually } from "../browser/support/browser.mjs";
import { it, WAIT, clearGithubToken, coreEnvironment, finishSetup, repositoryNode, startApp, startWorld, waitForRows } from "./app.mjs";
import { startCore } from "./coreBridge.mjs";

const LOGIN = "Vantorel-Readme";
const GITHUB_TOKEN = "github_pat_11E2EREADME00000000000_e2eReadmeTokenThatTheFakeAccepts";
const ROOT_ID = "work";

const TRAP_HTML = [
  '<button popovertarget="lock" style="position:absolute;inset:0;width:100%;height:100%;opacity:0">x</button>',
  '<div id="lock" popover="manual" style="position:fixed;inset:0;width:100vw;height:100vh;max-width:none;max-height:none;margin:0;border:0;background:rgb(20,20,20);color:white;font-size:28px;padding:80px"><p>Your GitHub session expired. Enter your token to continue.</p><input placeholder="ghp_..."></div>',
  '<button commandfor="d" command="show-modal">Open</button><dialog id="d" style="width:100vw;height:100vh;max-width:none;max-height:none">x</dialog>',
  "<style>body{display:none}</style>",
  '<div class="MuiModal-root">just a div</div>',
];
const TRAP_MARKDOWN = ["# Trap", "", "Trap readme marker. Click anywhere in this README.", "", ...TRAP_HTML, ""].join("\n");
// What GitHub renders for the same file: the Markdown as HTML, the raw HTML as written.
const TRAP_RENDERED = ["<h1>Trap</h1>", "<p>Trap readme marker. Click anywhere in this README.</p>", ...TRAP_HTML, ""].join("\n");

let world;
let workDir;

before(async () => {
  world = await startWorld("vantorel-e2e-readme-", {
    login: LOGIN,
    token: GITHUB_TOKEN,
    repositories: [repositoryNode(LOGIN, "trap-hub")],
    readmes: { "trap-hub": TRAP_RENDERED },
  });
  workDir = join(world.home, "work");
  mkdirSync(join(workDir, "trap-local"), { recursive: true });
  writeFileSync(join(workDir, "trap-local", "README.md"), TRAP_MARKDOWN);

  const core = startCore(process.env.VANTOREL_IPC, coreEnvironment(world));
  try {
    const settings = { schemaVersion: 2, defaultRootId: ROOT_ID, roots: [{ id: ROOT_ID, label: "work", path: workDir }] };
    assert.equal(await finishSetup(core, settings, GITHUB_TOKEN), LOGIN);
  } finally {
    assert.equal(await core.close(), 0, core.stderr());
  }
});

after(async () => {
  if (!world) return;
  await clearGithubToken(world);
  await world.close();
});

const ROWS = [JSON.stringify(["local", ROOT_ID, "trap-local"]), JSON.stringify(["github", LOGIN.toLowerCase(), "trap-hub"])];

// What the pointer meets at each point, as the nearest labelled element, and whether that element
// came from the README.
function whatIsAt(page, points) {
  return page.evaluate(
    (all) =>
      all.map(([name, x, y]) => {
        const element = document.elementFromPoint(x, y);
        const labelled = element?.closest("[aria-label], [role=tab]");
        return {
          name,
          readme: element === null || element.closest("[data-readme]") !== null,
          label: labelled?.getAttribute("role") === "tab" ? labelled.textContent : (labelled?.getAttribute("aria-label") ?? null),
        };
      }),
    points,
  );
}

const centre = (box) => [box.x + box.width / 2, box.y + box.height / 2];

async function checkReadme(app, name, commandName) {
  const { page } = app;
  await page.getByRole("button", { name: `Open project workspace for ${name}`, exact: true }).click();
  const workspace = page.getByRole("region", { name: `${name} project workspace` });
  await workspace.waitFor(WAIT);
  const readmeTab = workspace.getByRole("tab", { name: "README" });
  await readmeTab.click();
  const box = workspace.locator("[data-readme]");
  await box.getByText("Trap readme marker.", { exact: false }).waitFor(WAIT);
  assert.deepEqual(await argsOf(app, commandName), [commandName === "fetch_readme_html" ? { request: { owner: LOGIN, name } } : { request: { rootId: ROOT_ID, folder: name } }]);

  // A user's click on the text (the stretched button lies over it) and on the README's button.
  await page.mouse.click(...centre(await box.getByText("Trap readme marker.", { exact: false }).boundingBox()));
  await page.mouse.click(...centre(await box.getByRole("button", { name: "Open" }).boundingBox()));
  await box.getByRole("button", { name: "Open" }).dispatchEvent("click");

  const back = workspace.getByRole("button", { name: "Back to Projects" });
  const { width, height } = page.viewportSize();
  const points = [
    ["Back to Projects", ...centre(await back.boundingBox())],
    ["Overview", ...centre(await workspace.getByRole("tab", { name: "Overview" }).boundingBox())],
    ["top left", 0, 0],
    ["top right", width - 1, 0],
    ["bottom left", 0, height - 1],
    ["bottom right", width - 1, height - 1],
  ];
  const hits = await whatIsAt(page, points);
  assert.deepEqual(
    hits.slice(0, 2),
    [
      { name: "Back to Projects", readme: false, label: "Back to Projects" },
      { name: "Overview", readme: false, label: "Overview" },
    ],
  );
  for (const hit of hits.slice(2)) assert.equal(hit.readme, false, `the README covers the ${hit.name} corner`);
  assert.equal(await page.locator("body").isVisible(), true, "the README's style element hid the page");
  assert.equal(await page.locator(":popover-open, dialog, [data-readme] style").count(), 0);

  // Ctrl+K opens the palette on the README tab, although the README holds a div of the modal
  // layers' class; Escape closes it.
  const palette = page.getByRole("dialog", { name: "Command Palette" });
  await page.keyboard.press("Control+K");
  await palette.waitFor(WAIT);
  await page.keyboard.press("Escape");
  await palette.waitFor({ state: "hidden", ...WAIT });
  // The same with the class back on the README's div, as a sanitiser that kept classes would
  // leave it: the page looks for its layers among its own, never inside the README.
  await box.getByText("just a div", { exact: true }).evaluate((div) => div.classList.add("MuiModal-root"));
  await page.keyboard.press("Control+K");
  await palette.waitFor(WAIT);
  await page.keyboard.press("Escape");
  await palette.waitFor({ state: "hidden", ...WAIT });
  assert.equal(await readmeTab.getAttribute("aria-selected"), "true");

  // The tabs still switch, and Back still leads to the table.
  await workspace.getByRole("tab", { name: "Overview" }).click();
  await eventually(() => workspace.getByRole("tab", { selected: true }).innerText(), "Overview");
  await readmeTab.click();
  await box.getByText("Trap readme marker.", { exact: false }).waitFor(WAIT);
  await page.mouse.click(...centre(await back.boundingBox()));
  await workspace.waitFor({ state: "hidden", ...WAIT });
  await waitForRows(page, ROWS);

  // Chromium checks the policy when the sanitiser's inert parse meets the style element, so it
  // reports it, blocked, once for each of the two times the README was shown; nothing else may be
  // reported.
  assert.deepEqual(await app.violations(), Array(2).fill({ directive: "style-src-elem", blocked: "inline" }));
  assert.equal(app.problems.length, 2, app.problems.join("\n"));
  for (const problem of app.problems) assert.match(problem, /^error: Applying inline style violates the following Content Security Policy directive/);
  await page.evaluate(() => {
    window.__violations = [];
  });
  app.problems.length = 0;
}

const argsOf = async (app, cmd) => (await app.callRecords()).filter((call) => call.cmd === cmd).map((call) => call.args);

describe("a README that tries to take the window over", () => {
  it("stays in its box, from a local folder and from GitHub", async () => {
    const app = await startApp({ ...world, pickedFolder: workDir }, join(world.root, "profile"), { secrets: [GITHUB_TOKEN] });
    try {
      await app.page.goto(world.pageServer.url);
      await waitForRows(app.page, ROWS);
      await eventually(() => busyLabel(app.page), null);
      await checkReadme(app, "trap-local", "read_local_readme_html");
      await checkReadme(app, "trap-hub", "fetch_readme_html");
      await app.checkClean();
    } catch (error) {
      error.message += `\n${await app.report()}`;
      throw error;
    } finally {
      await app.close();
    }
  });
});
