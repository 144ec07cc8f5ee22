// The publish dialog's scan, review and push, opened from the palette for a folder without Git:
// what the review shows of each kind of report, the acceptance and when it is withdrawn, a
// dialog that cannot be closed while it scans or pushes, what the push sends, and runs that
// carry counts and the core's sentences only.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, busyLabel, chooseAccountMenuItem, eventually, servePage, shownProjects, withSession } from "./support/browser.mjs";
import { paletteFor, plainFolder, workspaceCommands } from "./support/projects.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

const SNAPSHOT = `tree:${"b".repeat(40)}`;
const critical = {
  file: "config/secrets.env.js",
  line: 4,
  rule: "GitHub personal access token",
  match: "[redacted: 40 characters]",
  severity: "critical",
  where: "worktree",
  canOverride: true,
};
const lfsPointer = { file: "assets/video.mp4", line: null, rule: "Git LFS pointer", match: "[LFS pointer redacted]", severity: "critical", where: "worktree", canOverride: false };
const report = (overrides) => ({ files: 5, skipped: 0, skippedFiles: [], historyScanned: false, findings: [], snapshot: SNAPSHOT, ...overrides });

async function openPublish(session) {
  const { page } = session;
  await page.goto(server.url);
  await eventually(() => busyLabel(page), null);
  await eventually(async () => (await shownProjects(page)).sort(), ["api", "notes", "shop"]);
  await paletteFor(page, "notes");
  await page.keyboard.type("publish private");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Publish notes to GitHub" });
  await dialog.waitFor();
  return dialog;
}

