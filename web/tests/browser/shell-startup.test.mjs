// The page shell's start-up against the fake shell: what it asks the core, in
// which order, what it shows before GitHub answers, and how it treats a token
// older versions kept in the clear.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, busyLabel, eventually, shownMessage, shownProjects, servePage, withSession } from "./support/browser.mjs";
import { entry, onboardingState, repo, scanResult, signedInCommands, startupCommands, workspaceSettings } from "./support/fixtures.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

const LEGACY_TOKEN = "ghp_legacyFixtureToken000000000000000001";
const CACHE = JSON.stringify({ login: "octo", repos: [repo("cached-one"), repo("cached-two")] });

// Start-up has settled once nothing is checked, refreshed or scanned any more.
const settled = (page) => eventually(() => busyLabel(page), null);

async function start(session) {
  await session.page.goto(server.url);
  await session.page.locator("#root header").waitFor();
}

describe("start-up", () => {
  it("asks for everything at once, in order, then the repositories once a token is known", async () => {
    await withSession({ commands: signedInCommands("octo", [repo("alpha")]) }, async (session) => {
      await start(session);
      await session.waitForCalls("fetch_all_repos");
      await settled(session.page);
      const calls = (await session.calls())
        .filter((call) => !call.cmd.startsWith("plugin:") || call.args.event === "local-fs-changed")
        .map((call) => call.cmd);
      assert.deepEqual(calls.slice(0, 8), [
        "load_agent_tool_settings",
        "available_project_editors",
        "scan_builds",
        "load_onboarding_state",
        "load_workspace_settings",
        "plugin:event|listen",
        "load_project_metadata",
        "load_project_catalog",
      ]);
      assert.equal(calls[8], "has_github_token");
      // Each of these waits for the one it depends on.
      assert.ok(calls.indexOf("project_metadata_storage_status") > calls.indexOf("load_project_metadata"));
      assert.ok(calls.indexOf("fetch_all_repos") > calls.indexOf("has_github_token"));
      assert.equal(calls.filter((cmd) => cmd === "fetch_all_repos").length, 1);
      assert.deepEqual(await shownProjects(session.page), ["alpha"]);
      assert.equal(await shownMessage(session.page), null);
    });
  });

  it("shows the cached repositories while fetch_all_repos is held, then the answer and a new cache", async () => {
    await withSession(
      { commands: signedInCommands("octo", []), hold: ["fetch_all_repos"], storage: { "vantorel.cache": CACHE } },
      async (session) => {
        await start(session);
        await session.waitForPending("fetch_all_repos");
        await eventually(() => shownProjects(session.page), ["cached-one", "cached-two"]);
        assert.equal(await busyLabel(session.page), "Refreshing GitHub projects");

        await session.fake.release("fetch_all_repos", { value: { login: "octo", repos: [repo("fresh")] } });
        await eventually(() => shownProjects(session.page), ["fresh"]);
        assert.deepEqual(JSON.parse(await session.storageItem("vantorel.cache")), { login: "octo", repos: [repo("fresh")] });
        await settled(session.page);
      },
    );
  });

  it("without a stored token ends signed out: no repositories, the cache removed, GitHub never asked", async () => {
    await withSession(
      { commands: startupCommands({ scan_builds: scanResult([entry("local-only")]) }), storage: { "vantorel.cache": CACHE } },
      async (session) => {
        await start(session);
        await eventually(() => shownProjects(session.page), ["local-only"]);
        await settled(session.page);
        assert.equal(await session.storageItem("vantorel.cache"), null);
        assert.ok(!(await session.commandNames()).includes("fetch_all_repos"));
        assert.equal(await shownMessage(session.page), null);
      },
    );
  });

  it("names what runs in the header while it runs", async () => {
    await withSession({ commands: signedInCommands("octo", []), hold: ["scan_builds", "has_github_token"] }, async (session) => {
      await start(session);
      await session.waitForPending("has_github_token");
      assert.equal(await busyLabel(session.page), "Scanning workspace folders · Checking GitHub access");
      assert.equal(
        await session.page.locator('header [role="status"]').innerText(),
        "Scanning workspace folders +1",
      );
      // Left to right: the brand, what runs, the palette's button, the account menu.
      const parts = await session.page.locator("header").evaluate((header) =>
        [
          ["brand", header.querySelector('h1[aria-label="Vantorel"]')],
          ["busy", header.querySelector('[role="status"]')],
          ["command", [...header.querySelectorAll("button")].find((button) => button.textContent.startsWith("Command"))],
          ["account", header.querySelector('button[aria-label="Open account menu"]')],
        ]
          .map(([name, element]) => [name, element ? element.getBoundingClientRect().left : null])
          .sort((a, b) => a[1] - b[1])
          .map(([name, left]) => (left === null ? `${name} missing` : name)),
      );
      assert.deepEqual(parts, ["brand", "busy", "command", "account"]);
      await session.fake.release("has_github_token");
      await eventually(() => busyLabel(session.page), "Scanning workspace folders");
      await session.fake.release("scan_builds");
      await settled(session.page);
    });
  });

  // Each load that fails shows the core's text; a warning in an answer shows as a warning.
  const loadCases = [
    { name: "a failed scan", failures: { scan_builds: "Could not read workspace settings at /w: Permission denied" }, severity: "error" },
    { name: "a failed onboarding load", failures: { load_onboarding_state: "Could not read onboarding state at /d: I/O error" }, severity: "error" },
    { name: "a failed catalog load", failures: { load_project_catalog: "Could not read project catalog at /c: I/O error" }, severity: "error" },
    { name: "a failed metadata load", failures: { load_project_metadata: "Could not read metadata at /m: I/O error" }, severity: "error" },
    {
      name: "a metadata load whose status also fails",
      failures: { load_project_metadata: "Could not read metadata at /m: I/O error", project_metadata_storage_status: "Status unavailable" },
      severity: "error",
      text: "Could not read metadata at /m: I/O error Storage status could not be loaded: Status unavailable",
    },
    {
      name: "a failed watcher subscription",
      setup: () => {
        const post = window.webkit.messageHandlers.vantorel.postMessage;
        window.webkit.messageHandlers.vantorel.postMessage = (message) =>
          message.cmd === "plugin:event|listen" && message.args.event === "local-fs-changed"
            ? Promise.resolve({ ok: false, error: "inotify limit reached" })
            : post(message);
      },
      severity: "warning",
      text: "Native workspace watching is unavailable; periodic reconciliation remains active. inotify limit reached",
    },
    {
      name: "workspace settings with a warning",
      commands: { load_workspace_settings: workspaceSettings({ warning: "workspace.json was unreadable; the backup was used" }) },
      severity: "warning",
      text: "workspace.json was unreadable; the backup was used",
    },
    {
      name: "an onboarding state with a warning",
      commands: { load_onboarding_state: onboardingState({ warning: "onboarding.json was unreadable" }) },
      severity: "warning",
      text: "onboarding.json was unreadable",
    },
    {
      name: "a storage status with a warning",
      commands: { project_metadata_storage_status: { readOnly: true, warning: "The synced folder is offline" } },
      severity: "warning",
      text: "The synced folder is offline",
    },
  ];
  for (const row of loadCases) {
    it(`shows ${row.name}`, async () => {
      await withSession(
        { commands: startupCommands(row.commands), failures: row.failures, setup: row.setup },
        async (session) => {
          await start(session);
          await settled(session.page);
          const text = row.text ?? Object.values(row.failures)[0];
          await eventually(() => shownMessage(session.page), { severity: row.severity, text });
        },
      );
    });
  }
});

