// The quick issue and the typed confirmation of a destructive project command, reached from
// the palette with the keyboard.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, chooseAccountMenuItem, eventually, servePage, shownMessage, withSession } from "./support/browser.mjs";
import { paletteFor, startedOn, workspaceCommands } from "./support/projects.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

const started = (session) => startedOn(session, server.url, ["api", "shop"]);

const requestsOf = async (session, cmd) =>
  (await session.calls()).filter((call) => call.cmd === cmd).map((call) => call.args.request);

async function runEntry(page, project, query) {
  const chosen = await paletteFor(page, project);
  await page.keyboard.type(query);
  await page.keyboard.press("Enter");
  return chosen;
}

describe("quick issue", () => {
  it("sends the trimmed title, submits only from the description, and keeps the texts after a refusal", async () => {
    await withSession({ commands: workspaceCommands({ overrides: { create_issue: { number: 7 } } }) }, async (session) => {
      const { page } = session;
      await started(session);
      await session.fake.fail("create_issue", "Issue titles can contain at most 256 characters.");
      await runEntry(page, "api", "quick issue");
      const dialog = page.getByRole("dialog", { name: "Quick issue - api" });
      await dialog.waitFor();
      const create = dialog.getByRole("button", { name: "Create issue" });
      await page.keyboard.type("   ");
      assert.equal(await create.isDisabled(), true);
      await page.keyboard.type("Fix the login  ");
      assert.equal(await dialog.getByText("18/256").count(), 1);
      // Control+Enter in the title does nothing special.
      await page.keyboard.press("Control+Enter");
      await page.waitForTimeout(200);
      assert.deepEqual(await requestsOf(session, "create_issue"), []);
      await page.keyboard.press("Tab");
      await page.keyboard.type("  It fails.\n");
      await page.keyboard.press("Control+Enter");
      await dialog.getByRole("alert").filter({ hasText: "Issue titles can contain at most 256 characters." }).waitFor();
      assert.deepEqual(await requestsOf(session, "create_issue"), [
        { owner: "octo", name: "api", title: "Fix the login", body: "It fails." },
      ]);
      assert.equal(await dialog.getByLabel("Title").inputValue(), "   Fix the login  ");
      await session.fake.answer("create_issue", { number: 7 });
      await create.click();
      await dialog.waitFor({ state: "hidden" });
      await eventually(() => shownMessage(page), { severity: "success", text: "Created api issue #7" });
      const cached = JSON.parse(await session.storageItem("vantorel.cache"));
      assert.equal(cached.repos.find((r) => r.name === "api").openIssuesCount, 1);
    });
  });
});

describe("destructive command confirmation", () => {
  it("refuses other spellings and sends one run for two quick Enters on a held answer", async () => {
    const result = { name: "Deploy", success: true, exitCode: 0, cancelled: false, timedOut: false, warning: null };
    await withSession(
      { commands: workspaceCommands({ overrides: { run_project_command: result, scan_local_delta: { upserts: [], removed: [], catalogChanged: false } } }), hold: ["run_project_command"] },
      async (session) => {
        const { page } = session;
        await started(session);
        await runEntry(page, "shop", "destructive");
        const dialog = page.getByRole("dialog", { name: "Run destructive project command?" });
        await dialog.waitFor();
        assert.equal(await dialog.locator("pre").textContent(), '["./deploy.sh","--prod"]');
        const run = dialog.getByRole("button", { name: "Run command" });
        for (const typed of ["deploy", "Deploy "]) {
          await dialog.getByRole("textbox").fill(typed);
          assert.equal(await run.isDisabled(), true, typed);
          await page.keyboard.press("Enter");
        }
        assert.equal((await requestsOf(session, "run_project_command")).length, 0);
        await dialog.getByRole("textbox").fill("Deploy");
        assert.equal(await run.isDisabled(), false);
        await page.keyboard.press("Enter");
        await page.keyboard.press("Enter");
        await session.waitForPending("run_project_command");
        await dialog.waitFor({ state: "hidden" });
        const sent = await requestsOf(session, "run_project_command");
        assert.equal(sent.length, 1);
        assert.equal(sent[0].confirmation, "Deploy");
        assert.equal(sent[0].commandIndex, 0);
        assert.equal(sent[0].rootId, "work");
        assert.equal(sent[0].folder, "shop");
        assert.equal(sent[0].expectedFingerprint, "f".repeat(64));
        assert.equal(sent[0].directoryIdentity, "identity-shop");
        await session.fake.release("run_project_command");
        await eventually(() => shownMessage(page), { severity: "success", text: "Project command “Deploy” finished (exit 0)." });
      },
    );
  });

  it("runs a plain command at once with no confirmation, and a Retry while another runs opens the dialog busy", async () => {
    const result = { name: "Test", success: true, exitCode: 0, cancelled: false, timedOut: false, warning: null };
    await withSession(
      { commands: workspaceCommands({ overrides: { scan_local_delta: { upserts: [], removed: [], catalogChanged: false } } }) },
      async (session) => {
        const { page } = session;
        await started(session);
        // A refused destructive run leaves a failed run with its Retry.
        await session.fake.fail("run_project_command", "The project command configuration changed. Refresh Vantorel and try again.");
        await runEntry(page, "shop", "deploy");
        const dialog = page.getByRole("dialog", { name: "Run destructive project command?" });
        await dialog.getByRole("textbox").fill("Deploy");
        await page.keyboard.press("Enter");
        await eventually(async () => (await shownMessage(page))?.severity, "error");
        await dialog.waitFor({ state: "hidden" });

        await session.fake.answer("run_project_command", result);
        await session.fake.hold("run_project_command");
        await runEntry(page, "shop", "npm test");
        await session.waitForPending("run_project_command");
        assert.equal(await dialog.count(), 0);
        const sent = await requestsOf(session, "run_project_command");
        assert.equal(sent.length, 2);
        assert.equal(sent[1].confirmation, null);

        await chooseAccountMenuItem(page, /^Runs/);
        await page.getByRole("tab", { name: "Recent (1)" }).click();
        await page.getByRole("button", { name: "Retry Run “Deploy” for shop" }).click();
        await dialog.waitFor();
        assert.equal(await dialog.getByRole("textbox").isDisabled(), true);
        assert.equal(await dialog.getByRole("button", { name: "Run command" }).isDisabled(), true);
        await dialog.getByRole("button", { name: "Cancel" }).click();
        await dialog.waitFor({ state: "hidden" });
        await session.fake.release("run_project_command");
        await eventually(() => shownMessage(page), { severity: "success", text: "Project command “Test” finished (exit 0)." });
        assert.equal((await requestsOf(session, "run_project_command")).length, 2);
      },
    );
  });
});
