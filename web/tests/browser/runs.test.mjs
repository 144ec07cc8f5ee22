// The Runs page: this session's runs beside the catalog's activity, durations under the
// test's clock, the filters, the details, and what a run offers.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, busyLabel, chooseAccountMenuItem, eventually, servePage, shownMessage, shownProjects, withSession } from "./support/browser.mjs";
import { catalog, scanResult } from "./support/fixtures.mjs";
import { DEPLOY, TEST, configured, linkedEntry, paletteFor, plainFolder, startedOn, workspaceCommands } from "./support/projects.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

const TEST_RESULT = { name: "Test", success: false, exitCode: null, cancelled: true, timedOut: false, warning: null };

async function openRuns(page) {
  await chooseAccountMenuItem(page, /^Runs/);
  await page.getByRole("heading", { name: "Runs" }).waitFor();
}

const cardTime = (card) => card.locator("[data-run-time]").textContent();
const duration = async (card) => (await cardTime(card)).split(" · ").at(-1);

describe("runs page", () => {
  it("counts durations only while a run is active, under the page's clock", async () => {
    const commands = workspaceCommands({
      overrides: { run_project_command: TEST_RESULT, cancel_project_command: true, scan_local_delta: { upserts: [], removed: [], catalogChanged: false } },
    });
    await withSession({ commands, hold: ["run_project_command"], clock: true }, async (session) => {
      const { page } = session;
      const tick = () => page.clock.runFor(500);
      await page.goto(server.url);
      for (let i = 0; i < 10 && (await busyLabel(page)) !== null; i += 1) await tick();
      await eventually(async () => (await shownProjects(page)).sort(), ["api", "shop"]);
      await page.keyboard.press("Control+k");
      await tick();
      await page.getByRole("dialog", { name: "Command Palette" }).waitFor();
      await tick();
      await page.keyboard.type("shop");
      await tick();
      await page.keyboard.press("Enter");
      await tick();
      await page.getByRole("combobox", { name: "Search commands for shop" }).waitFor();
      await tick();
      await page.keyboard.type("npm test");
      await tick();
      await page.keyboard.press("Enter");
      await tick();
      await session.waitForPending("run_project_command");
      await tick();

      // The header's activity indicator leads to the active runs.
      await page.getByRole("button", { name: "Open active runs: Running project command" }).click();
      await tick();
      await page.getByRole("heading", { name: "Runs" }).waitFor();
      assert.equal(await page.getByRole("tab", { name: "Active (1)" }).getAttribute("aria-selected"), "true");
      assert.equal(await page.getByRole("status").filter({ hasText: "active run" }).textContent(), "1 active run");
      const card = page.getByRole("article", { name: "Run “Test” for shop: Running" });
      await card.waitFor();
      assert.match(await cardTime(card), /^Started /);
      const base = Number((await duration(card)).replace("s", ""));
      await page.clock.runFor(59_000 - base * 1000);
      assert.equal(await duration(card), "59s");
      await page.clock.runFor(6_000);
      assert.equal(await duration(card), "1m 5s");
      await page.clock.runFor(3_720_000 - 65_000);
      assert.equal(await duration(card), "1h 2m");

      await card.getByRole("button", { name: "Cancel Run “Test” for shop" }).click();
      await tick();
      const stopping = page.getByRole("article", { name: "Run “Test” for shop: Stopping" });
      await stopping.waitFor();
      assert.equal(await stopping.getByRole("button", { name: "Cancel Run “Test” for shop" }).isDisabled(), true);
      assert.equal(await stopping.getByRole("button", { name: "Cancel Run “Test” for shop" }).textContent(), "Stopping…");
      assert.deepEqual(await session.fake.pending("cancel_project_command"), []);
      await session.fake.release("run_project_command");
      for (let i = 0; i < 4; i += 1) await tick();
      await page.getByText("No operations are running").waitFor();

      await page.getByRole("tab", { name: "Recent (1)" }).click();
      await tick();
      const done = page.getByRole("article", { name: "Run “Test” for shop: Cancelled" });
      await done.getByText("Project command “Test” was cancelled").waitFor();
      const finished = await cardTime(done);
      assert.match(finished, /^Finished /);
      await page.clock.runFor(10_000);
      assert.equal(await cardTime(done), finished);
    });
  });

  it("says so when there are no runs at all", async () => {
    await withSession({ commands: workspaceCommands() }, async (session) => {
      const { page } = session;
      await page.goto(server.url);
      await eventually(async () => (await shownProjects(page)).sort(), ["api", "shop"]);
      await openRuns(page);
      await page.getByText("No recent runs").waitFor();
      await page.getByText("Completed actions appear after Vantorel records them.").waitFor();
      await page.getByRole("tab", { name: "Active (0)" }).click();
      await page.getByText("No operations are running").waitFor();
      assert.equal(await page.getByRole("status").filter({ hasText: "active runs" }).textContent(), "0 active runs");
      await page.getByRole("button", { name: "Projects" }).click();
      await page.getByRole("checkbox", { name: "Select shop" }).waitFor();
    });
  });

  it("filters by text, type and status, searches collapsed details, and offers nothing on catalog runs", async () => {
    const now = Date.now();
    const activity = [
      { id: "a1", action: "git-init", target: "work:shop", message: "Initialized Git in shop", outcome: "error", timestamp: Math.floor(now / 1000) - 60 },
      { id: "a2", action: "trash-local", target: "work:old", message: "Moved old to Trash", outcome: "success", timestamp: now - 120_000 },
    ];
    const failingInit = () =>
      window.__VANTOREL_FAKE_SHELL__.handle("initialize_git_repo", () => {
        throw "Could not initialize Git in notes: disk quota exceeded";
      });
    const { plainFolder } = await import("./support/projects.mjs");
    const commands = workspaceCommands({ folders: [plainFolder("notes")], overrides: { load_project_catalog: catalog({ activity }) } });
    await withSession({ commands, setup: failingInit }, async (session) => {
      const { page } = session;
      await page.goto(server.url);
      await eventually(() => busyLabel(page), null);
      await eventually(async () => (await shownProjects(page)).sort(), ["api", "notes", "shop"]);
      await page.getByRole("button", { name: "Open recent runs" }).click();
      assert.equal(await page.getByRole("tab", { name: "Recent (2)" }).getAttribute("aria-selected"), "true");
      await page.getByRole("tab", { name: "Active (0)" }).click();
      await page.getByText("No operations are running").waitFor();
      await page.getByRole("tab", { name: "Recent (2)" }).click();
      const catalogRun = page.getByRole("article", { name: "Initialize Git repository for shop: Failed" });
      await catalogRun.waitFor();
      // No Retry or Cancel on a catalog run; its project is one click away.
      assert.deepEqual(await catalogRun.getByRole("button").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-label"))), ["Open project shop"]);
      await page.getByText("Recent includes this session's diagnostics plus durable project activity from the local catalog.", { exact: false }).waitFor();

      await catalogRun.getByRole("button", { name: "Open project shop" }).click();
      await page.getByRole("region", { name: "shop project workspace" }).waitFor();
      await page.getByRole("button", { name: "Back to Projects" }).click();
      await page.getByRole("checkbox", { name: "Select notes" }).check();
      await page.getByRole("button", { name: "Initialize Git (1)" }).click();
      const dialog = page.getByRole("dialog", { name: "Initialize Work/notes" });
      await dialog.getByRole("button", { name: "Initialize 1" }).click();
      await dialog.getByText("Initialized 0 projects. 1 failed.").waitFor();
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "hidden" });
      await openRuns(page);
      await page.getByRole("tab", { name: "Recent (3)" }).click();

      const search = page.getByRole("textbox", { name: "Search runs" });
      await search.fill("quota");
      const mine = page.getByRole("article", { name: "Initialize Git repository for notes: Failed" });
      await mine.waitFor();
      assert.equal(await page.getByRole("article").count(), 1);
      assert.equal(await mine.getByText("Work/notes: Could not initialize Git in notes: disk quota exceeded").count(), 0);
      await mine.getByRole("button", { name: "Show details for Initialize Git repository" }).click();
      await mine.getByText("Work/notes: Could not initialize Git in notes: disk quota exceeded").waitFor();
      assert.equal(await mine.getByRole("button", { name: "Retry Initialize Git repository for notes" }).count(), 1);

      await search.fill("");
      await page.getByRole("combobox", { name: "Type" }).click();
      await page.getByRole("option", { name: "Trash" }).click();
      await eventually(() => page.getByRole("article").count(), 1);
      await page.getByRole("combobox", { name: "Type" }).click();
      await page.getByRole("option", { name: "All types" }).click();
      await page.getByRole("combobox", { name: "Status" }).click();
      await page.getByRole("option", { name: "Failed" }).click();
      await eventually(() => page.getByRole("article").count(), 2);
      await search.fill("nothing like this");
      await page.getByText("No runs match these filters").waitFor();
      await search.fill("");
      // The Active tab does not offer "Failed": the filter returns to all statuses.
      await page.getByRole("tab", { name: "Active (0)" }).click();
      await page.getByRole("tab", { name: "Recent (3)" }).click();
      await eventually(() => page.getByRole("article").count(), 3);
      assert.equal(await page.getByRole("combobox", { name: "Status" }).textContent(), "All statuses");
    });
  });
});

