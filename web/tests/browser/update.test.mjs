// The update flow in Chromium against the built page: one check after start-up, the install
// only on confirmation with the page locked meanwhile, and the restart.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, busyLabel, eventually, openAccountMenu, openViewFromAccountMenu, servePage, withSession } from "./support/browser.mjs";
import { startupCommands, updateCheck, updateInfo } from "./support/fixtures.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

const PROGRESS = "app-update-progress";

async function openSettings(session) {
  const { page } = session;
  await page.goto(server.url);
  await page.locator("#root header").waitFor();
  await openViewFromAccountMenu(session, "Settings");
}

const phaseChip = (page) => page.getByTestId("update-phase").innerText();
const caption = (page) => page.getByTestId("update-progress").innerText();
const count = async (session, cmd) => (await session.calls()).filter((call) => call.cmd === cmd).length;
const updatesCard = (page) => page.getByRole("region", { name: "Vantorel updates" });

async function confirmInstall(page) {
  await updatesCard(page).getByRole("button", { name: "Download & restart…" }).click();
  const dialog = page.getByRole("dialog", { name: "Download and restart Vantorel?" });
  await dialog.getByRole("button", { name: "Download, install & restart" }).click();
  await dialog.waitFor({ state: "detached" });
}

/** The tooltip text of a button, which a disabled button's wrapper carries as its accessible name. */
const tooltipOf = (page, button) => button.locator("xpath=..").getAttribute("aria-label");

