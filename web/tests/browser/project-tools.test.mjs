// The row menus and the project page lead into the same flows as the palette: "Quick issue...",
// the configured command buttons through the one run path, the "Git setup" menu, and the
// page's Initialize and Publish buttons.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, eventually, servePage, shownMessage, withSession } from "./support/browser.mjs";
import { plainFolder, startedOn, workspaceCommands } from "./support/projects.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

const VIEWPORT = { width: 1720, height: 1000 };
const RESULT = { success: true, exitCode: 0, cancelled: false, timedOut: false, warning: null };
const NO_DELTA = { upserts: [], removed: [], catalogChanged: false };

async function started(session, names) {
  await session.page.setViewportSize(VIEWPORT);
  await startedOn(session, server.url, names);
}

const requestsOf = async (session, cmd) => (await session.calls()).filter((call) => call.cmd === cmd).map((call) => call.args.request);

async function quickLaunch(page, name) {
  await page.getByRole("row", { name: `Open project workspace for ${name}` }).hover();
  await page.getByRole("button", { name: `Open Quick Launch for ${name}` }).click();
  const panel = page.getByRole("dialog", { name: `Quick Launch for ${name}` });
  await panel.waitFor();
  return panel;
}

/** The tooltip of a disabled control, which its wrapper carries as its accessible name. */
const wrapperLabel = (locator) => locator.locator("xpath=..").getAttribute("aria-label");

describe("row menus", () => {
  it("creates a quick issue from More actions", async () => {
    await withSession({ commands: workspaceCommands({ overrides: { create_issue: { number: 12, url: "https://github.com/octo/api/issues/12" } } }) }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api"]);
      await page.getByRole("button", { name: "More actions for api" }).click();
      await page.getByRole("menuitem", { name: /^Quick issue\.\.\./ }).click();
      const dialog = page.getByRole("dialog", { name: "Quick issue - api" });
      await dialog.getByLabel("Title").fill("  Broken link  ");
      await dialog.getByRole("button", { name: "Create issue" }).click();
      await dialog.waitFor({ state: "hidden" });
      assert.deepEqual(await requestsOf(session, "create_issue"), [{ owner: "octo", name: "api", title: "Broken link", body: "" }]);
      await eventually(() => shownMessage(page), { severity: "success", text: "Created api issue #12" });
    });
  });

  it("runs a plain command at once and asks for a destructive one's name, from Quick Launch", async () => {
    const commands = workspaceCommands({ overrides: { run_project_command: { name: "Test", ...RESULT }, scan_local_delta: NO_DELTA } });
    await withSession({ commands, hold: ["run_project_command"] }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api"]);
      let panel = await quickLaunch(page, "shop");
      assert.equal(await wrapperLabel(panel.getByRole("button", { name: "Test" })), '["npm","test"]');
      await panel.getByRole("button", { name: "Test" }).click();
      await session.waitForPending("run_project_command");
      const [sent] = await requestsOf(session, "run_project_command");
      assert.equal(sent.commandIndex, 1);
      assert.equal(sent.confirmation, null);

      // While it runs, every command of the row says why it waits.
      panel = await quickLaunch(page, "shop");
      assert.equal(await panel.getByRole("button", { name: "Test" }).isDisabled(), true);
      assert.equal(await wrapperLabel(panel.getByRole("button", { name: "Test" })), "Running Test");
      assert.equal(await wrapperLabel(panel.getByRole("button", { name: "Deploy" })), "Another local project operation is in progress");
      await page.keyboard.press("Escape");
      await session.fake.release("run_project_command");
      await eventually(() => shownMessage(page), { severity: "success", text: "Project command “Test” finished (exit 0)." });

      panel = await quickLaunch(page, "shop");
      await panel.getByRole("button", { name: "Deploy" }).click();
      const confirm = page.getByRole("dialog", { name: "Run destructive project command?" });
      await confirm.waitFor();
      assert.equal((await requestsOf(session, "run_project_command")).length, 1, "nothing runs before the typed name");
      await confirm.getByRole("button", { name: "Cancel" }).click();
      await confirm.waitFor({ state: "hidden" });
    });
  });

  it("offers Git setup for folders not on GitHub, and opens the initialisation and publish dialogs for that row", async () => {
    await withSession({ commands: workspaceCommands({ folders: [plainFolder("notes")] }) }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api", "notes"]);
      const shop = await quickLaunch(page, "shop");
      assert.equal(await shop.getByRole("button", { name: "Git actions for shop" }).count(), 0, "a linked project has no Git setup");
      await page.keyboard.press("Escape");

      let panel = await quickLaunch(page, "notes");
      const setup = panel.getByRole("button", { name: "Git actions for notes" });
      assert.equal(await wrapperLabel(setup), "Initialize Git or publish this project to GitHub");
      await setup.click();
      const entries = await page
        .getByRole("menu")
        .locator('[role="menuitem"]')
        .evaluateAll((items) => items.map((item) => item.querySelector(".MuiListItemText-primary")?.textContent));
      assert.deepEqual(entries, ["Initialize Git repository", "Publish as private repository…", "Publish as public repository…"]);
      await page.getByRole("menuitem", { name: /^Initialize Git repository/ }).click();
      const init = page.getByRole("dialog", { name: "Initialize Work/notes" });
      await init.waitFor();
      await init.getByRole("button", { name: "Cancel" }).click();
      await init.waitFor({ state: "hidden" });

      panel = await quickLaunch(page, "notes");
      await panel.getByRole("button", { name: "Git actions for notes" }).click();
      await page.getByRole("menuitem", { name: /^Publish as public repository/ }).click();
      const publish = page.getByRole("dialog", { name: /^Publish notes to GitHub/ });
      await publish.waitFor();
      assert.equal(await publish.getByRole("button", { name: "Public", pressed: true }).count(), 1);
    });
  });
});

describe("project page", () => {
  it("initialises and publishes the open folder, each through its dialog", async () => {
    await withSession({ commands: workspaceCommands({ folders: [plainFolder("notes")] }) }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api", "notes"]);
      await page.getByRole("button", { name: "Open project workspace for shop", exact: true }).click();
      const shopPage = page.getByRole("region", { name: "shop project workspace" });
      await shopPage.waitFor();
      for (const name of ["Initialize Git", "Publish private", "Publish public"]) {
        assert.equal(await shopPage.getByRole("button", { name }).count(), 0, name);
      }
      await page.getByRole("button", { name: "Back to Projects" }).click();

      await page.getByRole("button", { name: "Open project workspace for notes", exact: true }).click();
      const notesPage = page.getByRole("region", { name: "notes project workspace" });
      await notesPage.waitFor();
      await notesPage.getByRole("button", { name: "Initialize Git" }).click();
      const init = page.getByRole("dialog", { name: "Initialize Work/notes" });
      await init.waitFor();
      await init.getByRole("button", { name: "Cancel" }).click();
      await init.waitFor({ state: "hidden" });

      await notesPage.getByRole("button", { name: "Publish private" }).click();
      const publish = page.getByRole("dialog", { name: /^Publish notes to GitHub/ });
      await publish.waitFor();
      assert.equal(await publish.getByRole("button", { name: "Private", pressed: true }).count(), 1);
      assert.equal(await page.getByRole("region", { name: "notes project workspace", includeHidden: true }).count(), 1, "the page stays open under the dialog");
    });
  });
});
