// A row's local tools in the built page: the folder, Visual Studio Code, the coding-agent menu
// with its session name dialog, the TODO opener and checkout, from Quick Launch and from the
// project page, with the requests they send, the messages they leave and their one-at-a-time holds.

import assert from "node:assert/strict";
import { describe } from "node:test";
import { it, eventually, openServedTable, servePageForFile, shownMessage, withSession } from "./support/browser.mjs";
import { agentToolsView, catalog, claudeToolsView, entry, repo, scanResult, signedInCommands, startupCommands } from "./support/fixtures.mjs";

const LOGIN = "octo";
const VIEWPORT = { width: 1720, height: 1000 };
const APP = { rootId: "work", folder: "app" };

const served = servePageForFile();
const openTable = (session) => openServedTable(session, served.server.url, VIEWPORT);

async function openQuickLaunch(page, name) {
  await page.getByRole("row", { name: `Open project workspace for ${name}` }).hover();
  await page.getByRole("button", { name: `Open Quick Launch for ${name}` }).click();
  const panel = page.getByRole("dialog", { name: `Quick Launch for ${name}` });
  await panel.waitFor();
  return panel;
}

const argsOf = async (session, cmd) => (await session.calls()).filter((call) => call.cmd === cmd).map((call) => call.args.request);

/** A control's tooltip: the wrapper that keeps it while the control is disabled carries it as its label. */
const tooltipOf = (_page, locator) => locator.locator("xpath=..").getAttribute("aria-label");

const tools = claudeToolsView();
const sessions = [
  { id: "s-1", local: APP, agent: "claude", name: "fix login", createdAt: 1_700_000_000, lastOpenedAt: 1_700_000_000 },
  { id: "s-2", local: APP, agent: "claude", name: "refactor", createdAt: 1_700_000_000_000, lastOpenedAt: 1_700_000_100_000 },
  { id: "s-3", local: { rootId: "work", folder: "other" }, agent: "claude", name: "elsewhere", createdAt: 1, lastOpenedAt: 1 },
];