describe("retrying a project command", () => {
  const cases = [
    ["runs again in the folder it ran in", null, null],
    ["refuses a folder renamed away", "storefront", "The project for this run is no longer available."],
    // The same folder on disk: its identity stays, only the letters of its name changed.
    ["refuses a folder renamed in letter case only", "Shop", "The project for this run is no longer available."],
  ];
  for (const [name, renamedTo, refusal] of cases) {
    it(name, async () => {
      const quiet = { scan_local_delta: { upserts: [], removed: [], catalogChanged: false } };
      await withSession(
        { commands: workspaceCommands({ overrides: quiet }), failures: { run_project_command: "The command exited with status 1." } },
        async (session) => {
          const { page } = session;
          await startedOn(session, server.url, ["api", "shop"]);
          await paletteFor(page, "shop");
          await page.keyboard.type("npm test");
          await page.keyboard.press("Enter");
          await eventually(() => shownMessage(page), { severity: "error", text: "The command exited with status 1." });
          if (renamedTo !== null) {
            const remote = "git@github.com:octo/shop.git";
            const renamed = linkedEntry(renamedTo, {
              remote,
              remotes: [{ name: "origin", url: remote }],
              projectConfig: configured([DEPLOY, TEST]),
              directoryIdentity: "identity-shop",
            });
            await session.fake.answer("scan_builds", scanResult([renamed]));
            await session.waitForListener("local-fs-changed");
            await session.fake.emit("local-fs-changed", { generation: 1, changes: [], fullRescan: true });
            await session.waitForCalls("scan_builds", 2);
            await eventually(() => busyLabel(page), null);
          }
          await openRuns(page);
          await page.getByRole("tab", { name: "Recent (1)" }).click();
          await page.getByRole("button", { name: "Retry Run “Test” for shop" }).click();
          const runs = async () => (await session.calls()).filter((call) => call.cmd === "run_project_command").map((call) => call.args.request);
          if (refusal === null) {
            await eventually(async () => (await runs()).map((run) => [run.folder, run.commandIndex]), [["shop", 1], ["shop", 1]]);
          } else {
            await eventually(() => shownMessage(page), { severity: "warning", text: refusal });
            assert.deepEqual((await runs()).map((run) => run.folder), ["shop"], "the command ran only the first time");
          }
        },
      );
    });
  }
});

