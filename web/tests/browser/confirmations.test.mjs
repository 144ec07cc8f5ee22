// The destructive entries and their typed confirmations in the built page: protection holds both
// entries, the Trash phrase must match exactly, a failed move is reported by its folder, and a
// deletion that needs a new authorization keeps the dialog on exactly those repositories.

import assert from "node:assert/strict";
import { describe } from "node:test";
import { it, contextMenuCancelled, eventually, menuEntries, openServedTable, servePageForFile, shownMessage, shownProjects, withSession } from "./support/browser.mjs";
import { catalog, entry, repo, scanResult, signedInCommands } from "./support/fixtures.mjs";

const LOGIN = "octo";
const VIEWPORT = { width: 1720, height: 1000 };

const served = servePageForFile();
const openTable = (session) => openServedTable(session, served.server.url, VIEWPORT);

const argsOf = async (session, cmd) => (await session.calls()).filter((call) => call.cmd === cmd).map((call) => call.args.request);


async function select(page, ...names) {
  for (const name of names) await page.getByRole("checkbox", { name: `Select ${name}`, exact: true }).check();
}

describe("the destructive entries", () => {
  it("holds both for a protected row with its reason, and the bulk bar counts the protected rows", async () => {
    const protections = [{ local: { rootId: "work", folder: "app" }, github: { owner: LOGIN, name: "app" }, reason: "prod", updatedAt: 1 }];
    await withSession(
      {
        commands: signedInCommands(LOGIN, [repo("app"), repo("site")], {
          scan_builds: scanResult([entry("app", { remote: "https://github.com/octo/app.git" })]),
          load_project_catalog: catalog({ protections }),
        }),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("button", { name: "More actions for app" }).click();
        const entries = await menuEntries(page);
        assert.deepEqual(entries.slice(-2), [
          ["Move local folder to Trash...", "Protected: prod", true],
          ["Delete from GitHub...", "Protected: prod", true],
        ]);
        await page.keyboard.press("Escape");
        await select(page, "app", "site");
        const bar = page.getByRole("group", { name: "Bulk actions" });
        const trash = bar.getByRole("button", { name: "Move to Trash…" });
        const remove = bar.getByRole("button", { name: "Delete from GitHub…" });
        assert.deepEqual([await trash.isDisabled(), await remove.isDisabled()], [true, true]);
        assert.equal(await trash.locator("xpath=..").getAttribute("aria-label"), "1 selected local project is protected");
        assert.equal(await remove.locator("xpath=..").getAttribute("aria-label"), "1 selected GitHub project is protected");
      },
    );
  });
});