describe("Quick Launch tools", () => {
  it("opens the folder and Visual Studio Code, holding the editor while one launch runs", async () => {
    await withSession(
      {
        commands: startupCommands({
          scan_builds: scanResult([entry("app"), entry("web")]),
          available_project_editors: [{ id: "vscode", label: "Visual Studio Code" }],
          open_local_folder: null,
          open_project_editor: null,
        }),
        hold: ["open_project_editor"],
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        let panel = await openQuickLaunch(page, "app");
        assert.equal(await tooltipOf(page, panel.getByRole("button", { name: "Open folder" })), "Open Work/app");
        await panel.getByRole("button", { name: "Open folder" }).click();
        await session.waitForCalls("open_local_folder");
        assert.deepEqual(await argsOf(session, "open_local_folder"), [APP]);

        panel = await openQuickLaunch(page, "app");
        await panel.getByRole("button", { name: "Open in Visual Studio Code" }).click();
        await session.waitForPending("open_project_editor");
        assert.deepEqual(await argsOf(session, "open_project_editor"), [{ local: APP, editor: "vscode" }]);
        panel = await openQuickLaunch(page, "web");
        const other = panel.getByRole("button", { name: "Open in Visual Studio Code" });
        assert.equal(await other.isDisabled(), true);
        assert.equal(await tooltipOf(page, other), "Another Visual Studio Code launch is in progress");
        await page.keyboard.press("Escape");
        await session.fake.release("open_project_editor");
        await eventually(() => shownMessage(page), { severity: "success", text: "Opened app in Visual Studio Code" });
        panel = await openQuickLaunch(page, "web");
        assert.equal(await panel.getByRole("button", { name: "Open in Visual Studio Code" }).isDisabled(), false);
      },
    );
  });

  it("says why Visual Studio Code is held while detecting and when it is missing", async () => {
    await withSession(
      { commands: startupCommands({ scan_builds: scanResult([entry("app")]), available_project_editors: [] }), hold: ["available_project_editors"] },
      async (session) => {
        const { page } = session;
        await openTable(session);
        let panel = await openQuickLaunch(page, "app");
        assert.equal(await tooltipOf(page, panel.getByRole("button", { name: "Open in Visual Studio Code" })), "Checking for Visual Studio Code");
        await page.keyboard.press("Escape");
        await session.fake.release("available_project_editors");
        panel = await openQuickLaunch(page, "app");
        await eventually(() => tooltipOf(page, panel.getByRole("button", { name: "Open in Visual Studio Code" })), "Visual Studio Code is not installed");
      },
    );
  });

  it("lists every agent with this folder's sessions, names a new session and resumes one", async () => {
    await withSession(
      {
        commands: startupCommands({
          scan_builds: scanResult([entry("app")]),
          load_agent_tool_settings: tools,
          load_project_catalog: catalog({ agentSessions: sessions }),
          launch_project_agent: { agentLabel: "Claude", terminalLabel: "GNOME Terminal", action: "new", sessionName: "fix the build", warning: null },
        }),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        let panel = await openQuickLaunch(page, "app");
        const button = panel.getByRole("button", { name: "Open coding agent for app" });
        assert.equal(await tooltipOf(page, button), "Open or resume a coding-agent session in GNOME Terminal");
        await button.click();
        const menu = page.getByRole("menu");
        const entries = await menu.locator('li').evaluateAll((items) =>
          items.map((item) => [item.querySelector(".MuiListItemText-primary")?.textContent ?? item.textContent, item.getAttribute("aria-disabled") === "true"]),
        );
        assert.deepEqual(
          entries.filter(([text]) => text !== ""),
          [
            ["GitHub Copilot · not installed", false],
            ["New named session", true],
            ["Choose external session…", true],
            ["Claude", false],
            ["New named session", false],
            ["fix login", false],
            ["refactor", false],
            ["Choose external session…", false],
          ],
        );
        await menu.getByRole("menuitem", { name: /^New named session/ }).nth(1).click();
        const dialog = page.getByRole("dialog", { name: "New Claude session" });
        await dialog.waitFor();
        const name = dialog.getByRole("textbox", { name: "Session name" });
        await name.fill("   ");
        assert.equal(await dialog.getByRole("button", { name: "Create session" }).isDisabled(), true);
        await name.press("Enter");
        await name.fill("  fix the build  ");
        await name.press("Enter");
        await eventually(() => shownMessage(page), { severity: "success", text: "Opened new Claude session “fix the build” in GNOME Terminal" });
        assert.equal(await page.locator('[aria-label="Quick Launch for app"]').count(), 0, "the panel closed");

        panel = await openQuickLaunch(page, "app");
        await panel.getByRole("button", { name: "Open coding agent for app" }).click();
        await page.getByRole("menuitem", { name: /^refactor/ }).click();
        await session.waitForCalls("launch_project_agent", 2);
        assert.deepEqual(await argsOf(session, "launch_project_agent"), [
          { local: APP, agent: "claude", action: "new", sessionId: null, name: "fix the build" },
          { local: APP, agent: "claude", action: "resume", sessionId: "s-2", name: null },
        ]);
        assert.ok((await session.commandNames()).filter((cmd) => cmd === "load_project_catalog").length >= 3, "each launch reloads the catalog");
      },
    );
  });

  it("holds the agent button with the first reason that applies", async () => {
    const gone = agentToolsView({ ...tools, settings: { ...tools.settings, terminalId: "removed-terminal" } });
    await withSession(
      {
        commands: startupCommands({ scan_builds: scanResult([entry("app")]), load_agent_tool_settings: gone }),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        const panel = await openQuickLaunch(page, "app");
        const button = panel.getByRole("button", { name: "Open coding agent for app" });
        assert.equal(await button.isDisabled(), true);
        assert.equal(await tooltipOf(page, button), "Choose an installed terminal in Settings");
      },
    );
  });

  it("warns with the note when the session history cannot be reloaded after a launch", async () => {
    await withSession(
      {
        commands: startupCommands({
          scan_builds: scanResult([entry("app")]),
          load_agent_tool_settings: tools,
          launch_project_agent: { agentLabel: "Claude", terminalLabel: "GNOME Terminal", action: "picker", sessionName: null, warning: null },
        }),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await session.fake.fail("load_project_catalog", "Could not read project catalog at /data/catalog.json: busy");
        const panel = await openQuickLaunch(page, "app");
        await panel.getByRole("button", { name: "Open coding agent for app" }).click();
        await page.getByRole("menuitem", { name: /^Choose external session…/ }).nth(1).click();
        await eventually(() => shownMessage(page), {
          severity: "warning",
          text: "Opened the Claude session picker in GNOME Terminal. Vantorel could not refresh the session history: Could not read project catalog at /data/catalog.json: busy",
        });
      },
    );
  });

  it("opens TODO.md with the default editor first, and holds every opener while one opens", async () => {
    await withSession(
      {
        commands: startupCommands({
          scan_builds: scanResult([entry("app"), entry("web")]),
          load_agent_tool_settings: tools,
          open_project_todo: { created: true, editorLabel: "Zed" },
        }),
        hold: ["open_project_todo"],
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        let panel = await openQuickLaunch(page, "app");
        await panel.getByRole("button", { name: "Open TODO.md for app" }).click();
        const menu = page.getByRole("menu");
        const editors = await menu.getByRole("menuitem").evaluateAll((items) =>
          items.map((item) => [item.querySelector(".MuiListItemText-primary")?.textContent, item.querySelector(".MuiListItemText-secondary")?.textContent ?? null]),
        );
        assert.deepEqual(editors, [
          ["Zed", "Default from Settings"],
          ["System default", null],
        ]);
        await menu.getByRole("menuitem", { name: /^Zed/ }).click();
        await session.waitForPending("open_project_todo");
        assert.deepEqual(await argsOf(session, "open_project_todo"), [{ local: APP, editor: "zed" }]);
        panel = await openQuickLaunch(page, "web");
        assert.equal(await tooltipOf(page, panel.getByRole("button", { name: "Open TODO.md for web" })), "Another TODO.md is opening");
        await page.keyboard.press("Escape");
        await session.fake.release("open_project_todo");
        await eventually(() => shownMessage(page), { severity: "success", text: "Created TODO.md and opened it in Zed" });
      },
    );
  });

  it("checks out a repository into the default root, and asks for one when none is set", async () => {
    await withSession(
      { commands: signedInCommands(LOGIN, [repo("site")], { checkout_repo: "/home/dev/work/site" }) },
      async (session) => {
        const { page } = session;
        await openTable(session);
        const panel = await openQuickLaunch(page, "site");
        assert.equal(await tooltipOf(page, panel.getByRole("button", { name: "Check out locally" })), "Check out site locally");
        await panel.getByRole("button", { name: "Check out locally" }).click();
        await eventually(() => shownMessage(page), { severity: "success", text: "Checked out site" });
        assert.deepEqual(await argsOf(session, "checkout_repo"), [{ owner: LOGIN, name: "site" }]);
      },
    );
    await withSession(
      { commands: signedInCommands(LOGIN, [repo("site")], { load_workspace_settings: { schemaVersion: 1, defaultRootId: null, roots: [], warning: null } }) },
      async (session) => {
        const { page } = session;
        await openTable(session);
        const panel = await openQuickLaunch(page, "site");
        const button = panel.getByRole("button", { name: "Check out locally" });
        assert.equal(await button.isDisabled(), true);
        assert.equal(await tooltipOf(page, button), "Configure a workspace folder before checking out repositories");
      },
    );
  });
});

