// Keeping the workspace scan current: watcher events in generation order, one
// at a time; incremental scans merged into the shown scan and superseding a
// full scan in flight; the fallbacks when a scan fails.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, busyLabel, chooseAccountMenuItem, eventually, servePage, shownMessage, shownProjects, withSession } from "./support/browser.mjs";
import { catalog, entry, repo, scanResult, signedInCommands, startupCommands } from "./support/fixtures.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

const change = (folder) => ({ rootId: "work", folder });
const event = (generation, folders, fullRescan = false) => ({ generation, changes: folders.map(change), fullRescan });

// Every delta answers an upsert of each folder it was asked about.
function upsertingDelta() {
  window.__VANTOREL_FAKE_SHELL__.handle("scan_local_delta", (args) => ({
    upserts: args.request.changes.map((c) => ({
      ...window.__fixtureEntry,
      rootId: c.rootId,
      folder: c.folder,
      directoryIdentity: `identity-${c.folder}`,
    })),
    removed: [],
    catalogChanged: false,
  }));
}

// Start-up done: the first scan answered, the watcher subscribed, nothing runs.
async function started(session) {
  await session.page.goto(server.url);
  await session.waitForListener("local-fs-changed");
  await eventually(() => busyLabel(session.page), null);
  await session.page.evaluate((fixture) => {
    window.__fixtureEntry = fixture;
  }, entry("template"));
}

const deltaRequests = async (session) =>
  (await session.calls())
    .filter((call) => call.cmd === "scan_local_delta")
    .map((call) => call.args.request.changes.map((c) => c.folder));

// One task later every answer already released has been applied.
const settle = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));

describe("watcher events", () => {
  const cases = [
    { name: "7 then 5: the older generation is ignored", generations: [7, 5, 8], expected: [["g7"], ["g8"]] },
    { name: "7 then 7: both are processed", generations: [7, 7], expected: [["g7"], ["g7"]] },
    { name: "5 then 7: both are processed", generations: [5, 7], expected: [["g5"], ["g7"]] },
  ];
  for (const row of cases) {
    it(row.name, async () => {
      await withSession({ commands: startupCommands(), setup: upsertingDelta }, async (session) => {
        await started(session);
        for (const generation of row.generations) await session.fake.emit("local-fs-changed", event(generation, [`g${generation}`]));
        await eventually(() => deltaRequests(session), row.expected);
        await settle(session.page);
        assert.deepEqual(await deltaRequests(session), row.expected);
      });
    });
  }

  it("runs one scan at a time, in arrival order, and a full rescan when the event asks for one", async () => {
    await withSession({ commands: startupCommands(), setup: upsertingDelta, hold: ["scan_local_delta"] }, async (session) => {
      await started(session);
      await session.fake.emit("local-fs-changed", event(1, ["first"]));
      await session.fake.emit("local-fs-changed", event(2, [], true));
      await session.fake.emit("local-fs-changed", event(3, ["third"]));
      await session.waitForPending("scan_local_delta");
      await settle(session.page);
      assert.deepEqual(await deltaRequests(session), [["first"]]);
      assert.equal((await session.commandNames()).filter((cmd) => cmd === "scan_builds").length, 1);

      await session.fake.unhold("scan_local_delta");
      await session.fake.release("scan_local_delta");
      await eventually(() => deltaRequests(session), [["first"], ["third"]]);
      const names = await session.commandNames();
      const afterStart = names.slice(names.indexOf("scan_local_delta"));
      assert.deepEqual(
        afterStart.filter((cmd) => cmd === "scan_builds" || cmd === "scan_local_delta"),
        ["scan_local_delta", "scan_builds", "scan_local_delta"],
      );
    });
  });
});

describe("merging an incremental scan into the shown rows", () => {
  const cases = [
    {
      name: "App becomes app, neither with an identity: only the upsert remains",
      before: [entry("App", { directoryIdentity: null })],
      upserts: [entry("app", { directoryIdentity: null })],
      expected: ["app"],
    },
    {
      name: "App and app with two identities: both remain",
      before: [entry("App", { directoryIdentity: "one" })],
      upserts: [entry("app", { directoryIdentity: "two" })],
      expected: ["app", "App"],
    },
    {
      name: "a folder renamed with its identity: the upsert replaces it",
      before: [entry("before", { directoryIdentity: "same" }), entry("other")],
      upserts: [entry("renamed", { directoryIdentity: "same" })],
      expected: ["other", "renamed"],
    },
  ];
  for (const row of cases) {
    it(row.name, async () => {
      const commands = startupCommands({
        scan_builds: scanResult(row.before),
        scan_local_delta: { upserts: row.upserts, removed: [], catalogChanged: false },
      });
      await withSession({ commands }, async (session) => {
        await started(session);
        await session.fake.emit("local-fs-changed", event(1, row.upserts.map((upsert) => upsert.folder)));
        await eventually(() => shownProjects(session.page), row.expected);
      });
    });
  }

  it("removes the folders a delta names as removed", async () => {
    const commands = startupCommands({
      scan_builds: scanResult([entry("keep"), entry("gone")]),
      scan_local_delta: { upserts: [], removed: [change("gone")], catalogChanged: false },
    });
    await withSession({ commands }, async (session) => {
      await started(session);
      await session.fake.emit("local-fs-changed", event(1, ["gone"]));
      await eventually(() => shownProjects(session.page), ["keep"]);
    });
  });
});

