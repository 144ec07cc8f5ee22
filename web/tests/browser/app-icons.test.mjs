// The app icon dialog in the built page against held answers: two jobs at a time, the third when
// one ends, a watcher delta that rebuilds every row mid-run, and a stop that cancels the running
// jobs and skips the rest.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, eventually, servePage, shownMessage, withSession } from "./support/browser.mjs";
import { agentToolsView, entry, scanResult, startupCommands } from "./support/fixtures.mjs";

const VIEWPORT = { width: 1720, height: 1000 };
const FOLDERS = ["alpha", "beta", "gamma"];

let server;
before(async () => {
  server = await servePage();
});
after(async () => {
  await server?.close();
});

const tools = agentToolsView({
  agents: [
    { id: "copilot", label: "GitHub Copilot", available: false, managedAvailable: false },
    { id: "claude", label: "Claude", available: true, managedAvailable: true },
  ],
});

const iconResult = (request) => ({
  jobId: request.jobId,
  agent: request.agent,
  agentLabel: "Claude",
  iconPath: ".vantorel/app-icon/icon.png",
  files: [".vantorel/app-icon/icon.png"],
  durationMs: 10,
  warning: null,
});

async function openDialog(session) {
  const { page } = session;
  await page.setViewportSize(VIEWPORT);
  await page.goto(server.url);
  const create = page.getByRole("button", { name: "Create App Icons (3)" });
  await create.waitFor();
  await eventually(() => create.isDisabled(), false);
  await create.click();
  const dialog = page.getByRole("dialog", { name: "Create App Icons (3)" });
  await dialog.waitFor();
  return dialog;
}

const phases = (dialog) =>
  dialog.locator("[data-app-icon-phase]").evaluateAll((items) =>
    items.map((item) => [item.querySelector(".MuiListItemText-primary")?.textContent, item.getAttribute("data-app-icon-phase"), item.querySelector(".MuiListItemText-secondary")?.textContent ?? ""]),
  );
const chips = (dialog) => dialog.locator("[data-app-icon-counts] .MuiChip-label").allInnerTexts();
const pendingFolders = async (session) => (await session.fake.pending("generate_project_app_icon")).map((args) => args.request.local.folder);

const commands = () =>
  startupCommands({
    scan_builds: scanResult(FOLDERS.map((folder) => entry(folder))),
    load_agent_tool_settings: tools,
    scan_local_delta: { upserts: FOLDERS.map((folder) => entry(folder, { sourceSizeBytes: 100 })), removed: [], catalogChanged: false },
    cancel_project_app_icon_jobs: 2,
  });

