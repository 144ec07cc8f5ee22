// The batch publish from the bulk bar: names checked across the batch, one scan after the
// other with a failure kept in its row, a review of all, one push after the other, and a Retry
// for the failed row only.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, busyLabel, chooseAccountMenuItem, eventually, servePage, shownProjects, withSession } from "./support/browser.mjs";
import { scanResult } from "./support/fixtures.mjs";
import { linkedEntry, plainFolder, workspaceCommands } from "./support/projects.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

const report = { files: 4, skipped: 0, skippedFiles: [], historyScanned: false, findings: [], snapshot: `tree:${"d".repeat(40)}` };

describe("batch publish", () => {
  it("scans three folders with the second failing, reviews them, and retries only the failed one", async () => {
    const folders = ["alpha", "beta", "gamma"].map(plainFolder);
    const failBeta = () =>
      window.__VANTOREL_FAKE_SHELL__.handle("scan_publish", (args) => {
        if (args.request.folder === "beta") throw "Could not verify the project Git repository";
        return { files: 4, skipped: 0, skippedFiles: [], historyScanned: false, findings: [], snapshot: `tree:${"d".repeat(40)}` };
      });
    await withSession({ commands: workspaceCommands({ folders }), setup: failBeta, hold: ["scan_publish"] }, async (session) => {
      const { page } = session;
      await page.goto(server.url);
      await eventually(() => busyLabel(page), null);
      await eventually(async () => (await shownProjects(page)).sort(), ["alpha", "api", "beta", "gamma", "shop"]);
      for (const name of ["alpha", "beta", "gamma", "shop"]) await page.getByRole("checkbox", { name: `Select ${name}` }).check();
      await page.getByRole("group", { name: "Bulk actions" }).getByRole("button", { name: "Publish private (3)…" }).click();
      const dialog = page.getByRole("dialog", { name: "Publish 3 selected projects to GitHub" });
      await dialog.waitFor();
      const names = dialog.getByRole("textbox", { name: "Repository name" });
      const scan = dialog.getByRole("button", { name: "Scan 3 projects" });
      await names.nth(2).fill("Alpha");
      await eventually(() => dialog.getByText("Repository names must be unique within this batch.").count(), 2);
      assert.equal(await scan.isDisabled(), true);
      await names.nth(2).fill("gamma");
      await names.nth(1).fill("beta-site");
      await scan.click();
      await dialog.getByText("Scanning Work/alpha…").waitFor();
      await page.keyboard.press("Escape");
      await session.fake.release("scan_publish");
      // A delta mid-pass turns beta into a Git folder; the pass keeps the rows it started with.
      await session.fake.answer("scan_builds", scanResult([linkedEntry("shop"), plainFolder("alpha"), linkedEntry("beta"), plainFolder("gamma")]));
      await session.fake.emit("local-fs-changed", { generation: 1, fullRescan: true, changes: [] });
      await dialog.getByText("Scanning Work/beta…").waitFor();
      await session.fake.release("scan_publish");
      await session.fake.release("scan_publish");
      await dialog.getByText("2 of 3 projects are ready.", { exact: false }).waitFor();
      const cards = await dialog.locator("[data-batch-review]").allInnerTexts();
      assert.deepEqual(
        cards.map((text) => text.split("\n").filter((line) => line.trim() !== "").slice(0, 3).join(" | ")),
        [
          "Ready | Work/alpha | → alpha",
          "Scan failed | Work/beta | → beta-site",
          "Ready | Work/gamma | → gamma",
        ].map((line) => line),
      );
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "hidden" });

      await chooseAccountMenuItem(page, /^Runs/);
      const run = page.getByRole("article", { name: "Scan 3 projects before publishing for 3 projects: Failed" });
      await run.getByText("Scanned 2 projects; 1 failed").waitFor();
      const before = (await session.calls()).filter((c) => c.cmd === "scan_publish").length;
      await session.fake.unhold("scan_publish");
      await run.getByRole("button", { name: "Retry Scan 3 projects before publishing for 3 projects" }).click();
      const single = page.getByRole("dialog", { name: "Publish beta to GitHub" });
      await single.waitFor();
      assert.equal(await single.getByRole("textbox", { name: "Repository name" }).inputValue(), "beta-site");
      await single.getByRole("button", { name: "Scan for secrets" }).click();
      await single.getByRole("alert").filter({ hasText: "Could not verify the project Git repository" }).waitFor();
      const sent = (await session.calls()).filter((c) => c.cmd === "scan_publish").slice(before).map((c) => c.args.request);
      assert.deepEqual(sent, [{ rootId: "work", folder: "beta" }]);
    });
  });

  it("publishes the ready rows one after the other, skips the unaccepted one, and retries only the failed push", async () => {
    const folders = ["alpha", "beta", "gamma", "delta"].map(plainFolder);
    const answers = () => {
      const fake = window.__VANTOREL_FAKE_SHELL__;
      fake.handle("scan_publish", (args) => ({
        files: 4,
        skipped: 0,
        skippedFiles: [],
        historyScanned: false,
        snapshot: `tree:${"d".repeat(40)}`,
        findings:
          args.request.folder === "delta"
            ? [{ file: "a.js", line: 1, rule: "GitHub personal access token", match: "[redacted: 40 characters]", severity: "critical", where: "worktree", canOverride: true }]
            : [],
      }));
      fake.handle("publish_repo", (args) => {
        if (args.request.folder === "beta") throw "GitHub rejected the push";
        return { ok: true, url: `https://github.com/octo/${args.request.name}`, steps: [`Created private repo octo/${args.request.name}`] };
      });
    };
    await withSession({ commands: workspaceCommands({ folders }), setup: answers, hold: ["publish_repo"] }, async (session) => {
      const { page } = session;
      const calls = async (cmd) => (await session.calls()).filter((c) => c.cmd === cmd);
      await page.goto(server.url);
      await eventually(() => busyLabel(page), null);
      await eventually(async () => (await shownProjects(page)).sort(), ["alpha", "api", "beta", "delta", "gamma", "shop"]);
      for (const name of ["alpha", "beta", "gamma", "delta"]) await page.getByRole("checkbox", { name: `Select ${name}` }).check();
      await page.getByRole("group", { name: "Bulk actions" }).getByRole("button", { name: "Publish private (4)…" }).click();
      const dialog = page.getByRole("dialog", { name: "Publish 4 selected projects to GitHub" });
      await dialog.getByRole("textbox", { name: "Repository name" }).nth(1).fill("beta-site");
      await dialog.getByRole("button", { name: "Scan 4 projects" }).click();
      await dialog.getByText("3 of 4 projects are ready.", { exact: false }).waitFor();
      const catalogLoads = (await calls("load_project_catalog")).length;
      await dialog.getByRole("button", { name: "Publish 3 projects" }).click();
      await dialog.getByText("Publishing Work/alpha…").waitFor();
      await page.keyboard.press("Escape");
      assert.equal(await dialog.getByRole("button").count(), 0, "nothing closes the dialog while it publishes");
      // A delta mid-pass turns alpha into a Git folder; the pass keeps the rows and the ready set it started with.
      await session.fake.answer("scan_builds", scanResult([linkedEntry("shop"), linkedEntry("alpha"), ...["beta", "gamma", "delta"].map(plainFolder)]));
      await session.fake.emit("local-fs-changed", { generation: 1, fullRescan: true, changes: [] });
      for (let i = 0; i < 3; i += 1) await session.fake.release("publish_repo");
      await dialog.getByText("Published 2 projects. 1 failed. 1 skipped.").waitFor();
      const cards = await dialog.locator("[data-batch-done]").allInnerTexts();
      assert.deepEqual(
        cards.map((text) => text.split("\n").filter((line) => line.trim() !== "").slice(0, 2).join(" | ")),
        [
          "Published | Work/alpha → alpha",
          "Failed | Work/beta → beta-site",
          "Published | Work/gamma → gamma",
          "Skipped | Work/delta → delta",
        ],
      );
      assert.deepEqual((await calls("publish_repo")).map((c) => [c.args.request.folder, c.args.request.name, c.args.request.overrideRisks]), [
        ["alpha", "alpha", false],
        ["beta", "beta-site", false],
        ["gamma", "gamma", false],
      ]);
      await eventually(async () => (await calls("load_project_catalog")).length, catalogLoads + 1);
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "hidden" });

      await chooseAccountMenuItem(page, /^Runs/);
      const run = page.getByRole("article", { name: "Publish 3 projects to GitHub for 3 projects: Failed" });
      await run.getByText("Published 2 projects; 1 failed").waitFor();
      await run.getByRole("button", { name: "Show details for Publish 3 projects to GitHub" }).click();
      await run.getByText("beta: GitHub rejected the push").waitFor();
      const scansBefore = (await calls("scan_publish")).length;
      const pushesBefore = (await calls("publish_repo")).length;
      await session.fake.unhold("publish_repo");
      await run.getByRole("button", { name: "Retry Publish 3 projects to GitHub for 3 projects" }).click();
      const single = page.getByRole("dialog", { name: "Publish beta to GitHub" });
      await single.waitFor();
      assert.equal(await single.getByRole("textbox", { name: "Repository name" }).inputValue(), "beta-site");
      await single.getByRole("button", { name: "Scan for secrets" }).click();
      await single.getByRole("button", { name: "Create private repo & push" }).click();
      await single.getByRole("alert").filter({ hasText: "GitHub rejected the push" }).waitFor();
      assert.deepEqual((await calls("scan_publish")).slice(scansBefore).map((c) => c.args.request), [{ rootId: "work", folder: "beta" }]);
      assert.deepEqual((await calls("publish_repo")).slice(pushesBefore).map((c) => [c.args.request.folder, c.args.request.name]), [["beta", "beta-site"]]);
    });
  });
});
