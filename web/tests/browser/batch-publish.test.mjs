// The batch publish from the bulk bar: names checked across the batch, one scan after the
// other with a failure kept in its row, a review of all, and a Retry for the failed row only.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { busyLabel, eventually, servePage, shownProjects, withSession } from "./support/browser.mjs";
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

      await page.getByRole("button", { name: "Open account menu" }).click();
      await page.getByRole("menuitem", { name: /^Runs/ }).click();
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
});