describe("the Trash confirmation", () => {
  it("needs the exact phrase, moves one folder after the other and names the one that failed", async () => {
    await withSession(
      {
        commands: signedInCommands(LOGIN, []),
        // The folders on disk: a moved one is gone from every later scan.
        setupArg: scanResult([entry("alpha"), entry("beta"), entry("gamma")]),
        setup: (scan) => {
          const moved = new Set();
          const fake = window.__VANTOREL_FAKE_SHELL__;
          fake.handle("scan_builds", () => ({ ...scan, entries: scan.entries.filter((found) => !moved.has(found.folder)) }));
          fake.handle("trash_local_project", (args) => {
            if (args.request.folder === "beta") throw new Error("Could not move /home/dev/work/beta to Trash: permission denied");
            moved.add(args.request.folder);
            return null;
          });
        },
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await select(page, "alpha", "beta");
        await page.getByRole("group", { name: "Bulk actions" }).getByRole("button", { name: "Move to Trash…" }).click();
        const dialog = page.getByRole("dialog", { name: "Move 2 local projects to Trash?" });
        await dialog.waitFor();
        assert.deepEqual(await dialog.locator("[data-confirmation-targets] .MuiChip-label").allInnerTexts(), ["Work/alpha", "Work/beta"]);
        const field = dialog.getByRole("textbox", { name: "Confirmation text" });
        assert.equal(await contextMenuCancelled(field), false, "the text field keeps the browser's menu");
        await field.fill("Trash 2");
        await field.press("Enter");
        assert.equal(await dialog.getByRole("button", { name: "Move to Trash" }).isDisabled(), true);
        assert.equal(await dialog.isVisible(), true);
        await field.fill("trash 2");
        assert.equal(await dialog.getByRole("button", { name: "Move to Trash" }).isDisabled(), false);
        await field.press("Enter");
        await eventually(() => shownMessage(page), {
          severity: "error",
          text: "Moved to Trash 1, failed 1 (Work/beta: Could not move /home/dev/work/beta to Trash: permission denied)",
        });
        assert.deepEqual(await argsOf(session, "trash_local_project"), [
          { rootId: "work", folder: "alpha" },
          { rootId: "work", folder: "beta" },
        ]);
        await eventually(() => page.getByRole("checkbox", { name: "Select beta" }).isChecked(), true);
        assert.equal(await page.getByRole("checkbox", { name: "Select alpha" }).count(), 0, "the moved folder left the table");
        assert.deepEqual((await shownProjects(page)).sort(), ["beta", "gamma"]);
        assert.ok((await session.commandNames()).filter((cmd) => cmd === "scan_builds").length >= 2, "a move is followed by a full scan");
      },
    );
  });

  it("selects and moves case-only sibling folders each as its own row, asking for the exact folder name", async () => {
    await withSession(
      {
        commands: signedInCommands(LOGIN, []),
        setupArg: scanResult([entry("App"), entry("app")]),
        setup: (scan) => {
          const moved = new Set();
          const fake = window.__VANTOREL_FAKE_SHELL__;
          fake.handle("scan_builds", () => ({ ...scan, entries: scan.entries.filter((found) => !moved.has(found.folder)) }));
          fake.handle("trash_local_project", (args) => {
            moved.add(args.request.folder);
            return null;
          });
        },
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await select(page, "App");
        assert.equal(await page.getByRole("checkbox", { name: "Select app", exact: true }).isChecked(), false, "its sibling stays unselected");
        const trash = page.getByRole("group", { name: "Bulk actions" }).getByRole("button", { name: "Move to Trash…" });
        assert.equal(await trash.isDisabled(), false);
        assert.equal(await trash.locator("xpath=..").getAttribute("aria-label"), "Move selected local projects to the operating system Trash");
        await page.getByRole("button", { name: "More actions for App", exact: true }).click();
        await page.getByRole("menuitem", { name: /^Move local folder to Trash/ }).click();
        const dialog = page.getByRole("dialog", { name: "Move App to Trash?" });
        await dialog.getByText("This moves the selected local folder to the operating system Trash or Recycle Bin. GitHub repositories are not affected.").waitFor();
        assert.deepEqual(await dialog.locator("[data-confirmation-targets] .MuiChip-label").allInnerTexts(), ["Work/App"]);
        const field = dialog.getByRole("textbox", { name: "Confirmation text" });
        await field.fill("app");
        assert.equal(await dialog.getByRole("button", { name: "Move to Trash" }).isDisabled(), true, "letter case counts");
        await field.fill("App");
        await dialog.getByRole("button", { name: "Move to Trash" }).click();
        await eventually(() => shownProjects(page), ["app"]);
        assert.deepEqual(await argsOf(session, "trash_local_project"), [{ rootId: "work", folder: "App" }]);
      },
    );
  });
});