describe("publish scan and review", () => {
  it("reviews an overridable critical finding with a skipped file, withdraws the acceptance on Back and rescan, and keeps findings out of runs and storage", async () => {
    const commands = workspaceCommands({ folders: [plainFolder("notes")], overrides: { scan_publish: report({ findings: [critical], skipped: 1, skippedFiles: ["notes.txt"] }) } });
    await withSession({ commands, hold: ["scan_publish"] }, async (session) => {
      const { page } = session;
      const dialog = await openPublish(session);
      const name = dialog.getByRole("textbox", { name: "Repository name" });
      assert.equal(await name.inputValue(), "notes");
      const scan = dialog.getByRole("button", { name: "Scan for secrets" });
      await name.fill("   ");
      assert.equal(await scan.isDisabled(), true);
      await name.fill(" notes-site ");
      await scan.click();
      await dialog.getByText("Scanning for secrets…").waitFor();
      await page.keyboard.press("Escape");
      assert.equal(await dialog.isVisible(), true);
      assert.equal(await dialog.getByRole("button").count(), 0);
      await session.fake.release("scan_publish");
      await dialog.getByText("1 likely credential and 1 unscanned text file — push blocked").waitFor();
      const rows = await dialog.getByRole("table", { name: "Scan findings" }).locator("tbody tr").allInnerTexts();
      assert.deepEqual(rows.map((row) => row.split("\t").map((cell) => cell.trim())), [
        ["critical", "config/secrets.env.js:4", "GitHub personal access token", "[redacted: 40 characters]"],
      ]);
      await dialog.getByText("Unscanned text files: notes.txt").waitFor();
      await dialog.getByText("Will create private repo notes-site with an initial commit", { exact: false }).waitFor();
      const accept = dialog.getByRole("checkbox", { name: "I reviewed every finding and unscanned file above and accept the risk — push anyway" });
      await accept.check();
      await dialog.getByRole("button", { name: "Back" }).click();
      assert.equal(await name.inputValue(), " notes-site ");
      await scan.click();
      await session.fake.release("scan_publish");
      await accept.waitFor();
      assert.equal(await accept.isChecked(), false);
      assert.deepEqual(
        (await session.calls()).filter((c) => c.cmd === "scan_publish").map((c) => c.args.request),
        [{ rootId: "work", folder: "notes" }, { rootId: "work", folder: "notes" }],
      );
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "hidden" });

      await chooseAccountMenuItem(page, /^Runs/);
      const runs = page.getByRole("article", { name: "Scan project before publishing for notes: Succeeded" });
      await eventually(() => runs.count(), 2);
      await runs.first().getByRole("button", { name: "Show details for Scan project before publishing" }).click();
      await runs.first().getByText("1 finding; 1 unscanned text file.").waitFor();
      const text = await page.locator("main").innerText();
      for (const secret of ["config/secrets.env.js", "GitHub personal access token", "redacted", "notes.txt", SNAPSHOT]) {
        assert.equal(text.includes(secret), false, secret);
      }
      const stored = await page.evaluate(() => Object.values({ ...localStorage }).join("\n"));
      assert.equal(stored.includes("secrets.env.js") || stored.includes(SNAPSHOT), false);
    });
  });

  const reviews = [
    {
      name: "a report with warnings only asks for nothing",
      scanned: report({ findings: [{ ...critical, severity: "warning", rule: "Generic secret" }] }),
      title: "1 possible secret found — review before pushing",
      checkbox: false,
    },
    { name: "a Git LFS pointer blocks for good", scanned: report({ findings: [lfsPointer] }), title: "1 Git LFS pointer — publish blocked", checkbox: false },
    {
      name: "two skipped files need the acceptance",
      scanned: report({ skipped: 2, skippedFiles: ["a.txt", "b.txt"] }),
      title: "0 likely credentials and 2 unscanned text files — push blocked",
      checkbox: true,
    },
  ];
  for (const row of reviews) {
    it(row.name, async () => {
      await withSession({ commands: workspaceCommands({ folders: [plainFolder("notes")], overrides: { scan_publish: row.scanned } }) }, async (session) => {
        const dialog = await openPublish(session);
        await dialog.getByRole("button", { name: "Scan for secrets" }).click();
        await dialog.getByText(row.title).waitFor();
        assert.equal(await dialog.getByRole("checkbox").count(), row.checkbox ? 1 : 0);
        if (row.scanned.findings.some((f) => !f.canOverride)) {
          await dialog.getByText("Git LFS payloads were not inspected or uploaded", { exact: false }).waitFor();
        }
      });
    });
  }

  it("shows a failed scan in the dialog, back on the form, and records it", async () => {
    const failure = "Could not verify the project Git repository";
    await withSession({ commands: workspaceCommands({ folders: [plainFolder("notes")] }), failures: { scan_publish: failure } }, async (session) => {
      const { page } = session;
      const dialog = await openPublish(session);
      await dialog.getByRole("textbox", { name: "Repository name" }).fill("notes-site");
      await dialog.getByRole("button", { name: "Scan for secrets" }).click();
      await dialog.getByRole("alert").filter({ hasText: failure }).waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Scan for secrets" }).isVisible(), true);
      // The scan's button was disabled while it ran and may have taken the focus out of the
      // dialog with it; the Escape goes to the dialog once the focus is back inside.
      await dialog.getByRole("button", { name: "Scan for secrets" }).focus();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "hidden" });
      await chooseAccountMenuItem(page, /^Runs/);
      const run = page.getByRole("article", { name: "Scan project before publishing for notes: Failed" });
      await run.getByText("The publish scan failed").waitFor();
      await run.getByRole("button", { name: "Show details for Scan project before publishing" }).click();
      await run.getByText(failure).waitFor();

      // Retry reloads the inventory and the scan, then reopens the dialog with the name it used.
      const scans = (await session.commandNames()).filter((name) => name === "scan_builds").length;
      await run.getByRole("button", { name: "Retry Scan project before publishing for notes" }).click();
      await dialog.waitFor();
      assert.equal(await dialog.getByRole("textbox", { name: "Repository name" }).inputValue(), "notes-site");
      assert.equal((await session.commandNames()).filter((name) => name === "scan_builds").length, scans + 1);
    });
  });
});

