// The settings view in Chromium against the built page: its cards from what the fake core
// answers, the developer tool settings saved through the shell, and its buttons into the
// account dialogs.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, eventually, loadPage, openViewFromAccountMenu, servePage, shownMessage, withSession } from "./support/browser.mjs";
import { agentToolsView, ROOT, scanResult, signedInCommands, startupCommands, updateCheck, updateInfo, workspaceSettings } from "./support/fixtures.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

async function openSettings(session) {
  const { page } = session;
  await loadPage(page, server.url);
  await openViewFromAccountMenu(session, "Settings");
}

const region = (page, name) => page.getByRole("region", { name, exact: true });

describe("the settings view", () => {
  it("saves the developer tool settings through the shell and shows the answer", async () => {
    await withSession({ commands: startupCommands() }, async (session) => {
      const { page } = session;
      await openSettings(session);
      await page.evaluate(() =>
        window.__VANTOREL_FAKE_SHELL__.handle("save_agent_tool_settings", (args) => ({
          settings: args.settings,
          terminals: [{ id: "gnome-terminal", label: "GNOME Terminal" }],
          agents: [],
          todoEditors: [{ id: "system", label: "System default" }],
          platform: "Linux",
          warning: null,
        })),
      );
      const tools = region(page, "Developer tools");
      await tools.getByText("Configure the terminal, coding agents, and default TODO.md editor used for local projects on Linux.").waitFor();
      const save = tools.getByRole("button", { name: "Save tool settings" });
      assert.equal(await save.isDisabled(), true);
      await tools.getByLabel("Claude parameters").fill("--permission-mode plan");
      await save.click();
      await eventually(() => shownMessage(page), { severity: "success", text: "Developer tool settings saved" });
      const saved = (await session.calls()).filter((call) => call.cmd === "save_agent_tool_settings").map((call) => call.args);
      assert.deepEqual(saved, [
        { settings: { schemaVersion: 1, terminalId: "gnome-terminal", todoEditorId: "system", copilotArgs: "", claudeArgs: "--permission-mode plan" } },
      ]);
      assert.equal(await save.isDisabled(), true);
      assert.equal(await tools.getByLabel("Claude parameters").inputValue(), "--permission-mode plan");
    });
  });

  it("shows a failed save in the message line and in the card, keeping the draft", async () => {
    const failure = "Unsupported coding-agent argument: --resume";
    await withSession({ commands: startupCommands(), failures: { save_agent_tool_settings: failure } }, async (session) => {
      const { page } = session;
      await openSettings(session);
      const tools = region(page, "Developer tools");
      await tools.getByLabel("GitHub Copilot parameters").fill("--resume");
      await tools.getByRole("button", { name: "Save tool settings" }).click();
      await eventually(() => shownMessage(page), { severity: "error", text: failure });
      await tools.locator(".MuiAlert-colorError").getByText(failure).waitFor();
      assert.equal(await tools.getByLabel("GitHub Copilot parameters").inputValue(), "--resume");
      assert.equal(await tools.getByRole("button", { name: "Save tool settings" }).isEnabled(), true);
    });
  });

  it("holds the update download while tool edits are unsaved, and lets it go when the view goes", async () => {
    const commands = startupCommands({ check_app_update: updateCheck(updateInfo("0.7.0")) });
    await withSession({ commands }, async (session) => {
      const { page } = session;
      await openSettings(session);
      const download = page.getByRole("button", { name: "Download & restart…" });
      await eventually(() => download.isEnabled(), true);
      await region(page, "Developer tools").getByLabel("Claude parameters").fill("--model x");
      assert.equal(await download.isDisabled(), true);
      await page.getByRole("button", { name: "Projects", exact: true }).click();
      await openViewFromAccountMenu(session, "Settings");
      // The edits went with the view; the download is offered again.
      assert.equal(await region(page, "Developer tools").getByLabel("Claude parameters").inputValue(), "");
      await eventually(() => download.isEnabled(), true);
    });
  });

  it("shows the account with its avatar, opens the profile, and opens the GitHub and workspace dialogs", async () => {
    const errorRoot = { id: "gone", label: "Archive", path: "/media/archive/projects" };
    const commands = signedInCommands("octo", [], {
      load_workspace_settings: workspaceSettings({ roots: [ROOT, errorRoot] }),
      scan_builds: scanResult([], {
        roots: [ROOT, errorRoot],
        rootErrors: [{ rootId: "gone", label: "Archive", message: "Workspace folder /media/archive/projects is unavailable" }],
      }),
      open_external_url: null,
    });
    await withSession({ commands }, async (session) => {
      const { page } = session;
      await openSettings(session);
      const account = region(page, "GitHub account");
      await account.getByRole("heading", { name: "octo" }).waitFor();
      await account.getByText("Connected to GitHub. The credential is stored in the operating system credential store.").waitFor();
      const avatar = account.getByRole("img", { name: "octo" });
      assert.equal(await avatar.getAttribute("src"), "https://github.com/octo.png?size=96");
      await eventually(() => avatar.evaluate((image) => image.complete && image.naturalWidth), 1);
      assert.ok(session.imageRequests.includes("https://github.com/octo.png?size=96"));

      await account.getByRole("button", { name: "Open profile" }).click();
      await session.waitForCalls("open_external_url");
      const opened = (await session.calls()).filter((call) => call.cmd === "open_external_url").map((call) => call.args);
      assert.deepEqual(opened, [{ request: { url: "https://github.com/octo" } }]);

      const workspaces = region(page, "Workspace folders");
      const broken = workspaces.getByRole("listitem", { name: "Archive" });
      await broken.getByText("Workspace folder /media/archive/projects is unavailable").waitFor();
      assert.equal(await workspaces.getByRole("listitem", { name: "Work" }).getByText("Checkout destination").count(), 1);
      assert.equal(await broken.getByText("Checkout destination").count(), 0);

      await account.getByRole("button", { name: "Manage GitHub" }).click();
      const github = page.getByRole("dialog", { name: "GitHub connection" });
      await github.waitFor();
      await github.getByRole("button", { name: "Close" }).click();
      await github.waitFor({ state: "detached" });

      await workspaces.getByRole("button", { name: "Manage workspaces" }).click();
      const folders = page.getByRole("dialog", { name: "Workspace folders" });
      await folders.getByText("Workspace folder /media/archive/projects is unavailable").waitFor();
      await folders.getByRole("button", { name: "Cancel" }).click();
      await folders.waitFor({ state: "detached" });
    });
  });

  it("shows local mode, the stored portfolio location and a load warning of the tools", async () => {
    const commands = startupCommands({
      load_agent_tool_settings: agentToolsView({ warning: "No supported terminal was found" }),
      project_metadata_storage_status: {
        provider: "onedrive",
        label: "OneDrive",
        path: "/home/dev/OneDrive/Vantorel/metadata.json",
        localMirrorPath: "/home/dev/.local/share/vantorel/metadata.json",
        syncEnabled: true,
        available: true,
        readOnly: false,
        warning: null,
      },
    });
    await withSession({ commands }, async (session) => {
      const { page } = session;
      await openSettings(session);
      const storage = region(page, "Portfolio data sync");
      assert.equal(await storage.getByTestId("storage-chip").innerText(), "OneDrive");
      await storage.getByText("/home/dev/.local/share/vantorel/metadata.json").waitFor();
      const account = region(page, "GitHub account");
      await account.getByRole("heading", { name: "Local mode" }).waitFor();
      assert.equal(await account.getByRole("button", { name: "Open profile" }).count(), 0);
      await account.getByRole("button", { name: "Connect GitHub" }).waitFor();
      await region(page, "Developer tools").getByText("No supported terminal was found").waitFor();
    });
  });
});
