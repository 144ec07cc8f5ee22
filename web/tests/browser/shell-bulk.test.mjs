// Operations over many repositories from the table's bulk bar, reported in one
// message and applied to the inventory and its cache; and a browser storage
// that refuses every write.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, busyLabel, chooseAccountMenuItem, eventually, servePage, shownMessage, shownProjects, withSession } from "./support/browser.mjs";
import { repo, signedInCommands } from "./support/fixtures.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

async function started(session, names) {
  await session.page.goto(server.url);
  await eventually(() => busyLabel(session.page), null);
  await eventually(async () => (await shownProjects(session.page)).sort(), [...names].sort());
}

async function selectAllAnd(page, action) {
  await page.getByRole("checkbox", { name: "Select all visible projects" }).check();
  await page.getByRole("group", { name: "Bulk actions" }).getByRole("button", { name: action }).click();
}

const cachedFlags = async (session, flag) => {
  const cached = JSON.parse(await session.storageItem("vantorel.cache"));
  return Object.fromEntries(cached.repos.map((r) => [r.name, r[flag]]));
};

const requestsOf = async (session, cmd) =>
  (await session.calls()).filter((call) => call.cmd === cmd).map((call) => call.args.request);

// The core refuses the repositories named in `refused` with "Not Found".
function refusing(refused) {
  return (names) => {
    for (const cmd of ["set_archived", "set_private"]) {
      window.__VANTOREL_FAKE_SHELL__.handle(cmd, (args) => {
        if (names.includes(args.request.name)) throw "GitHub repository update failed (404 Not Found): Not Found";
        return null;
      });
    }
  };
}

describe("bulk repository operations", () => {
  const cases = [
    {
      name: "Archive with one failure reports it and marks only the others",
      action: "Archive",
      cmd: "set_archived",
      flag: "isArchived",
      refused: ["b"],
      message: { severity: "error", text: "Archived 2, failed 1 (b: GitHub repository update failed (404 Not Found): Not Found)" },
      flags: { a: true, b: false, c: true },
      sent: (name) => ({ owner: "octo", name, archived: true }),
    },
    {
      name: "Make private of all three succeeds",
      action: "Make private",
      cmd: "set_private",
      flag: "isPrivate",
      refused: [],
      message: { severity: "success", text: "Made private 3 repos" },
      flags: { a: true, b: true, c: true },
      sent: (name) => ({ owner: "octo", name, isPrivate: true }),
    },
  ];
  for (const row of cases) {
    it(row.name, async () => {
      const repos = [repo("a"), repo("b"), repo("c")];
      await withSession(
        { commands: signedInCommands("octo", repos), setup: refusing(row.refused), setupArg: row.refused },
        async (session) => {
          await started(session, ["a", "b", "c"]);
          const catalogLoads = (await requestsOf(session, "load_project_catalog")).length;
          await selectAllAnd(session.page, row.action);
          await eventually(() => shownMessage(session.page), row.message);
          assert.deepEqual(
            (await requestsOf(session, row.cmd)).sort((x, y) => x.name.localeCompare(y.name)),
            ["a", "b", "c"].map(row.sent),
          );
          assert.deepEqual(await cachedFlags(session, row.flag), row.flags);
          assert.equal((await requestsOf(session, "load_project_catalog")).length, catalogLoads + 1);
          await eventually(() => busyLabel(session.page), null);
        },
      );
    });
  }

  it("warns when the catalog cannot be reloaded after the operation", async () => {
    await withSession({ commands: signedInCommands("octo", [repo("a")], { set_archived: null }) }, async (session) => {
      await started(session, ["a"]);
      await session.fake.fail("load_project_catalog", "Could not read project catalog at /c: I/O error");
      await selectAllAnd(session.page, "Archive");
      await eventually(() => shownMessage(session.page), {
        severity: "warning",
        text: "Archived finished, but recent activity could not be refreshed: Could not read project catalog at /c: I/O error",
      });
    });
  });

  it("runs five at a time, and a sign-out meanwhile fails the rest and reports nothing", async () => {
    const names = ["r1", "r2", "r3", "r4", "r5", "r6", "r7"];
    const commands = signedInCommands("octo", names.map((name) => repo(name)), { set_archived: null, clear_github_token: null });
    await withSession({ commands, hold: ["set_archived"] }, async (session) => {
      await started(session, names);
      await selectAllAnd(session.page, "Archive");
      await session.waitForPending("set_archived", 5);
      assert.equal(await busyLabel(session.page), "Applying project changes");
      assert.equal((await session.fake.pending("set_archived")).length, 5);

      await chooseAccountMenuItem(session.page, "GitHub connection");
      const dialog = session.page.getByRole("dialog", { name: "GitHub connection" });
      await dialog.getByRole("button", { name: "Disconnect GitHub" }).click();
      await dialog.waitFor({ state: "hidden" });
      for (let i = 0; i < 5; i += 1) await session.fake.release("set_archived");
      await eventually(() => busyLabel(session.page), null);

      // The two that had not started never reached the core.
      assert.equal((await requestsOf(session, "set_archived")).length, 5);
      assert.equal(await shownMessage(session.page), null);
      assert.equal(await session.storageItem("vantorel.cache"), null);
      assert.deepEqual(await shownProjects(session.page), []);
    });
  });
});

describe("a browser storage that refuses every write", () => {
  const refuseWrites = () => {
    Storage.prototype.setItem = function refuse() {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    };
  };
  const marked = JSON.stringify({ "octo/github:alpha": { favorite: true, pinned: false } });

  it("still shows the inventory, changes a mark for the session, and says what could not be saved", async () => {
    await withSession(
      {
        commands: signedInCommands("octo", [repo("alpha"), repo("beta")]),
        storage: { "vantorel.preferences.v1": marked },
        setup: refuseWrites,
      },
      async (session) => {
        await started(session, ["alpha", "beta"]);
        assert.equal(await session.storageItem("vantorel.cache"), null);

        await session.page.getByRole("button", { name: "Unfavorite alpha" }).click();
        await eventually(() => shownMessage(session.page), { severity: "error", text: "The quota has been exceeded." });
        assert.equal(await session.page.getByRole("button", { name: "Unfavorite alpha" }).count(), 0);
        assert.equal(await session.storageItem("vantorel.preferences.v1"), marked);

        // The table's own preferences say so in its alert.
        await session.page.getByPlaceholder("Filter projects…").fill("alp");
        await session.page.getByText("Table preferences could not be saved: The quota has been exceeded.").waitFor();
      },
    );
  });
});
