// Account changes through the page shell: a token saved or removed in the
// GitHub connection dialog, answers that arrive for an account already gone,
// the full refresh, the profile link and onboarding's open state.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, busyLabel, chooseAccountMenuItem, eventually, openAccountMenu, servePage, shownMessage, shownProjects, withSession } from "./support/browser.mjs";
import { onboardingState, repo, signedInCommands, startupCommands, workspaceSettings } from "./support/fixtures.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

const CACHE = JSON.stringify({ login: "octo", repos: [repo("cached")] });

async function started(session) {
  await session.page.goto(server.url);
  await session.page.locator("#root header").waitFor();
  await session.waitForListener("local-fs-changed");
}

const chooseFromAccountMenu = (page, item) => chooseAccountMenuItem(page, item);

const connectionDialog = (page) => page.getByRole("dialog", { name: "GitHub connection" });

async function saveTokenInDialog(page, token) {
  await chooseFromAccountMenu(page, "GitHub connection");
  const dialog = connectionDialog(page);
  await dialog.getByRole("button", { name: "Advanced: use a personal access token instead" }).click();
  await dialog.getByLabel("Personal access token").fill(token);
  await dialog.getByRole("button", { name: "Save token" }).click();
}

const count = async (session, cmd) => (await session.commandNames()).filter((name) => name === cmd).length;

describe("account changes", () => {
  it("drops an inventory that answers after sign-out", async () => {
    await withSession(
      {
        commands: signedInCommands("octo", [], { clear_github_token: null }),
        hold: ["fetch_all_repos"],
        storage: { "vantorel.cache": CACHE },
      },
      async (session) => {
        await started(session);
        await session.waitForPending("fetch_all_repos");
        await eventually(() => shownProjects(session.page), ["cached"]);
        await chooseFromAccountMenu(session.page, "GitHub connection");
        await connectionDialog(session.page).getByRole("button", { name: "Disconnect GitHub" }).click();
        await connectionDialog(session.page).waitFor({ state: "hidden" });
        await eventually(() => shownProjects(session.page), []);

        await session.fake.release("fetch_all_repos", { value: { login: "octo", repos: [repo("late")] } });
        await eventually(() => busyLabel(session.page), null);
        assert.deepEqual(await shownProjects(session.page), []);
        assert.equal(await session.storageItem("vantorel.cache"), null);
        assert.equal(await shownMessage(session.page), null);
        assert.equal(await count(session, "clear_github_token"), 1);
      },
    );
  });

  it("drops an inventory failure that answers after sign-out", async () => {
    const commands = signedInCommands("octo", [], { clear_github_token: null });
    await withSession({ commands, hold: ["fetch_all_repos"] }, async (session) => {
      await started(session);
      await session.waitForPending("fetch_all_repos");
      await chooseFromAccountMenu(session.page, "GitHub connection");
      await connectionDialog(session.page).getByRole("button", { name: "Disconnect GitHub" }).click();
      await connectionDialog(session.page).waitFor({ state: "hidden" });
      await session.fake.release("fetch_all_repos", { error: "GitHub GraphQL request failed: timeout" });
      await eventually(() => busyLabel(session.page), null);
      assert.equal(await shownMessage(session.page), null);
    });
  });

  it("adopts a saved token: the cache and a stored legacy token go, the new account loads, the dialog closes", async () => {
    const commands = startupCommands({ save_github_token: "mona", fetch_all_repos: { login: "mona", repos: [repo("hers")] } });
    await withSession({ commands, storage: { "vantorel.cache": CACHE } }, async (session) => {
      await started(session);
      await eventually(() => busyLabel(session.page), null);
      await saveTokenInDialog(session.page, "  ghp_pastedToken0000000000000000000002 ");
      await connectionDialog(session.page).waitFor({ state: "hidden" });
      await eventually(() => shownProjects(session.page), ["hers"]);
      const saves = (await session.calls()).filter((call) => call.cmd === "save_github_token").map((call) => call.args);
      assert.deepEqual(saves, [{ token: "ghp_pastedToken0000000000000000000002" }]);
      assert.deepEqual(JSON.parse(await session.storageItem("vantorel.cache")), { login: "mona", repos: [repo("hers")] });
    });
  });

  it("keeps the dialog open when the new account's inventory fails, and shows why", async () => {
    const commands = startupCommands({ save_github_token: "mona" });
    await withSession({ commands, failures: { fetch_all_repos: "GitHub GraphQL request failed (502 Bad Gateway)" } }, async (session) => {
      await started(session);
      await eventually(() => busyLabel(session.page), null);
      await saveTokenInDialog(session.page, "ghp_pastedToken0000000000000000000003");
      await eventually(() => shownMessage(session.page), { severity: "error", text: "GitHub GraphQL request failed (502 Bad Gateway)" });
      assert.ok(await connectionDialog(session.page).isVisible());
    });
  });

  it("ignores the migration of a stored token that a token saved meanwhile superseded", async () => {
    const commands = startupCommands({ fetch_all_repos: { login: "mona", repos: [repo("hers")] } });
    await withSession(
      { commands, hold: ["save_github_token"], storage: { "vantorel.token": "ghp_legacyFixtureToken000000000000000004" } },
      async (session) => {
        await started(session);
        await session.waitForPending("save_github_token");
        assert.equal(await busyLabel(session.page), "Checking GitHub access");
        await saveTokenInDialog(session.page, "ghp_pastedToken0000000000000000000005");
        await session.waitForPending("save_github_token", 2);

        await session.fake.release("save_github_token", { value: "mona" }, 1);
        await eventually(() => shownProjects(session.page), ["hers"]);
        await session.fake.release("save_github_token", { value: "octo" });
        await eventually(() => busyLabel(session.page), null);
        assert.deepEqual(await shownProjects(session.page), ["hers"]);
        assert.equal(await count(session, "fetch_all_repos"), 1);
        assert.equal(await count(session, "has_github_token"), 0);
        // Connecting an account removes the legacy token in any case.
        assert.equal(await session.storageItem("vantorel.token"), null);
        assert.equal(await shownMessage(session.page), null);
      },
    );
  });
});