describe("stale scan answers", () => {
  it("an incremental scan makes a running full scan's answer stale and a new full scan follows", async () => {
    const commands = startupCommands({
      scan_builds: scanResult([entry("a")]),
      workspace_revision: "rev-2",
      scan_local_delta: { upserts: [entry("b")], removed: [], catalogChanged: false },
    });
    await withSession({ commands }, async (session) => {
      await started(session);
      await session.fake.hold("scan_builds");
      // A changed revision starts a full scan.
      await session.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await session.waitForPending("scan_builds");
      await session.fake.emit("local-fs-changed", event(1, ["b"]));
      await eventually(() => shownProjects(session.page), ["a", "b"]);
      await session.waitForPending("scan_builds", 2);

      // The newer full scan answers first; the superseded one after it changes nothing.
      await session.fake.release("scan_builds", { value: scanResult([entry("a"), entry("b"), entry("c")], { revision: "rev-2" }) }, 1);
      await eventually(() => shownProjects(session.page), ["a", "b", "c"]);
      await session.fake.release("scan_builds", { value: scanResult([entry("stale")], { revision: "rev-0" }) });
      await settle(session.page);
      assert.deepEqual(await shownProjects(session.page), ["a", "b", "c"]);
      await eventually(() => busyLabel(session.page), null);
      assert.equal(await shownMessage(session.page), null);
    });
  });

  it("a failed incremental scan warns and falls back to a full scan; a failed fallback forces the next check to rescan", async () => {
    const commands = startupCommands({ scan_builds: scanResult([entry("a")]) });
    await withSession({ commands, failures: { scan_local_delta: "Could not inspect /w/b: Permission denied" } }, async (session) => {
      await started(session);
      await session.fake.fail("scan_builds", "Could not read /w: Input/output error");
      await session.fake.emit("local-fs-changed", event(1, ["b"]));
      await eventually(() => shownMessage(session.page), { severity: "error", text: "Could not read /w: Input/output error" });
      const names = await session.commandNames();
      assert.deepEqual(names.slice(names.indexOf("scan_local_delta")).filter((cmd) => cmd.startsWith("scan_")), [
        "scan_local_delta",
        "scan_builds",
      ]);
      // The previous scan stays shown.
      assert.deepEqual(await shownProjects(session.page), ["a"]);

      // The revision did not change, but the failed fallback asks for a rescan.
      await session.fake.answer("scan_builds", scanResult([entry("a"), entry("b")]));
      await session.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await eventually(() => shownProjects(session.page), ["a", "b"]);
      // And once it succeeded, an unchanged revision leaves the scan alone.
      const scans = (await session.commandNames()).filter((cmd) => cmd === "scan_builds").length;
      await session.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await session.waitForCalls("workspace_revision", 2);
      await settle(session.page);
      assert.equal((await session.commandNames()).filter((cmd) => cmd === "scan_builds").length, scans);
    });
  });

  it("shows the warning of a failed incremental scan before the fallback answers", async () => {
    const commands = startupCommands({ scan_builds: scanResult([entry("a")]) });
    await withSession(
      { commands, failures: { scan_local_delta: "Could not inspect /w/b: Permission denied" } },
      async (session) => {
        await started(session);
        await session.fake.hold("scan_builds");
        await session.fake.emit("local-fs-changed", event(1, ["b"]));
        await session.waitForPending("scan_builds");
        assert.deepEqual(await shownMessage(session.page), {
          severity: "warning",
          text: "Incremental scan failed; refreshing all projects. Could not inspect /w/b: Permission denied",
        });
        await session.fake.release("scan_builds");
      },
    );
  });

  const catalogCases = [
    { name: "a full scan", trigger: event(1, [], true), prefix: "Projects were scanned, but configuration preferences could not be refreshed: " },
    { name: "an incremental scan", trigger: event(1, ["a"]), prefix: "Projects were rescanned, but configuration preferences could not be refreshed: " },
  ];
  for (const row of catalogCases) {
    it(`reloads the catalog after ${row.name} that changed it, and warns when that fails`, async () => {
      const commands = startupCommands({
        scan_builds: scanResult([entry("a")]),
        scan_local_delta: { upserts: [entry("a")], removed: [], catalogChanged: true },
      });
      await withSession({ commands }, async (session) => {
        await started(session);
        await session.fake.answer("scan_builds", scanResult([entry("a")], { catalogChanged: true }));
        await session.fake.fail("load_project_catalog", "Could not read project catalog at /c: I/O error");
        await session.fake.emit("local-fs-changed", row.trigger);
        await eventually(() => shownMessage(session.page), {
          severity: "warning",
          text: `${row.prefix}Could not read project catalog at /c: I/O error`,
        });
        assert.equal((await session.commandNames()).filter((cmd) => cmd === "load_project_catalog").length, 2);
      });
    });
  }
});

describe("stale catalog answers", () => {
  it("a catalog load answered after a newer one changes nothing", async () => {
    const link = { owner: "octo", local: { rootId: "work", folder: "site" }, repository: "web", updatedAt: 1 };
    const commands = signedInCommands("octo", [repo("web")], { scan_builds: scanResult([entry("site")]) });
    await withSession({ commands, hold: ["load_project_catalog"] }, async (session) => {
      await session.page.goto(server.url);
      await session.waitForPending("load_project_catalog");
      await eventually(() => busyLabel(session.page), null);
      await eventually(async () => (await shownProjects(session.page)).sort(), ["site", "web"]);
      await chooseAccountMenuItem(session.page, "Refresh projects");
      await session.waitForPending("load_project_catalog", 2);

      await session.fake.release("load_project_catalog", { value: catalog({ links: [link] }) }, 1);
      await eventually(() => shownProjects(session.page), ["web"]);
      await session.fake.release("load_project_catalog", { value: catalog() });
      await settle(session.page);
      assert.deepEqual(await shownProjects(session.page), ["web"]);
    });
  });
});
