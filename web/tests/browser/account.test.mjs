// Onboarding, the GitHub connection dialog with its browser sign-in, and the
// account menu, in the built page under the real policy against the fake shell.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, chooseAccountMenuItem, eventually, openAccountMenu, servePage, withSession } from "./support/browser.mjs";
import { onboardingState, startupCommands, workspaceSettings } from "./support/fixtures.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const DEVICE_START = {
  sessionId: "device-session-1",
  purpose: "connect",
  userCode: "WDJB-MJHT",
  verificationUri: "https://github.com/login/device",
  expiresIn: 900,
  retryAfterSeconds: 5,
};

async function start(session) {
  await session.page.goto(server.url);
  await session.page.locator("#root header").waitFor();
}

/** Makes the fake core answer `cmd` with a function of its arguments (a page function's source). */
const handle = (session, cmd, source) =>
  session.page.evaluate(([name, body]) => window.__VANTOREL_FAKE_SHELL__.handle(name, new Function("args", "n", body)), [cmd, source]);

const argsOf = async (session, cmd) => (await session.calls()).filter((call) => call.cmd === cmd).map((call) => call.args);
const countOf = async (session, cmd) => (await argsOf(session, cmd)).length;

const dialogNamed = (page, name) => page.getByRole("dialog", { name });

const openMenuItem = (page, item) => chooseAccountMenuItem(page, item);

async function errorAlerts(locator) {
  return locator.locator(".MuiAlert-colorError").allTextContents();
}

describe("onboarding", () => {
  const firstRun = startupCommands({
    load_onboarding_state: onboardingState({ step: "welcome", completed: false, githubMode: null }),
    load_workspace_settings: workspaceSettings({ defaultRootId: null, roots: [] }),
  });

  it("saves the exact states and workspace, refuses the same folder twice, and finishes locally", async () => {
    await withSession({ commands: firstRun, pickedFolder: "/home/dev/code" }, async (session) => {
      await start(session);
      await handle(session, "save_onboarding_state", "return args.onboarding;");
      await handle(session, "save_workspace_settings", "return args.settings;");
      const { page } = session;
      const setup = dialogNamed(page, "Set up Vantorel");
      await setup.getByText("Your project command center").waitFor();
      await setup.getByRole("button", { name: "Continue" }).click();
      await setup.getByRole("button", { name: "Choose workspace folder" }).click();
      await setup.getByText("/home/dev/code").waitFor();

      const [saved] = await argsOf(session, "save_workspace_settings");
      const id = saved.settings.roots[0]?.id;
      assert.match(id, UUID);
      assert.deepEqual(saved, {
        settings: { schemaVersion: 1, defaultRootId: id, roots: [{ id, label: "code", path: "/home/dev/code" }], warning: null },
      });
      // The save is followed by a full scan.
      await eventually(() => countOf(session, "scan_builds"), 2);

      await setup.getByRole("button", { name: "Add another workspace" }).click();
      await eventually(() => errorAlerts(setup), ["That workspace is already monitored."]);
      assert.equal(await countOf(session, "save_workspace_settings"), 1);

      await setup.getByRole("button", { name: "Continue" }).click();
      await setup.getByRole("button", { name: "Continue locally" }).click();
      await setup.waitFor({ state: "detached" });
      assert.deepEqual(await argsOf(session, "save_onboarding_state"), [
        { onboarding: { schemaVersion: 1, step: "workspace", completed: false, githubMode: null, warning: null } },
        { onboarding: { schemaVersion: 1, step: "github", completed: false, githubMode: null, warning: null } },
        { onboarding: { schemaVersion: 1, step: "done", completed: true, githubMode: "local", warning: null } },
      ]);
      await openAccountMenu(page);
      assert.equal(await page.getByRole("menuitem", { name: "Finish setup" }).count(), 0);
      await page.keyboard.press("Escape");
    });
  });

  it("resumes at the saved step from the account menu after Finish later", async () => {
    await withSession({ commands: firstRun }, async (session) => {
      await start(session);
      await handle(session, "save_onboarding_state", "return args.onboarding;");
      const { page } = session;
      const setup = dialogNamed(page, "Set up Vantorel");
      await setup.getByRole("button", { name: "Continue" }).click();
      await setup.getByText("Choose a workspace").waitFor();
      await setup.getByRole("button", { name: "Finish later" }).click();
      await setup.waitFor({ state: "detached" });
      await openMenuItem(page, "Finish setup");
      await setup.getByText("Choose a workspace").waitFor();
      assert.equal(await countOf(session, "save_onboarding_state"), 1);
    });
  });

  it("shows no dialog for a completed state", async () => {
    await withSession({ commands: startupCommands() }, async (session) => {
      await start(session);
      await session.waitForCalls("has_github_token");
      assert.equal(await dialogNamed(session.page, "Set up Vantorel").count(), 0);
    });
  });
});