describe("the project page's tools", () => {
  it("drops an editor list that answers after another folder opened, and opens the chosen editor", async () => {
    await withSession(
      {
        commands: startupCommands({
          scan_builds: scanResult([entry("app"), entry("web")]),
          load_agent_tool_settings: tools,
          open_project_editor: null,
          open_project_terminal: null,
          open_system_trash: null,
          available_project_editors: [{ id: "vscode", label: "Visual Studio Code" }],
        }),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await session.fake.hold("available_project_editors");
        await page.getByRole("button", { name: "Open project workspace for app", exact: true }).click();
        await session.waitForPending("available_project_editors");
        await page.getByRole("button", { name: "Back to Projects" }).click();
        await page.getByRole("button", { name: "Open project workspace for web", exact: true }).click();
        await session.waitForPending("available_project_editors", 2);
        await session.fake.release("available_project_editors", { value: [{ id: "zed", label: "Zed" }] }, 1);
        await page.getByRole("button", { name: "Open editor" }).waitFor();
        await eventually(() => page.getByRole("combobox", { name: "Installed editor" }).innerText(), "Zed");
        await session.fake.release("available_project_editors", { value: [{ id: "vscode", label: "Visual Studio Code" }] });
        await page.getByRole("button", { name: "Terminal" }).click();
        await session.waitForCalls("open_project_terminal");
        await page.mouse.move(0, 0);
        assert.equal(await page.getByRole("combobox", { name: "Installed editor" }).innerText(), "Zed", "the late answer for app was dropped");
        await page.getByRole("button", { name: "Open editor" }).click();
        await session.waitForCalls("open_project_editor");
        await page.mouse.move(0, 0);
        await page.getByRole("button", { name: "Open Trash" }).click();
        await session.waitForCalls("open_system_trash");
        assert.deepEqual(await argsOf(session, "open_project_editor"), [{ local: { rootId: "work", folder: "web" }, editor: "zed" }]);
        assert.deepEqual(await argsOf(session, "open_project_terminal"), [{ rootId: "work", folder: "web" }]);
      },
    );
  });

  it("holds every action while a TODO.md opens, and says so on this project's opener", async () => {
    await withSession(
      {
        commands: startupCommands({
          scan_builds: scanResult([entry("app")]),
          load_agent_tool_settings: tools,
          open_project_todo: { created: false, editorLabel: "Zed" },
          available_project_editors: [],
        }),
        hold: ["open_project_todo"],
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("button", { name: "Open project workspace for app", exact: true }).click();
        await page.getByRole("button", { name: "Open TODO.md for app" }).click();
        await page.getByRole("menuitem", { name: /^Zed/ }).click();
        await session.waitForPending("open_project_todo");
        for (const name of ["Reveal folder", "Terminal", "Copy path", "Open Trash", "Open coding agent for app"]) {
          assert.equal(await page.getByRole("button", { name }).isDisabled(), true, `${name} waits`);
        }
        assert.equal(await tooltipOf(page, page.getByRole("button", { name: "Open TODO.md for app" })), "Opening TODO.md");
        await session.fake.release("open_project_todo");
        await eventually(() => shownMessage(page), { severity: "success", text: "Opened TODO.md in Zed" });
        assert.equal(await page.getByRole("button", { name: "Reveal folder" }).isDisabled(), false);
      },
    );
  });
});
