// A row's menus in the built page: "More actions" with its reasons and one-repository calls,
// the Quick Launch panel from its button, a right click and the menu key, and the browser's own
// menu kept over text fields.

import assert from "node:assert/strict";
import { describe } from "node:test";
import { it, contextMenuCancelled, menuEntries, openServedTable, servePageForFile, withSession } from "./support/browser.mjs";
import { entry, metadataStore, repo, scanResult, signedInCommands, startupCommands } from "./support/fixtures.mjs";

const LOGIN = "octo";
const VIEWPORT = { width: 1720, height: 1000 };

const served = servePageForFile();
const openTable = (session) => openServedTable(session, served.server.url, VIEWPORT);


describe("More actions", () => {
  it("gives each entry its state, and acts on this one repository at once", async () => {
    await withSession(
      {
        commands: signedInCommands(LOGIN, [repo("old", { isArchived: true, isPrivate: true }), repo("site")], { set_archived: null, set_private: null }),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("button", { name: "More actions for old" }).click();
        assert.deepEqual(await menuEntries(page), [
          ["Organize...", "Category, tags, role, priority, and pillars", false],
          ["Open on GitHub", "https://github.com/octo/old", false],
          ["Quick issue...", "Unarchive this repository before creating issues", true],
          ["Open GitHub issue form", "Unarchive this repository before creating issues", true],
          ["Make public", "Repository is currently private", false],
          ["Unarchive", "", false],
          ["Delete from GitHub...", "Permanently delete the repository and remove matching local remotes", false],
        ]);
        await page.getByRole("menuitem", { name: "Unarchive", exact: true }).click();
        await session.waitForCalls("set_archived");
        await page.getByRole("button", { name: "More actions for site" }).click();
        await page.getByRole("menuitem", { name: /^Make private/ }).click();
        await session.waitForCalls("set_private");
        const requests = (await session.calls()).filter((call) => call.cmd === "set_archived" || call.cmd === "set_private").map((call) => call.args.request);
        assert.deepEqual(requests, [
          { owner: LOGIN, name: "old", archived: false },
          { owner: LOGIN, name: "site", isPrivate: true },
        ]);
        assert.equal(await page.locator("[data-project-content]").count(), 0, "a menu choice does not open the row");
        await page.getByRole("button", { name: "More actions for site" }).click();
        await page.getByRole("menuitem", { name: /^Organize\.\.\./ }).click();
        const dialog = page.getByRole("dialog", { name: "Organize site" });
        await dialog.waitFor();
        await dialog.getByRole("button", { name: "Cancel" }).click();
      },
    );
  });

  it("says why Organize is held while metadata is read-only", async () => {
    await withSession(
      {
        commands: startupCommands({
          scan_builds: scanResult([entry("app")]),
          project_metadata_storage_status: { readOnly: true, warning: null },
        }),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("button", { name: "More actions for app" }).click();
        assert.deepEqual((await menuEntries(page))[0], ["Organize...", "Portfolio data is read-only until cloud metadata returns", true]);
      },
    );
  });
});

describe("Quick Launch and the context menu", () => {
  it("inspects local changes once on opening the Git view, and a plain open shows Overview", async () => {
    const clean = { snapshotId: "abcdefabcdefabcdef", totalChanges: 0, stagedCount: 0, unstagedCount: 0, untrackedCount: 0, conflictCount: 0, truncated: false, changes: [] };
    await withSession({ commands: startupCommands({ scan_builds: scanResult([entry("app")]), inspect_project_changes: clean }) }, async (session) => {
      const { page } = session;
      await openTable(session);
      await page.getByRole("row", { name: "Open project workspace for app" }).hover();
      await page.getByRole("button", { name: "Open Quick Launch for app" }).click();
      const panel = page.getByRole("dialog", { name: "Quick Launch for app" });
      await panel.getByRole("button", { name: "Inspect local changes" }).click();
      await page.getByText("The working tree is clean.").waitFor();
      assert.equal(await page.getByRole("tab", { selected: true }).innerText(), "Git");
      assert.equal((await session.commandNames()).filter((name) => name === "inspect_project_changes").length, 1);
      await page.getByRole("button", { name: "Back to Projects" }).click();
      await page.getByRole("button", { name: "Open project workspace for app", exact: true }).click();
      await page.getByRole("tab", { name: "Overview", selected: true }).waitFor();
      assert.equal((await session.commandNames()).filter((name) => name === "inspect_project_changes").length, 1);
    });
  });

  it("opens the panel from a right click and the menu key, holds pins without a login and keeps the native menu over text fields", async () => {
    const suggestion = { key: "netlify:site", label: "Netlify", url: null, kind: "hosting", provider: "Netlify", environment: null, source: "detected", evidence: "netlify.toml" };
    await withSession(
      { commands: startupCommands({ scan_builds: scanResult([entry("app", { resourceSuggestions: [suggestion] })]), load_project_metadata: metadataStore() }) },
      async (session) => {
        const { page } = session;
        await openTable(session);
        const row = page.getByRole("row", { name: "Open project workspace for app" });
        const box = await row.boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: "right" });
        const panel = page.getByRole("dialog", { name: "Project actions for app" });
        await panel.waitFor();
        assert.equal(await panel.getByRole("button", { name: "Pin project" }).isDisabled(), true);
        assert.equal(await panel.getByRole("button", { name: "Add to favorites" }).isDisabled(), true);
        assert.equal(await contextMenuCancelled(panel.getByText("Project actions")), true, "suppressed inside the panel");

        await panel.getByRole("button", { name: "Open resources for app" }).click();
        const menu = page.getByRole("menu");
        assert.deepEqual(await menu.locator(".MuiListItemText-primary").allInnerTexts(), ["No saved resources", "Manage resources…"]);
        await menu.getByText("A detected provider still needs its exact URL.").waitFor();
        await menu.getByRole("menuitem", { name: /^Manage resources…/ }).click();
        const dialog = page.getByRole("dialog", { name: "Project resources · app" });
        await dialog.waitFor();
        assert.equal(await page.getByRole("dialog", { name: "Project actions for app" }).count(), 0, "the panel closed");
        await dialog.getByRole("button", { name: "Add resource" }).click();
        assert.equal(await contextMenuCancelled(dialog.getByRole("textbox", { name: "Label" })), false, "the text field keeps the browser's menu");
        await dialog.getByRole("button", { name: "Cancel" }).first().click();
        await dialog.getByRole("button", { name: "Cancel" }).click();
        await dialog.waitFor({ state: "hidden" });

        assert.equal(await contextMenuCancelled(row.getByText("app", { exact: true })), true, "suppressed over the row");
        await page.keyboard.press("Escape");
        await row.focus();
        await row.press("Shift+F10");
        await page.getByRole("dialog", { name: "Project actions for app" }).waitFor();
      },
    );
  });
});