describe("the update check", () => {
  it("runs once after start-up, not on Refresh, and afresh from the button", async () => {
    await withSession({ commands: startupCommands() }, async (session) => {
      const { page } = session;
      await openSettings(session);
      await eventually(() => phaseChip(page), "Up to date");
      await eventually(() => busyLabel(page), null);
      assert.equal(await count(session, "plugin:app|version"), 1);
      assert.equal(await count(session, "check_app_update"), 1);
      const calls = (await session.calls()).map((call) => call.cmd);
      assert.ok(calls.indexOf("check_app_update") > calls.indexOf("plugin:app|version"));
      const card = updatesCard(page);
      assert.match(await card.innerText(), /Current version\s+0\.6\.1\s+Latest version\s+0\.6\.1/);
      assert.match(await card.innerText(), /Last checked /);

      await page.getByRole("button", { name: "Refresh", exact: true }).click();
      await session.waitForCalls("load_agent_tool_settings", 2);
      await eventually(() => busyLabel(page), null);
      assert.equal(await count(session, "check_app_update"), 1);

      await card.getByRole("button", { name: "Check for updates" }).click();
      await session.waitForCalls("check_app_update", 2);
      await eventually(() => phaseChip(page), "Up to date");
      assert.equal(await count(session, "plugin:app|version"), 1);
    });
  });

  it("shows release notes as text with their line breaks, and none when blank", async () => {
    const notes = 'Line one\nLine two <img src=x onerror="window.__pwned = 1">';
    await withSession({ commands: startupCommands({ check_app_update: updateCheck(updateInfo("0.7.0", { body: notes, date: "2026-03-01T12:00:00Z" })) }) }, async (session) => {
      const { page } = session;
      await openSettings(session);
      await eventually(() => phaseChip(page), "Update available");
      const box = page.getByRole("region", { name: "Release notes" });
      const text = await box.innerText();
      assert.ok(text.startsWith("What's new in 0.7.0"), text);
      // The core's RFC 3339 date-time as a local date (midday UTC is 1 March nearly everywhere).
      assert.ok(text.includes("Mar 1, 2026"), text);
      assert.ok(!text.includes("12:00:00"), text);
      assert.ok(text.endsWith(notes), text);
      assert.equal(await box.locator("img").count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
    await withSession({ commands: startupCommands({ check_app_update: updateCheck(updateInfo("0.7.0", { body: " \n\t " })) }) }, async (session) => {
      const { page } = session;
      await openSettings(session);
      await eventually(() => phaseChip(page), "Update available");
      assert.equal(await page.getByRole("region", { name: "Release notes" }).count(), 0);
    });
  });
});

describe("download, install and restart", () => {
  const available = startupCommands({ check_app_update: updateCheck(updateInfo("0.7.0")) });

  it("installs only after confirmation, shows the progress, locks the page, and restarts once the busy scan ends", async () => {
    await withSession({ commands: available, hold: ["install_app_update"] }, async (session) => {
      const { page } = session;
      await openSettings(session);
      await eventually(() => phaseChip(page), "Update available");
      await eventually(() => busyLabel(page), null);
      assert.equal(await count(session, "install_app_update"), 0);
      await confirmInstall(page);
      await session.waitForPending("install_app_update");
      const calls = await session.calls();
      const listened = calls.findIndex((call) => call.cmd === "plugin:event|listen" && call.args.event === PROGRESS);
      assert.ok(listened >= 0 && listened < calls.findIndex((call) => call.cmd === "install_app_update"));
      assert.deepEqual(await session.fake.pending("install_app_update"), [{ request: { expectedVersion: "0.7.0" } }]);
      assert.equal(await phaseChip(page), "Downloading");
      assert.equal(await caption(page), "Preparing download…");

      await session.fake.emit(PROGRESS, { downloaded: 512, total: null, finished: false });
      await eventually(() => caption(page), "512 B downloaded");
      await session.fake.emit(PROGRESS, { downloaded: 1536, total: 4096, finished: false });
      await eventually(() => caption(page), "1.5 KB of 4 KB · 38%");
      assert.equal(await busyLabel(page), "Downloading app update");

      // The page stays where it is while the update is under way.
      for (const name of ["Projects", "Refresh", "Connect GitHub", "Manage workspaces"]) {
        assert.equal(await page.getByRole("button", { name, exact: true }).isDisabled(), true, name);
      }
      for (const name of ["GitHub Copilot parameters", "Claude parameters"]) {
        assert.equal(await page.getByLabel(name).isDisabled(), true, name);
      }
      await openAccountMenu(page);
      assert.equal(await page.getByRole("menuitem", { name: "Projects", exact: true }).getAttribute("aria-disabled"), "true");
      assert.equal(await page.getByRole("menuitem", { name: "Statistics" }).getAttribute("aria-disabled"), "true");
      await page.keyboard.press("Escape");

      // A scan the file-system watcher starts during the download keeps the page busy past the install.
      await session.fake.hold("scan_builds");
      await session.fake.emit("local-fs-changed", { generation: 1, changes: [], fullRescan: true });
      await session.waitForPending("scan_builds");
      await session.fake.emit(PROGRESS, { downloaded: 4096, total: 4096, finished: true });
      await eventually(() => caption(page), "Download complete. Installing the signed update…");
      assert.equal(await phaseChip(page), "Installing");

      await session.fake.release("install_app_update", { value: null });
      await eventually(() => phaseChip(page), "Ready to restart");
      assert.equal(await session.fake.listening(PROGRESS), false);
      const card = updatesCard(page);
      await card.getByText("The update is installed. Restart is paused until the active operation finishes.").waitFor();
      const restart = card.getByRole("button", { name: "Restart now" });
      assert.equal(await restart.isDisabled(), true);
      assert.equal(await tooltipOf(page, restart), "Restart is blocked while an app operation is active");
      assert.equal(await card.getByRole("button", { name: "Check for updates" }).isDisabled(), true);
      assert.equal(await page.getByRole("button", { name: "Projects", exact: true }).isDisabled(), true);

      // A progress event that arrives after the answer changes nothing.
      await session.fake.emit(PROGRESS, { downloaded: 100, total: 4096, finished: false });
      assert.equal(await phaseChip(page), "Ready to restart");
      assert.equal(await count(session, "plugin:process|restart"), 0);

      await session.fake.release("scan_builds");
      await card.getByText("The update is installed. Restart Vantorel to use the new version.").waitFor();
      assert.equal(await tooltipOf(page, restart), "Restart Vantorel now");
      await restart.click();
      await session.waitForCalls("plugin:process|restart");
      assert.equal(await phaseChip(page), "Restarting");
      assert.equal(await count(session, "plugin:process|restart"), 1);
    });
  });

  it("restarts at once after an install that ends with nothing busy", async () => {
    await withSession({ commands: { ...available, install_app_update: null } }, async (session) => {
      const { page } = session;
      await openSettings(session);
      await eventually(() => phaseChip(page), "Update available");
      await eventually(() => busyLabel(page), null);
      await confirmInstall(page);
      await session.waitForCalls("plugin:process|restart");
      await eventually(() => phaseChip(page), "Restarting");
    });
  });

  it("a failed install shows its text and offers the download again; a cancelled confirmation installs nothing", async () => {
    const failure = "The Vantorel update was verified but could not be installed: No space left on device";
    await withSession({ commands: available, failures: { install_app_update: failure } }, async (session) => {
      const { page } = session;
      await openSettings(session);
      await eventually(() => phaseChip(page), "Update available");
      await eventually(() => busyLabel(page), null);
      const card = updatesCard(page);
      await card.getByRole("button", { name: "Download & restart…" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
      await page.getByRole("dialog").waitFor({ state: "detached" });
      assert.equal(await count(session, "install_app_update"), 0);

      await confirmInstall(page);
      await eventually(() => phaseChip(page), "Update error");
      await card.getByText(failure).waitFor();
      assert.equal(await session.fake.listening(PROGRESS), false);
      assert.equal(await card.getByRole("button", { name: "Download & restart…" }).isEnabled(), true);
      assert.equal(await page.getByRole("button", { name: "Projects", exact: true }).isEnabled(), true);
      assert.equal(await count(session, "plugin:process|restart"), 0);
    });
  });

  it("a failed restart keeps Restart now", async () => {
    const setup = () => {
      const post = window.webkit.messageHandlers.vantorel.postMessage;
      window.__restartAttempts = 0;
      window.webkit.messageHandlers.vantorel.postMessage = (message) => {
        if (message.cmd !== "plugin:process|restart") return post(message);
        window.__restartAttempts += 1;
        return Promise.resolve({ ok: false, error: "The process could not be restarted" });
      };
    };
    await withSession({ commands: { ...available, install_app_update: null }, setup }, async (session) => {
      const { page } = session;
      await openSettings(session);
      await eventually(() => phaseChip(page), "Update available");
      await eventually(() => busyLabel(page), null);
      await confirmInstall(page);
      await eventually(() => phaseChip(page), "Update error");
      const card = updatesCard(page);
      await card.getByText("The process could not be restarted").waitFor();
      const restart = card.getByRole("button", { name: "Restart now" });
      assert.equal(await restart.isEnabled(), true);
      assert.equal(await page.evaluate(() => window.__restartAttempts), 1);
      await restart.click();
      await page.waitForFunction(() => window.__restartAttempts === 2);
      await eventually(() => phaseChip(page), "Update error");
    });
  });

  it("with an app operation open the confirmation warns and refuses", async () => {
    await withSession({ commands: available }, async (session) => {
      const { page } = session;
      await openSettings(session);
      await eventually(() => phaseChip(page), "Update available");
      await eventually(() => busyLabel(page), null);
      await session.fake.hold("scan_builds");
      await updatesCard(page).getByRole("button", { name: "Download & restart…" }).click();
      await session.fake.emit("local-fs-changed", { generation: 1, changes: [], fullRescan: true });
      const dialog = page.getByRole("dialog", { name: "Download and restart Vantorel?" });
      await dialog.getByText("An app operation is active. Finish it before downloading or restarting.").waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Download, install & restart" }).isDisabled(), true);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      const download = updatesCard(page).getByRole("button", { name: "Download & restart…" });
      assert.equal(await download.isDisabled(), true);
      assert.equal(await tooltipOf(page, download), "Finish the active app operation before installing an update");
      await session.fake.release("scan_builds");
      await eventually(() => download.isEnabled(), true);
      assert.equal(await count(session, "install_app_update"), 0);
    });
  });
});