const USE_TOKEN = "Advanced: use a personal access token instead";

/** Starts the page once it knows about the token and opens the connection dialog. */
async function openConnection(session) {
  await start(session);
  await session.waitForCalls("has_github_token");
  await openMenuItem(session.page, "GitHub connection");
  const dialog = dialogNamed(session.page, "GitHub connection");
  await dialog.waitFor();
  return dialog;
}

async function openTokenMode(session) {
  const dialog = await openConnection(session);
  await dialog.getByRole("button", { name: USE_TOKEN }).click();
  return { dialog, field: dialog.getByLabel("Personal access token") };
}

describe("the browser sign-in", () => {
  it("polls at the core's cadence: its interval, 5 s without one, 1 s for 0", async () => {
    await withSession({ commands: startupCommands({ start_github_device_flow: DEVICE_START }), clock: true }, async (session) => {
      const dialog = await openConnection(session);
      await handle(
        session,
        "poll_github_device_flow",
        "return { status: 'pending', login: null, retryAfterSeconds: n < 4 ? [3, null, 0, 9][n] : 60 };",
      );
      await dialog.getByRole("button", { name: "Sign in with GitHub" }).click();
      await dialog.getByText("WDJB-MJHT").waitFor();
      const starts = await argsOf(session, "start_github_device_flow");
      // The page names itself, so that its sign-in may take the place of one a page before it left.
      assert.match(starts[0]?.request?.pageId ?? "", /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      assert.deepEqual(starts, [{ request: { purpose: "connect", pageId: starts[0].request.pageId } }]);
      assert.deepEqual(await argsOf(session, "open_external_url"), [{ request: { url: "https://github.com/login/device" } }]);

      for (const [gap, count] of [[5000, 1], [3000, 2], [5000, 3], [1000, 4], [9000, 5]]) {
        await session.page.clock.runFor(gap - 1);
        assert.equal(await countOf(session, "poll_github_device_flow"), count - 1, `before the ${gap} ms gap ended`);
        await session.page.clock.runFor(1);
        await eventually(() => countOf(session, "poll_github_device_flow"), count);
      }
      assert.deepEqual((await argsOf(session, "poll_github_device_flow"))[0], { request: { sessionId: "device-session-1" } });
    });
  });

  for (const [road, leave] of [
    ["closing the dialog", (dialog) => dialog.getByRole("button", { name: "Continue locally" }).click()],
    ["switching to token mode", (dialog) => dialog.getByRole("button", { name: USE_TOKEN }).click()],
  ]) {
    it(`cancels the shown code on ${road} and polls no more`, async () => {
      await withSession(
        {
          commands: startupCommands({
            start_github_device_flow: DEVICE_START,
            poll_github_device_flow: { status: "pending", login: null, retryAfterSeconds: 5 },
            cancel_github_device_flow: null,
          }),
          clock: true,
        },
        async (session) => {
          const dialog = await openConnection(session);
          await dialog.getByRole("button", { name: "Sign in with GitHub" }).click();
          await dialog.getByText("WDJB-MJHT").waitFor();
          await leave(dialog);
          await eventually(() => argsOf(session, "cancel_github_device_flow"), [{ request: { sessionId: "device-session-1" } }]);
          await session.page.clock.runFor(30000);
          assert.equal(await countOf(session, "poll_github_device_flow"), 0);
        },
      );
    });
  }

  it("starts one sign-in for a double click", async () => {
    await withSession({ commands: startupCommands({ start_github_device_flow: DEVICE_START }), hold: ["start_github_device_flow"] }, async (session) => {
      const dialog = await openConnection(session);
      await dialog.getByRole("button", { name: "Sign in with GitHub" }).dblclick();
      await session.waitForPending("start_github_device_flow");
      await session.fake.release("start_github_device_flow");
      await dialog.getByText("WDJB-MJHT").waitFor();
      assert.equal(await countOf(session, "start_github_device_flow"), 1);
    });
  });
});

describe("the pasted token", () => {
  const roads = [
    ["Continue locally", async (page, dialog) => dialog.getByRole("button", { name: "Continue locally" }).click()],
    ["Escape", async (page) => page.keyboard.press("Escape")],
    ["a click beside the dialog", async (page) => page.mouse.click(5, 300)],
    ["a save that closes it", async (page, dialog) => dialog.getByRole("button", { name: "Save token" }).click()],
  ];

  for (const [road, close] of roads) {
    it(`is emptied when ${road} closes the dialog`, async () => {
      await withSession({ commands: startupCommands({ save_github_token: "octo", fetch_all_repos: { login: "octo", repos: [] } }) }, async (session) => {
        const { dialog, field } = await openTokenMode(session);
        await field.fill("github_pat_fixture");
        await close(session.page, dialog);
        await dialog.waitFor({ state: "detached" });

        await openMenuItem(session.page, "GitHub connection");
        await dialog.getByRole("button", { name: USE_TOKEN }).click();
        assert.equal(await field.inputValue(), "");
      });
    });
  }

  it("stays after a failed save while the dialog stays open, and is sent trimmed", async () => {
    await withSession(
      { commands: startupCommands(), failures: { save_github_token: "GitHub authentication failed (401): Bad credentials" } },
      async (session) => {
        const { dialog, field } = await openTokenMode(session);
        await field.fill("  ghp_wrong  ");
        await field.press("Enter");
        await eventually(() => errorAlerts(dialog), ["GitHub authentication failed (401): Bad credentials"]);
        assert.equal(await field.inputValue(), "  ghp_wrong  ");
        assert.deepEqual(await argsOf(session, "save_github_token"), [{ token: "ghp_wrong" }]);
        await dialog.getByRole("button", { name: "Back to browser sign-in" }).click();
        await dialog.getByRole("button", { name: USE_TOKEN }).click();
        assert.equal(await field.inputValue(), "");
      },
    );
  });
});

describe("the account menu's dialogs", () => {
  it("links the OAuth App of the build's client identifier when connected", async () => {
    await withSession(
      { commands: startupCommands({ has_github_token: true, fetch_all_repos: { login: "octo", repos: [] }, open_external_url: null }) },
      async (session) => {
        await start(session);
        await session.waitForCalls("fetch_all_repos");
        await openMenuItem(session.page, "GitHub connection");
        const dialog = dialogNamed(session.page, "GitHub connection");
        await dialog.getByRole("button", { name: "Review or revoke Vantorel in GitHub settings" }).click();
        await eventually(() => argsOf(session, "open_external_url"), [
          { request: { url: "https://github.com/settings/connections/applications/Ov23liVantorelDesk01" } },
        ]);
      },
    );
  });

  it("adds a picked folder to the workspace draft and saves it whole", async () => {
    await withSession({ commands: startupCommands(), pickedFolder: "/srv/more" }, async (session) => {
      await start(session);
      await handle(session, "save_workspace_settings", "return args.settings;");
      await session.waitForCalls("load_workspace_settings");
      await openMenuItem(session.page, "Workspace folders");
      const dialog = dialogNamed(session.page, "Workspace folders");
      await dialog.getByRole("button", { name: "Add workspace" }).click();
      await dialog.getByText("/srv/more").waitFor();
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.waitFor({ state: "detached" });
      const [saved] = await argsOf(session, "save_workspace_settings");
      const added = saved.settings.roots[1];
      assert.match(added.id, UUID);
      assert.deepEqual(saved.settings, {
        ...workspaceSettings(),
        roots: [...workspaceSettings().roots, { id: added.id, label: "more", path: "/srv/more" }],
      });
    });
  });
});
