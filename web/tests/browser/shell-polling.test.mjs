// Revision polling under Playwright's clock: a check every 300,000 ms and on
// every focus of the window, a full scan only when the revision moved, and one
// error for a run of failed checks.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, busyLabel, eventually, shownMessage, servePage, withSession } from "./support/browser.mjs";
import { startupCommands } from "./support/fixtures.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

const POLL_MS = 300_000;
const count = async (session, cmd) => (await session.commandNames()).filter((name) => name === cmd).length;

async function started(session) {
  await session.page.goto(server.url);
  await session.waitForCalls("scan_builds");
  await eventually(() => busyLabel(session.page), null);
}

// One poll period later, with the check's answer applied.
async function poll(session) {
  const checks = await count(session, "workspace_revision");
  await session.page.clock.runFor(POLL_MS);
  await session.waitForCalls("workspace_revision", checks + 1);
  await session.page.clock.runFor(10);
}

describe("revision polling", () => {
  it("checks every 300,000 ms and scans only when the revision moved", async () => {
    await withSession({ commands: startupCommands({ workspace_revision: "rev-1" }), clock: true }, async (session) => {
      await started(session);
      // The page's time stood still while it started, so the first check is one period away.
      await session.page.clock.runFor(POLL_MS - 1);
      assert.equal(await count(session, "workspace_revision"), 0);
      await session.page.clock.runFor(1);
      await session.waitForCalls("workspace_revision");
      await session.page.clock.runFor(10);
      assert.equal(await count(session, "scan_builds"), 1);

      await session.fake.answer("workspace_revision", "rev-2");
      await poll(session);
      await eventually(() => count(session, "scan_builds"), 2);

      // That scan answered rev-1 again, so a check that reads rev-1 scans no more.
      await eventually(() => busyLabel(session.page), null);
      await session.fake.answer("workspace_revision", "rev-1");
      await poll(session);
      assert.equal(await count(session, "scan_builds"), 2);
    });
  });

  it("checks when the window gains focus, one check at a time", async () => {
    await withSession({ commands: startupCommands(), hold: ["workspace_revision"], clock: true }, async (session) => {
      await started(session);
      await session.page.evaluate(() => {
        window.dispatchEvent(new Event("focus"));
        window.dispatchEvent(new Event("focus"));
      });
      await session.waitForPending("workspace_revision");
      assert.equal(await count(session, "workspace_revision"), 1);
      await session.fake.release("workspace_revision");
      await session.fake.unhold("workspace_revision");
      await session.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await session.waitForCalls("workspace_revision", 2);
    });
  });

  it("shows one error for a run of failed checks and again after a success re-armed it", async () => {
    const failure = "Could not read workspace revision at /w: Input/output error";
    await withSession({ commands: startupCommands(), failures: { workspace_revision: failure }, clock: true }, async (session) => {
      await started(session);
      const shown = [];
      const check = async () => {
        await poll(session);
        const message = await shownMessage(session.page);
        shown.push(message?.text ?? null);
        // Closed at once, so the next message is a new one.
        if (message) await session.page.locator(".MuiSnackbar-root .MuiAlert-action button").click();
        await eventually(() => shownMessage(session.page), null);
      };
      await check();
      await check();
      await check();
      await session.fake.answer("workspace_revision", "rev-1");
      await check();
      await session.fake.fail("workspace_revision", failure);
      await check();
      assert.deepEqual(shown, [failure, null, null, null, failure]);
    });
  });

  it("hides a message 6,000 ms after it appeared; a newer one replaces it and starts its own time", async () => {
    const commands = startupCommands();
    await withSession({ commands, failures: { workspace_revision: "first" }, clock: true }, async (session) => {
      await started(session);
      await poll(session);
      assert.deepEqual(await shownMessage(session.page), { severity: "error", text: "first" });
      // A focus check 4,000 ms later replaces it while it is still shown.
      await session.page.clock.runFor(4000);
      await session.fake.answer("workspace_revision", "rev-1");
      await session.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await session.waitForCalls("workspace_revision", 2);
      await session.fake.fail("workspace_revision", "second");
      await session.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await session.waitForCalls("workspace_revision", 3);
      await eventually(() => shownMessage(session.page), { severity: "error", text: "second" });
      await session.page.clock.runFor(5900);
      assert.deepEqual(await shownMessage(session.page), { severity: "error", text: "second" });
      await session.page.clock.runFor(200);
      await eventually(() => shownMessage(session.page), null);
    });
  });
});