describe("runs of a page before this one", () => {
  it("shows the project command and app-icon job a page before it left running, cancels each, and lets each go when the core ends it", async () => {
    const command = "6f1c9e2a-0000-4000-8000-000000000001";
    const icon = "6f1c9e2a-0000-4000-8000-000000000002";
    const started = Date.now() - 90_000;
    const listed = {
      projectCommands: [{ jobId: command, rootId: "work", folder: "shop", commandIndex: 1, name: "Test", cancelling: false, startedAt: started }],
      appIconJobs: [{ jobId: icon, rootId: "work", folder: "notes", agent: "claude", cancelling: false, startedAt: started + 1000 }],
    };
    const commands = workspaceCommands({
      folders: [plainFolder("notes")],
      overrides: {
        list_active_jobs: listed,
        cancel_project_command: true,
        cancel_project_app_icon_jobs: 1,
        scan_local_delta: { upserts: [], removed: [], catalogChanged: false },
      },
    });
    await withSession({ commands }, async (session) => {
      const { page } = session;
      await page.goto(server.url);
      await eventually(() => busyLabel(page), "Running project command · Creating 1 app icon");
      await page.getByRole("button", { name: /^Open active runs/ }).click();
      await page.getByRole("heading", { name: "Runs" }).waitFor();
      assert.equal(await page.getByRole("tab", { name: "Active (2)" }).getAttribute("aria-selected"), "true");
      const commandCard = page.getByRole("article", { name: "Run “Test” for shop: Running" });
      const iconCard = page.getByRole("article", { name: "Create app icon for notes: Running" });
      await commandCard.getByText("Running the reviewed project command started before this page loaded").waitFor();
      await iconCard.getByText("Generating and validating an icon with Claude").waitFor();
      assert.match(await cardTime(commandCard), /^Started /);
      assert.match(await duration(commandCard), /^[12]m \d+s$/, "the run counts from when the core started it");

      await commandCard.getByRole("button", { name: "Cancel Run “Test” for shop" }).click();
      await page.getByRole("article", { name: "Run “Test” for shop: Stopping" }).waitFor();
      await iconCard.getByRole("button", { name: "Cancel Create app icon for notes" }).click();
      await page.getByRole("article", { name: "Create app icon for notes: Stopping" }).waitFor();
      await eventually(async () => (await session.calls()).filter((call) => call.cmd.startsWith("cancel_project")).map((call) => [call.cmd, call.args]), [
        ["cancel_project_command", { request: { jobId: command } }],
        ["cancel_project_app_icon_jobs", { request: { jobIds: [icon] } }],
      ]);

      // The core ended both and recorded what became of them.
      const now = Date.now();
      await session.fake.answer(
        "load_project_catalog",
        catalog({
          activity: [
            { id: "b1", action: "app-icon", target: "work:notes", message: "Managed app icon generation cancelled with Claude", outcome: "cancelled", timestamp: now },
            { id: "b2", action: "project-command", target: "work:shop", message: 'Project command "Test" cancelled with exit code 1', outcome: "cancelled", timestamp: now },
          ],
        }),
      );
      await session.fake.answer("list_active_jobs", { projectCommands: [], appIconJobs: [] });
      await page.getByText("No operations are running").waitFor();
      await eventually(() => busyLabel(page), null);
      await page.getByRole("tab", { name: "Recent (2)" }).click();
      await page.getByRole("article", { name: "Run “Test” for shop: Cancelled" }).waitFor();
      await page.getByRole("article", { name: "Create app icon for notes: Cancelled" }).waitFor();
      assert.deepEqual(
        (await session.calls()).filter((call) => call.cmd === "scan_local_delta").map((call) => call.args),
        [{ request: { changes: [{ rootId: "work", folder: "shop" }, { rootId: "work", folder: "notes" }] } }],
        "the projects the jobs worked in are scanned again",
      );
    });
  });

  it("keeps the page to one project command while one of a page before it runs, a retry included", async () => {
    const inherited = "6f1c9e2a-0000-4000-8000-000000000003";
    const listed = {
      projectCommands: [{ jobId: inherited, rootId: "work", folder: "shop", commandIndex: 0, name: "Deploy", cancelling: false, startedAt: Date.now() }],
      appIconJobs: [],
    };
    const commands = workspaceCommands({ overrides: { list_active_jobs: listed, scan_local_delta: { upserts: [], removed: [], catalogChanged: false } } });
    await withSession(
      { commands, failures: { run_project_command: "The command exited with status 1." }, hold: ["list_active_jobs"] },
      async (session) => {
        const { page } = session;
        await startedOn(session, server.url, ["api", "shop"]);
        // A run of this page failed before the core's listing came.
        await paletteFor(page, "shop");
        await page.keyboard.type("npm test");
        await page.keyboard.press("Enter");
        await eventually(() => shownMessage(page), { severity: "error", text: "The command exited with status 1." });
        await session.fake.unhold("list_active_jobs");
        await session.fake.release("list_active_jobs");
        await eventually(() => busyLabel(page), "Running project command");

        await openRuns(page);
        await page.getByRole("article", { name: "Run “Deploy” for shop: Running" }).waitFor();
        await page.getByRole("tab", { name: "Recent (1)" }).click();
        await page.getByRole("button", { name: "Retry Run “Test” for shop" }).click();
        await eventually(() => shownMessage(page), { severity: "warning", text: "Another project command is already running." });
        assert.equal((await session.calls()).filter((call) => call.cmd === "run_project_command").length, 1, "the retry started nothing");
        assert.equal(await busyLabel(page), "Running project command");
      },
    );
  });
});
