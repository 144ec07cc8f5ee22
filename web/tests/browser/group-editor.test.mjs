// The group editor in the built page: the proposal for a new group, the reviewed files, the save
// with the preview's identities, and a rescan that lands while a preview is out.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, eventually, servePage, shownMessage, withSession } from "./support/browser.mjs";
import { catalog, entry, projectConfig, scanResult, startupCommands } from "./support/fixtures.mjs";

const VIEWPORT = { width: 1720, height: 1000 };

let server;
before(async () => {
  server = await servePage();
});
after(async () => {
  await server?.close();
});

const configFile = (fingerprint) => projectConfig({ fingerprint });

const previewEntry = (folder, projectIdentity, action) => ({
  local: { rootId: "work", folder },
  projectIdentity,
  action,
  contents: `schema: 2\ngroup:\n  id: web-app\n  # ${folder}\n`,
});

async function openEditor(session) {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  await page.goto(server.url);
  await page.locator("tbody tr[data-project-row-key]").first().waitFor();
  await page.getByRole("checkbox", { name: "Select web-app", exact: true }).check();
  await page.getByRole("checkbox", { name: "Select web-app-api", exact: true }).check();
  await page.getByRole("button", { name: "Group projects…" }).click();
  return page.getByRole("dialog", { name: "Group projects" });
}

const previews = async (session) => (await session.calls()).filter((call) => call.cmd === "preview_project_group").map((call) => call.args.request.projects);