describe("a token older versions kept in the clear", () => {
  const cases = [
    { name: "migrated", save: { value: "octo" }, kept: false, error: null, inventory: true },
    {
      name: "GitHub out of reach while a token is stored",
      save: { error: "Could not reach GitHub: Couldn't resolve host name" },
      has: true,
      kept: true,
      error: null,
      inventory: true,
    },
    {
      name: "GitHub out of reach and no token stored",
      save: { error: "Could not reach GitHub: Couldn't resolve host name" },
      has: false,
      kept: true,
      error: "Could not reach GitHub: Couldn't resolve host name",
      inventory: false,
    },
    {
      name: "the credential store unavailable for both calls",
      save: { error: "The credential store is unavailable: no Secret Service" },
      has: { error: "The credential store is unavailable: no Secret Service" },
      kept: true,
      error: "The credential store is unavailable: no Secret Service",
      inventory: false,
    },
    { name: "refused as empty", save: { error: "Enter a GitHub access token" }, has: false, kept: false, error: "Enter a GitHub access token", inventory: false },
    {
      name: "refused for control characters",
      save: { error: "The GitHub token contains control characters" },
      has: false,
      kept: false,
      error: "The GitHub token contains control characters",
      inventory: false,
    },
    {
      name: "GitHub failing with a server error while another token is stored",
      save: { error: "GitHub authentication failed (502 Bad Gateway): 502 Bad Gateway" },
      has: true,
      kept: true,
      error: null,
      inventory: true,
    },
    {
      name: "refused by GitHub while another token is stored",
      save: { error: "GitHub authentication failed (401 Unauthorized): Bad credentials" },
      has: true,
      kept: false,
      error: null,
      inventory: true,
    },
  ];
  for (const row of cases) {
    it(`is ${row.kept ? "kept" : "removed"} when ${row.name}`, async () => {
      const commands = signedInCommands("octo", [repo("alpha")]);
      const failures = {};
      if (row.save.error) failures.save_github_token = row.save.error;
      else commands.save_github_token = row.save.value;
      if (row.has?.error) failures.has_github_token = row.has.error;
      else if (row.has !== undefined) commands.has_github_token = row.has;
      await withSession(
        { commands, failures, storage: { "vantorel.token": LEGACY_TOKEN, "vantorel.cache": CACHE } },
        async (session) => {
          await start(session);
          await session.waitForCalls("save_github_token");
          await settled(session.page);
          const calls = await session.calls();
          assert.deepEqual(
            calls.filter((call) => call.cmd === "save_github_token").map((call) => call.args),
            [{ token: LEGACY_TOKEN }],
          );
          assert.equal(await session.storageItem("vantorel.token"), row.kept ? LEGACY_TOKEN : null);
          const names = calls.map((call) => call.cmd);
          assert.equal(names.includes("has_github_token"), row.save.error !== undefined);
          assert.equal(names.includes("fetch_all_repos"), row.inventory);
          await eventually(() => shownProjects(session.page), row.inventory ? ["alpha"] : []);
          if (!row.inventory) assert.equal(await session.storageItem("vantorel.cache"), null);
          assert.deepEqual(await shownMessage(session.page), row.error === null ? null : { severity: "error", text: row.error });
          // The token never reaches the page's text or its console.
          assert.ok(!(await session.page.evaluate(() => document.body.innerText)).includes(LEGACY_TOKEN));
          assert.ok(!session.problems.some((line) => line.includes(LEGACY_TOKEN)));
        },
      );
    });
  }
});
