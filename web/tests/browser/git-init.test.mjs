// Git initialisation of selected folders from the bulk bar: one folder after the other, a
// failure recorded and passed, folders already under Git told apart, and a dialog that keeps
// its pass while the scan that follows each `.git` replaces the rows.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, chooseAccountMenuItem, servePage, withSession } from "./support/browser.mjs";
import { catalog, entry, scanResult } from "./support/fixtures.mjs";
import { plainFolder, workspaceCommands, startedOn } from "./support/projects.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

const started = (session, names) => startedOn(session, server.url, names);

const requestsOf = async (session, cmd) =>
  (await session.calls()).filter((call) => call.cmd === cmd).map((call) => call.args.request);

async function select(page, names) {
  for (const name of names) await page.getByRole("checkbox", { name: `Select ${name}` }).check();
}

const outcomes = (dialog) =>
  dialog.locator("[data-git-init-outcome]").evaluateAll((rows) => rows.map((row) => row.innerText.replace(/\s+/g, " ").trim()));

describe("Git initialisation", () => {
  it("passes over a failing second folder, keeps only non-Git folders of a mixed selection, and records the run", async () => {
    const folders = ["alpha", "beta", "gamma"].map(plainFolder);
    const commands = workspaceCommands({ folders, overrides: { initialize_git_repo: { initialized: true } } });
    const failBeta = () =>
      window.__VANTOREL_FAKE_SHELL__.handle("initialize_git_repo", (args) => {
        if (args.request.folder === "beta") throw "Could not initialize Git in beta: Permission denied";
        return { initialized: true };
      });
    await withSession({ commands, setup: failBeta, hold: ["initialize_git_repo"] }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api", "alpha", "beta", "gamma"]);
      await select(page, ["alpha", "shop", "beta", "gamma"]);
      await page.getByRole("group", { name: "Bulk actions" }).getByRole("button", { name: "Initialize Git (3)" }).click();
      const dialog = page.getByRole("dialog", { name: "Initialize 3 Git repositories" });
      await dialog.waitFor();
      assert.deepEqual(await dialog.locator(".MuiChip-label").allTextContents(), ["Work/alpha", "Work/beta", "Work/gamma"]);
      await dialog.getByRole("button", { name: "Initialize 3" }).click();
      await dialog.getByText("Initializing Work/alpha…").waitFor();
      // Escape does not close a running pass.
      await page.keyboard.press("Escape");
      assert.equal(await dialog.isVisible(), true);
      await session.fake.release("initialize_git_repo");
      // The watcher's delta makes alpha a Git project meanwhile; the pass goes on as it began.
      await session.fake.answer("scan_builds", scanResult([entry("alpha"), plainFolder("beta"), plainFolder("gamma")]));
      await session.fake.emit("local-fs-changed", { generation: 1, fullRescan: true, changes: [] });
      await dialog.getByText("Initializing Work/beta…").waitFor();
      await session.fake.release("initialize_git_repo");
      await session.fake.release("initialize_git_repo");
      await dialog.getByText("Initialized 2 projects. 1 failed.").waitFor();
      assert.deepEqual(await outcomes(dialog), [
        "Initialized Work/alpha",
        "Failed Work/beta Could not initialize Git in beta: Permission denied",
        "Initialized Work/gamma",
      ]);
      assert.deepEqual(
        (await requestsOf(session, "initialize_git_repo")).map((r) => r.folder),
        ["alpha", "beta", "gamma"],
      );
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "hidden" });

      await chooseAccountMenuItem(page, /^Runs/);
      const run = page.getByRole("article", { name: "Initialize 3 Git repositories for 3 projects: Failed" });
      await run.waitFor();
      await run.getByText("Initialized 2 projects; 1 failed").waitFor();
      await run.getByRole("button", { name: "Show details for Initialize 3 Git repositories" }).click();
      await run.getByText("Work/beta: Could not initialize Git in beta: Permission denied").waitFor();
    });
  });

  it("tells a folder that already had Git metadata apart", async () => {
    const commands = workspaceCommands({
      folders: [plainFolder("alpha"), plainFolder("beta")],
      overrides: { load_project_catalog: catalog() },
    });
    const alreadyBeta = () =>
      window.__VANTOREL_FAKE_SHELL__.handle("initialize_git_repo", (args) => ({ initialized: args.request.folder !== "beta" }));
    await withSession({ commands, setup: alreadyBeta }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api", "alpha", "beta"]);
      await select(page, ["alpha", "beta"]);
      await page.getByRole("group", { name: "Bulk actions" }).getByRole("button", { name: "Initialize Git (2)" }).click();
      const dialog = page.getByRole("dialog", { name: "Initialize 2 Git repositories" });
      await dialog.getByRole("button", { name: "Initialize 2" }).click();
      await dialog.getByText("Initialized 1 project. 1 already had valid Git metadata.").waitFor();
      assert.deepEqual(await outcomes(dialog), ["Initialized Work/alpha", "Already Git Work/beta"]);
      await dialog.getByRole("button", { name: "Done" }).click();
      await chooseAccountMenuItem(page, /^Runs/);
      await page.getByRole("article", { name: "Initialize 2 Git repositories for 2 projects: Succeeded" }).getByText(
        "Initialized 1 projects; 1 already used Git",
      ).waitFor();
    });
  });
});