describe("group editor", () => {
  it("proposes the group, previews the exact files and saves the reviewed batch", async () => {
    await withSession(
      {
        commands: startupCommands({
          scan_builds: scanResult([entry("web-app", { projectConfig: configFile("fp-app") }), entry("web-app-api")]),
          preview_project_group: [previewEntry("web-app", "identity-1", "update"), previewEntry("web-app-api", "identity-2", "create")],
          set_project_group: [
            { rootId: "work", folder: "web-app" },
            { rootId: "work", folder: "web-app-api" },
          ],
          scan_local_delta: { upserts: [], removed: [], catalogChanged: false },
          load_project_catalog: catalog(),
        }),
      },
      async (session) => {
        const { page } = session;
        const dialog = await openEditor(session);
        assert.equal(await dialog.getByRole("textbox", { name: "Product name" }).inputValue(), "Web App");
        assert.equal(await dialog.getByRole("textbox", { name: "Group ID" }).inputValue(), "web-app");
        assert.equal(await dialog.getByRole("radio", { name: "Set web-app as the parent project" }).isChecked(), true);
        assert.equal(await dialog.getByRole("textbox", { name: "Component label for web-app-api" }).inputValue(), "Api");
        assert.equal(await dialog.getByRole("spinbutton", { name: "Component order for web-app-api" }).inputValue(), "20");
        await dialog.getByText("Vantorel will create one parent/component relationship across the selected projects.").waitFor();

        await dialog.getByRole("textbox", { name: "Product name" }).fill("Café Tools");
        assert.equal(await dialog.getByRole("textbox", { name: "Group ID" }).inputValue(), "cafe-tools");
        await dialog.getByRole("textbox", { name: "Group ID" }).fill("web-app");
        await dialog.getByRole("textbox", { name: "Product name" }).fill("Web App");
        assert.equal(await dialog.getByRole("textbox", { name: "Group ID" }).inputValue(), "web-app", "an id edited by hand stays");

        await dialog.getByRole("spinbutton", { name: "Component order for web-app-api" }).fill("");
        await dialog.getByText("Order for web-app-api must be a whole number from 0 to 9999").waitFor();
        assert.equal(await dialog.getByRole("button", { name: "Review changes" }).isDisabled(), true);
        await dialog.getByRole("spinbutton", { name: "Component order for web-app-api" }).fill("20");

        await dialog.getByRole("button", { name: "Review changes" }).click();
        await dialog.getByText("These are the exact resulting files.", { exact: false }).waitFor();
        const [sent] = await previews(session);
        assert.deepEqual(sent, [
          {
            local: { rootId: "work", folder: "web-app" },
            expectedFingerprint: "fp-app",
            expectedProjectIdentity: null,
            group: { id: "web-app", label: "Web App", role: "parent", component: null, order: 0 },
          },
          {
            local: { rootId: "work", folder: "web-app-api" },
            expectedFingerprint: null,
            expectedProjectIdentity: null,
            group: { id: "web-app", label: "Web App", role: "component", component: "Api", order: 20 },
          },
        ]);
        const block = dialog.locator('[data-group-preview="web-app-api"]');
        assert.equal(await block.getByText("web-app-api/.vantorel.yaml").count(), 1);
        assert.equal(await block.locator(".MuiChip-label").innerText(), "Create");
        assert.equal(await block.locator("pre").innerText(), "schema: 2\ngroup:\n  id: web-app\n  # web-app-api\n");
        assert.equal(await dialog.locator('[data-group-preview="web-app"] .MuiChip-label').innerText(), "Update");

        await dialog.getByRole("button", { name: "Create group" }).click();
        await session.waitForCalls("set_project_group");
        await dialog.waitFor({ state: "hidden" });
        const saved = (await session.calls()).find((call) => call.cmd === "set_project_group").args.request.projects;
        assert.deepEqual(saved.map((member) => member.expectedProjectIdentity), ["identity-1", "identity-2"]);
        assert.deepEqual(saved.map((member) => ({ ...member, expectedProjectIdentity: null })), sent);
        await eventually(() => shownMessage(page), { severity: "success", text: "Web App saved across 2 projects." });
        assert.equal(await page.getByText("2 selected").count(), 0, "the selection is cleared");
      },
    );
  });

  it("applies a rescan that lands during a held preview only after it, starting the form over", async () => {
    const rescanned = entry("web-app", { projectConfig: configFile("fp-new") });
    await withSession(
      {
        commands: startupCommands({
          scan_builds: scanResult([entry("web-app", { projectConfig: configFile("fp-old") }), entry("web-app-api")]),
          preview_project_group: [previewEntry("web-app", "identity-1", "update"), previewEntry("web-app-api", "identity-2", "create")],
          scan_local_delta: { upserts: [rescanned], removed: [], catalogChanged: false },
        }),
        hold: ["preview_project_group"],
      },
      async (session) => {
        const { page } = session;
        const dialog = await openEditor(session);
        await dialog.getByRole("textbox", { name: "Component label for web-app-api" }).fill("Server");
        await dialog.getByRole("button", { name: "Review changes" }).click();
        await session.waitForPending("preview_project_group");
        await dialog.getByRole("button", { name: "Preparing preview…" }).waitFor();
        assert.equal(await dialog.getByRole("button", { name: "Cancel" }).isDisabled(), true, "no closing while the preview is out");
        await session.waitForListener("local-fs-changed");
        await session.fake.emit("local-fs-changed", { generation: 1, changes: [{ rootId: "work", folder: "web-app" }], fullRescan: false });
        await session.waitForCalls("scan_local_delta");
        await page.waitForTimeout(200);
        assert.equal(await dialog.getByRole("textbox", { name: "Component label for web-app-api" }).inputValue(), "Server", "held while the preview is out");
        await session.fake.release("preview_project_group");
        await dialog.getByRole("button", { name: "Review changes" }).waitFor();
        assert.equal(await dialog.getByRole("textbox", { name: "Component label for web-app-api" }).inputValue(), "Api", "started over");
        assert.equal(await dialog.getByRole("button", { name: "Create group" }).count(), 0);
        await session.fake.unhold("preview_project_group");
        await dialog.getByRole("button", { name: "Review changes" }).click();
        await session.waitForCalls("preview_project_group", 2);
        const second = (await previews(session))[1];
        assert.equal(second[0].expectedFingerprint, "fp-new");
      },
    );
  });

  it("shows a refused preview in the editor and keeps the form", async () => {
    await withSession(
      {
        commands: startupCommands({ scan_builds: scanResult([entry("web-app"), entry("web-app-api")]) }),
        failures: { preview_project_group: "Unknown or unavailable workspace root: work" },
      },
      async (session) => {
        const dialog = await openEditor(session);
        await dialog.getByRole("button", { name: "Review changes" }).click();
        await dialog.getByText("Unknown or unavailable workspace root: work").waitFor();
        assert.equal(await dialog.getByRole("textbox", { name: "Product name" }).inputValue(), "Web App");
        await dialog.getByRole("button", { name: "Cancel" }).click();
        await dialog.waitFor({ state: "hidden" });
      },
    );
  });
});