describe("the app icon dialog", () => {
  it("runs two at a time, starts the third when the first ends, and keeps its phases through a rescan", async () => {
    await withSession({ commands: commands(), hold: ["generate_project_app_icon"] }, async (session) => {
      const { page } = session;
      const dialog = await openDialog(session);
      assert.equal(await dialog.getByRole("combobox", { name: "Agent" }).innerText(), "Claude", "the only managed agent is chosen");
      await dialog.getByRole("button", { name: "Create 3 icons" }).click();
      await session.waitForPending("generate_project_app_icon", 2);
      assert.deepEqual(await pendingFolders(session), ["alpha", "beta"]);
      const [first] = await session.fake.pending("generate_project_app_icon");
      assert.equal(first.request.agent, "claude");
      assert.equal(first.request.directoryIdentity, "identity-alpha");
      assert.match(first.request.jobId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

      await session.waitForListener("local-fs-changed");
      await session.fake.emit("local-fs-changed", { generation: 1, fullRescan: false, changes: FOLDERS.map((folder) => ({ rootId: "work", folder })) });
      await session.waitForCalls("scan_local_delta");
      // The rows behind the dialog now show the rescanned folders.
      await page.locator("tbody").getByText("100 B").first().waitFor();
      assert.deepEqual(await phases(dialog), [
        ["alpha", "running", "Generating and validating icon set"],
        ["beta", "running", "Generating and validating icon set"],
        ["gamma", "queued", "Ready to generate"],
      ]);

      await session.fake.release("generate_project_app_icon", { value: iconResult(first.request) });
      await eventually(() => pendingFolders(session), ["beta", "gamma"]);
      assert.deepEqual(await chips(dialog), ["1 created", "2 running"]);
      for (const args of await session.fake.pending("generate_project_app_icon")) {
        await session.fake.release("generate_project_app_icon", args.request.local.folder === "beta" ? { error: "The artwork did not validate" } : { value: iconResult(args.request) });
      }
      await dialog.getByRole("button", { name: "Done" }).waitFor();
      assert.deepEqual(await phases(dialog), [
        ["alpha", "created", "Installed .vantorel/app-icon/icon.png"],
        ["beta", "failed", "The artwork did not validate"],
        ["gamma", "created", "Installed .vantorel/app-icon/icon.png"],
      ]);
      await eventually(() => shownMessage(page), { severity: "success", text: "2 app icons created" });
      const deltas = (await session.calls()).filter((call) => call.cmd === "scan_local_delta").map((call) => call.args.request.changes);
      assert.deepEqual(deltas.at(-1), [
        { rootId: "work", folder: "alpha" },
        { rootId: "work", folder: "gamma" },
      ]);
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "hidden" });
    });
  });

  it("stops: both running jobs are cancelled, the third is skipped, and nothing is reported", async () => {
    await withSession({ commands: commands(), hold: ["generate_project_app_icon"] }, async (session) => {
      const { page } = session;
      const dialog = await openDialog(session);
      await dialog.getByRole("button", { name: "Create 3 icons" }).click();
      await session.waitForPending("generate_project_app_icon", 2);
      const running = (await session.fake.pending("generate_project_app_icon")).map((args) => args.request.jobId);
      await page.keyboard.press("Escape");
      assert.equal(await dialog.isVisible(), true, "a running dialog stays");
      await dialog.getByRole("button", { name: "Stop remaining" }).click();
      await session.waitForCalls("cancel_project_app_icon_jobs");
      const [cancel] = (await session.calls()).filter((call) => call.cmd === "cancel_project_app_icon_jobs");
      assert.deepEqual([...cancel.args.request.jobIds].sort(), [...running].sort());
      await session.fake.release("generate_project_app_icon", { error: "App-icon job cancelled" });
      await session.fake.release("generate_project_app_icon", { error: "App-icon job cancelled" });
      await dialog.getByRole("button", { name: "Done" }).waitFor();
      assert.deepEqual(await chips(dialog), ["0 created", "3 cancelled"]);
      assert.deepEqual((await phases(dialog)).map(([, phase, message]) => [phase, message]), [
        ["cancelled", "App-icon job cancelled"],
        ["cancelled", "App-icon job cancelled"],
        ["cancelled", "Skipped after stop was requested"],
      ]);
      assert.equal((await session.commandNames()).includes("scan_local_delta"), false, "no refresh without a created icon");
      assert.equal(await shownMessage(page), null);
    });
  });

  it("opens for one row from Quick Launch, and says why a row with an icon is not eligible", async () => {
    await withSession(
      {
        commands: startupCommands({
          scan_builds: scanResult([entry("alpha"), entry("beta", { projectIconDataUrl: "data:image/png;base64,iVBORw0KGgo=" })]),
          load_agent_tool_settings: tools,
        }),
      },
      async (session) => {
        const { page } = session;
        await page.setViewportSize(VIEWPORT);
        await page.goto(server.url);
        await page.getByRole("button", { name: "Create App Icons (1)" }).waitFor();
        for (const [name, disabled, tooltip] of [
          ["beta", true, "This project already has an app icon"],
          ["alpha", false, "Create and install a managed project-owned app icon set"],
        ]) {
          await page.getByRole("row", { name: `Open project workspace for ${name}` }).hover();
          await page.getByRole("button", { name: `Open Quick Launch for ${name}` }).click();
          const button = page.getByRole("dialog", { name: `Quick Launch for ${name}` }).getByRole("button", { name: "Create App Icon" });
          await eventually(() => button.isDisabled(), disabled);
          assert.equal(await button.locator("xpath=..").getAttribute("aria-label"), tooltip);
          if (disabled) await page.keyboard.press("Escape");
          else await button.click();
        }
        const dialog = page.getByRole("dialog", { name: "Create App Icon" });
        await dialog.getByRole("button", { name: "Create icon" }).waitFor();
        assert.deepEqual(await phases(dialog), [["alpha", "queued", "Ready to generate"]]);
        await dialog.getByRole("button", { name: "Cancel" }).click();
        await dialog.waitFor({ state: "hidden" });
        assert.equal((await session.commandNames()).includes("generate_project_app_icon"), false);
      },
    );
  });
});