describe("the deletion confirmation", () => {
  it("deletes what it may, then stays on the repositories that need a new authorization", async () => {
    await withSession(
      {
        commands: signedInCommands(LOGIN, [repo("alpha"), repo("beta"), repo("gamma")], { github_deletion_authorized: true }),
        setup: () => {
          window.__VANTOREL_FAKE_SHELL__.handle("delete_repo", (args) =>
            args.request.name === "alpha"
              ? { status: "deleted", removedRemotes: [], warning: null, authorizationMessage: null }
              : { status: "reauthorization-required", removedRemotes: [], warning: null, authorizationMessage: "GitHub asks for a new deletion authorization." },
          );
        },
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("checkbox", { name: "Select all visible projects" }).check();
        await page.getByRole("group", { name: "Bulk actions" }).getByRole("button", { name: "Delete from GitHub…" }).click();
        let dialog = page.getByRole("dialog", { name: "Delete 3 repositories from GitHub?" });
        await dialog.getByText("GitHub deletion authorization is available. The typed confirmation is still required for this deletion.").waitFor();
        const confirm = dialog.getByRole("button", { name: "Delete from GitHub" });
        assert.equal(await confirm.isDisabled(), true);
        await dialog.getByRole("textbox", { name: "Confirmation text" }).fill("delete 3");
        await confirm.click();

        dialog = page.getByRole("dialog", { name: "Delete 2 repositories from GitHub?" });
        await dialog.waitFor();
        await dialog.getByText("GitHub asks for a new deletion authorization.").waitFor();
        assert.deepEqual(await dialog.locator("[data-confirmation-targets] .MuiChip-label").allInnerTexts(), ["beta", "gamma"]);
        const field = dialog.getByRole("textbox", { name: "Confirmation text" });
        assert.equal(await field.inputValue(), "", "the phrase changed, so the typed text went");
        const authorize = dialog.getByRole("button", { name: "Authorize repository deletion" });
        assert.equal(await authorize.isDisabled(), true, "the authorization waits for the phrase");
        await field.fill("delete 2");
        assert.equal(await authorize.isDisabled(), false);
        assert.equal(await dialog.getByRole("button", { name: "Delete from GitHub" }).count(), 0);
        assert.deepEqual(
          (await argsOf(session, "delete_repo")).map((request) => request.name).sort(),
          ["alpha", "beta", "gamma"],
        );
        await dialog.getByRole("button", { name: "Cancel" }).click();
        await eventually(async () => (await shownProjects(page)).sort(), ["beta", "gamma"]);
        assert.equal(await page.getByRole("checkbox", { name: "Select beta" }).isChecked(), true, "a rejected deletion keeps the selection");
      },
    );
  });

  // lib-b's deletion waits for a new authorization while lib-a's fails for a reason of its own;
  // lib-a's sentence is told before the new authorization and again once the batch ends after it.
  for (const order of [["lib-b", "lib-a"], ["lib-a", "lib-b"]]) {
    it(`names the deletion that failed for its own reason with its sentence, ${order[0]} answering first`, async () => {
      const notFound = "GitHub repository deletion failed (404 Not Found): Not Found";
      const refusedSentence = "GitHub asks for a new deletion authorization.";
      await withSession(
        {
          commands: signedInCommands(LOGIN, [repo("lib-a"), repo("lib-b")], {
            github_deletion_authorized: true,
            start_github_device_flow: {
              sessionId: "device-session-1",
              purpose: "delete-repositories",
              userCode: "WDJB-MJHT",
              verificationUri: "https://github.com/login/device",
              expiresIn: 900,
              retryAfterSeconds: 0,
            },
            poll_github_device_flow: { status: "completed", login: LOGIN, retryAfterSeconds: null },
            open_external_url: null,
          }),
          hold: ["delete_repo"],
        },
        async (session) => {
          const { page } = session;
          await openTable(session);
          await select(page, "lib-a", "lib-b");
          await page.getByRole("group", { name: "Bulk actions" }).getByRole("button", { name: "Delete from GitHub…" }).click();
          let dialog = page.getByRole("dialog", { name: "Delete 2 repositories from GitHub?" });
          await dialog.getByText("GitHub deletion authorization is available.", { exact: false }).waitFor();
          await dialog.getByRole("textbox", { name: "Confirmation text" }).fill("delete 2");
          await dialog.getByRole("button", { name: "Delete from GitHub" }).click();

          await eventually(async () => (await session.fake.pending("delete_repo")).length, 2);
          const outcomes = {
            "lib-a": { error: notFound },
            "lib-b": { value: { status: "reauthorization-required", removedRemotes: [], warning: null, authorizationMessage: refusedSentence } },
          };
          for (const name of order) {
            const which = (await session.fake.pending("delete_repo")).findIndex((args) => args.request.name === name);
            assert.equal(await session.fake.release("delete_repo", outcomes[name], which), true);
          }
          await eventually(() => shownMessage(page), { severity: "error", text: `Deleted 0, failed 2 (lib-a: ${notFound})` });
          dialog = page.getByRole("dialog", { name: "Delete lib-b from GitHub?" });
          await dialog.getByText(refusedSentence).waitFor();

          await dialog.getByRole("textbox", { name: "Confirmation text" }).fill("lib-b");
          await dialog.getByRole("button", { name: "Authorize repository deletion" }).click();
          await dialog.getByText("GitHub deletion authorization is available.", { exact: false }).waitFor();
          await session.fake.unhold("delete_repo");
          await session.fake.answer("delete_repo", { status: "deleted", removedRemotes: [], warning: null, authorizationMessage: null });
          await dialog.getByRole("button", { name: "Delete from GitHub" }).click();
          await dialog.waitFor({ state: "hidden" });
          await eventually(() => shownMessage(page), { severity: "error", text: `Deleted 1, failed 1 (lib-a: ${notFound})` });
          const sent = (await argsOf(session, "delete_repo")).map((request) => request.name);
          assert.deepEqual([sent.slice(0, 2).sort(), sent.slice(2)], [["lib-a", "lib-b"], ["lib-b"]], "lib-a was not sent again");
          await eventually(async () => (await shownProjects(page)).sort(), ["lib-a"]);
        },
      );
    });
  }

  it("reports removed remotes after deleting a repository its folder matched", async () => {
    await withSession(
      {
        commands: signedInCommands(LOGIN, [repo("site")], {
          scan_builds: scanResult([entry("site", { remote: "https://github.com/octo/site.git" })]),
          github_deletion_authorized: true,
          delete_repo: { status: "deleted", removedRemotes: ["origin", "upstream"], warning: null, authorizationMessage: null },
          scan_local_delta: { upserts: [], removed: [], catalogChanged: false },
        }),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("button", { name: "More actions for site" }).click();
        await page.getByRole("menuitem", { name: /^Delete from GitHub/ }).click();
        const dialog = page.getByRole("dialog", { name: "Delete site from GitHub?" });
        await dialog.getByRole("textbox", { name: "Confirmation text" }).fill("site");
        await dialog.getByRole("textbox", { name: "Confirmation text" }).press("Enter");
        await eventually(() => shownMessage(page), { severity: "success", text: "Deleted 1 GitHub repository. Removed 2 matching local Git remotes." });
        assert.deepEqual(await argsOf(session, "delete_repo"), [{ owner: LOGIN, name: "site", local: { rootId: "work", folder: "site" } }]);
        await dialog.waitFor({ state: "hidden" });
      },
    );
  });

  it("drops a deleted repository's folder from the selection under the local row it turned into", async () => {
    await withSession(
      {
        commands: signedInCommands(LOGIN, [repo("site"), repo("other")], {
          scan_builds: scanResult([entry("site", { remote: "https://github.com/octo/site.git" }), entry("notes")]),
          github_deletion_authorized: true,
          delete_repo: { status: "deleted", removedRemotes: ["origin"], warning: null, authorizationMessage: null },
          scan_local_delta: { upserts: [entry("site")], removed: [], catalogChanged: false },
        }),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await select(page, "site", "notes");
        await page.getByRole("group", { name: "Bulk actions" }).getByRole("button", { name: "Delete from GitHub…" }).click();
        const dialog = page.getByRole("dialog", { name: "Delete site from GitHub?" });
        await dialog.getByRole("textbox", { name: "Confirmation text" }).fill("site");
        await dialog.getByRole("button", { name: "Delete from GitHub" }).click();
        await eventually(() => shownMessage(page), { severity: "success", text: "Deleted 1 GitHub repository. Removed 1 matching local Git remote." });
        await dialog.waitFor({ state: "hidden" });
        const checked = (name) => page.getByRole("checkbox", { name: `Select ${name}`, exact: true }).isChecked();
        await eventually(() => page.getByText("1 selected", { exact: true }).count(), 1);
        assert.deepEqual([await checked("site"), await checked("notes"), await checked("other")], [false, true, false]);
      },
    );
  });
});