describe("the account menu's actions", () => {
  it("refreshes the inventory, the scan, the catalog and the metadata, but not onboarding or settings", async () => {
    await withSession({ commands: signedInCommands("octo", [repo("alpha")]) }, async (session) => {
      await started(session);
      await eventually(() => busyLabel(session.page), null);
      const before = await session.commandNames();
      await chooseFromAccountMenu(session.page, "Refresh projects");
      await session.waitForCalls("project_metadata_storage_status", 2);
      const refreshed = (await session.commandNames()).slice(before.length);
      assert.deepEqual([...refreshed].sort(), [
        "available_project_editors",
        "fetch_all_repos",
        "load_agent_tool_settings",
        "load_project_catalog",
        "load_project_metadata",
        "project_metadata_storage_status",
        "scan_builds",
      ]);
    });
  });

  it("shows a failed catalog reload of a refresh as an error", async () => {
    await withSession({ commands: startupCommands() }, async (session) => {
      await started(session);
      await eventually(() => busyLabel(session.page), null);
      await session.fake.fail("load_project_catalog", "Could not read project catalog at /c: I/O error");
      await chooseFromAccountMenu(session.page, "Refresh projects");
      await eventually(() => shownMessage(session.page), { severity: "error", text: "Could not read project catalog at /c: I/O error" });
      assert.ok(!(await session.commandNames()).includes("fetch_all_repos"));
    });
  });

  it("opens the login's GitHub profile, and shows a failure to open it", async () => {
    await withSession({ commands: signedInCommands("octo", []) }, async (session) => {
      await started(session);
      await eventually(() => busyLabel(session.page), null);
      await session.fake.answer("open_external_url", null);
      await chooseFromAccountMenu(session.page, "Open GitHub profile");
      await session.waitForCalls("open_external_url");
      await session.fake.fail("open_external_url", "No application handles https links");
      await chooseFromAccountMenu(session.page, "Open GitHub profile");
      await eventually(() => shownMessage(session.page), { severity: "error", text: "No application handles https links" });
      const opened = (await session.calls()).filter((call) => call.cmd === "open_external_url").map((call) => call.args);
      assert.deepEqual(opened, [{ request: { url: "https://github.com/octo" } }, { request: { url: "https://github.com/octo" } }]);
    });
  });
});

describe("onboarding and workspace folders", () => {
  it("opens onboarding when the loaded state is not completed, closes it once a saved state is, and not again", async () => {
    const pending = onboardingState({ step: "github", completed: false, githubMode: null });
    const commands = startupCommands({
      load_onboarding_state: pending,
      save_onboarding_state: onboardingState({ githubMode: "local" }),
    });
    await withSession({ commands }, async (session) => {
      await started(session);
      const dialog = session.page.getByRole("dialog", { name: "Set up Vantorel" });
      await dialog.waitFor();
      await eventually(() => busyLabel(session.page), null);
      await dialog.getByRole("button", { name: "Continue locally" }).click();
      await dialog.waitFor({ state: "hidden" });
      await openAccountMenu(session.page);
      assert.equal(await session.page.getByRole("menuitem", { name: "Finish setup" }).count(), 0);
    });
  });

  it("reopens a setup closed for later from the account menu", async () => {
    const commands = startupCommands({ load_onboarding_state: onboardingState({ step: "welcome", completed: false, githubMode: null }) });
    await withSession({ commands }, async (session) => {
      await started(session);
      const dialog = session.page.getByRole("dialog", { name: "Set up Vantorel" });
      await dialog.getByRole("button", { name: "Finish later" }).click();
      await dialog.waitFor({ state: "hidden" });
      await chooseFromAccountMenu(session.page, "Finish setup");
      await dialog.waitFor();
      assert.ok(!(await session.commandNames()).includes("save_onboarding_state"));
    });
  });

  it("saves workspace folders, keeps the answer and scans again", async () => {
    const saved = workspaceSettings({ defaultRootId: "work", roots: [{ id: "work", label: "Projects", path: "/home/dev/work" }] });
    await withSession({ commands: startupCommands({ save_workspace_settings: saved }) }, async (session) => {
      await started(session);
      await eventually(() => busyLabel(session.page), null);
      await chooseFromAccountMenu(session.page, "Workspace folders");
      const dialog = session.page.getByRole("dialog", { name: "Workspace folders" });
      await dialog.getByLabel("Label").fill("Projects");
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.waitFor({ state: "hidden" });
      await session.waitForCalls("scan_builds", 2);
      const names = await session.commandNames();
      assert.ok(names.lastIndexOf("scan_builds") > names.indexOf("save_workspace_settings"));
      // The kept settings are the answer: the dialog opens on them.
      await chooseFromAccountMenu(session.page, "Workspace folders");
      assert.equal(await dialog.getByLabel("Label").inputValue(), "Projects");
    });
  });
});