describe("publish push", () => {
  const callsOf = async (session, cmd) => (await session.calls()).filter((c) => c.cmd === cmd);
  const risky = report({ findings: [critical] });

  async function reviewed(session) {
    const dialog = await openPublish(session);
    await dialog.getByRole("textbox", { name: "Repository name" }).fill(" notes-site ");
    await dialog.getByRole("textbox", { name: "Description (optional)" }).fill("  Field notes  ");
    await dialog.getByRole("button", { name: "Scan for secrets" }).click();
    const push = dialog.getByRole("button", { name: "Create private repo & push" });
    await push.waitFor();
    assert.equal(await push.isDisabled(), true, "an overridable critical finding blocks until it is accepted");
    await dialog.getByRole("checkbox", { name: "I reviewed every finding and unscanned file above and accept the risk — push anyway" }).check();
    assert.equal(await push.isDisabled(), false);
    return { dialog, push };
  }

  it("sends the acceptance and the reviewed snapshot, cannot be closed while it pushes, and keeps a warning step as the run's one detail", async () => {
    const steps = [
      "Created private repo octo/notes-site",
      "Pushed and verified branch main at " + "a".repeat(40),
      "Warning: the GitHub push succeeded, but local origin setup failed: the config file is locked",
    ];
    const commands = workspaceCommands({
      folders: [plainFolder("notes")],
      overrides: { scan_publish: risky, publish_repo: { ok: true, url: "https://github.com/octo/notes-site", steps } },
    });
    await withSession({ commands, hold: ["publish_repo"] }, async (session) => {
      const { page } = session;
      const { dialog, push } = await reviewed(session);
      const catalogLoads = (await callsOf(session, "load_project_catalog")).length;
      const scans = (await callsOf(session, "scan_builds")).length;
      await push.click();
      await dialog.getByText("Creating repository and pushing…").waitFor();
      await page.keyboard.press("Escape");
      assert.equal(await dialog.isVisible(), true);
      assert.equal(await dialog.getByRole("button").count(), 0);
      assert.deepEqual((await callsOf(session, "publish_repo")).map((c) => c.args.request), [
        {
          rootId: "work",
          folder: "notes",
          name: "notes-site",
          description: "Field notes",
          isPrivate: true,
          useExistingRepository: false,
          overrideRisks: true,
          scanSnapshot: SNAPSHOT,
        },
      ]);
      await session.fake.release("publish_repo");
      await dialog.getByText("Published to").waitFor();
      assert.deepEqual(await dialog.getByRole("list", { name: "Publish steps" }).getByRole("listitem").allInnerTexts(), steps);
      // The shell refreshes what a publish may have changed: the inventory, the workspace and the catalog.
      await eventually(async () => (await callsOf(session, "load_project_catalog")).length, catalogLoads + 1);
      await eventually(async () => (await callsOf(session, "scan_builds")).length, scans + 1);
      await dialog.getByRole("button", { name: "https://github.com/octo/notes-site" }).click();
      await eventually(async () => (await callsOf(session, "open_external_url")).map((c) => c.args.request.url), ["https://github.com/octo/notes-site"]);
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "hidden" });

      await chooseAccountMenuItem(page, /^Runs/);
      const run = page.getByRole("article", { name: "Publish project to GitHub for notes: Succeeded" });
      await run.getByText("Published notes to notes-site").waitFor();
      await run.getByRole("button", { name: "Show details for Publish project to GitHub" }).click();
      await run.getByText(steps[2]).waitFor();
      assert.equal(await run.getByText(steps[0]).count(), 0, "only the warning steps are the run's details");
    });
  });

  it("returns to the review with the core's sentence after a failed push, and records the failure", async () => {
    const failure = "GitHub rejected the push because the branch has history this project does not contain.";
    const commands = workspaceCommands({ folders: [plainFolder("notes")], overrides: { scan_publish: risky } });
    await withSession({ commands, failures: { publish_repo: failure } }, async (session) => {
      const { page } = session;
      const { dialog, push } = await reviewed(session);
      await push.click();
      await dialog.getByRole("alert").filter({ hasText: failure }).waitFor();
      await push.waitFor();
      assert.equal(await dialog.getByRole("table", { name: "Scan findings" }).isVisible(), true, "the same report stays for another try");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "hidden" });
      await chooseAccountMenuItem(page, /^Runs/);
      const run = page.getByRole("article", { name: "Publish project to GitHub for notes: Failed" });
      await run.getByText("Could not publish notes").waitFor();
      await run.getByRole("button", { name: "Show details for Publish project to GitHub" }).click();
      await run.getByText(failure).waitFor();
    });
  });

  it("keeps the line breaks of Git's own hint in the dialog's alert and in the run's details", async () => {
    const failure = [
      "Could not create the initial commit object: Author identity unknown",
      "",
      "*** Please tell me who you are.",
      "",
      "Run",
      "",
      '  git config --global user.email "you@example.com"',
      '  git config --global user.name "Your Name"',
      "",
      "to set your account's default identity.",
    ].join("\n");
    const commands = workspaceCommands({ folders: [plainFolder("notes")], overrides: { scan_publish: risky } });
    await withSession({ commands, failures: { publish_repo: failure } }, async (session) => {
      const { page } = session;
      const { dialog, push } = await reviewed(session);
      await push.click();
      const alert = dialog.getByRole("alert").filter({ hasText: "Author identity unknown" });
      await alert.waitFor();
      // The text as drawn: collapsed white space would join the lines into one paragraph.
      assert.equal(await alert.locator(".MuiAlert-message").innerText(), failure);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "hidden" });
      await chooseAccountMenuItem(page, /^Runs/);
      const run = page.getByRole("article", { name: "Publish project to GitHub for notes: Failed" });
      await run.getByRole("button", { name: "Show details for Publish project to GitHub" }).click();
      assert.equal(await run.locator("li").innerText(), failure);
    });
  });
});
