// The settings, statistics and update views of the built page against the real core: developer
// tools detected from fake terminals and editors on the core's PATH, a workspace root that went
// missing, statistics over a real scan of real Git repositories beside the fake GitHub's
// repositories, and the check and the install of a minisign-signed release from a loopback feed.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import { busyLabel, eventually, shownMessage } from "../browser/support/browser.mjs";
import {
  it,
  WAIT,
  clearGithubToken,
  coreEnvironment,
  finishSetup,
  git,
  makeClone,
  openAccountMenuItem,
  repositoryNode,
  startApp as startProgram,
  startWorld,
} from "./app.mjs";
import { startCore } from "./coreBridge.mjs";
import { linuxArtifactPath, makeRelease, makeUpdaterKey, startUpdateFeed } from "./updateFeed.mjs";

const LOGIN = "Vantorel-Stats";
const GITHUB_TOKEN = "github_pat_11E2ESTATS00000000000000_e2eStatsTokenThatTheFakeAccepts";
const VERSION = "0.6.1";
const PROGRESS = "app-update-progress";

let world;
let root;
let home;
let workDir;
let archiveDir;
let fakeBin;
let appImage;
let pageServer;
let feed;
let updaterKey;
let corePath;
// No system-wide applications: the "system" TODO editor of GIO is never detected here.
let emptyDataDirs;

// A clone of the account's "alpha" (clean, no upstream), a repository without a remote that has
// an uncommitted file, and a folder that is no repository.
function makeWorkspace() {
  makeClone(home, workDir, LOGIN, "alpha");

  const notes = join(workDir, "notes");
  mkdirSync(notes);
  writeFileSync(join(notes, "todo.txt"), "x".repeat(1000));
  git(home, notes, "init", "-q", "-b", "main");
  git(home, notes, "add", "todo.txt");
  git(home, notes, "commit", "-q", "-m", "Notes");
  writeFileSync(join(notes, "draft.txt"), "y".repeat(24));

  mkdirSync(join(workDir, "sketches"));
  writeFileSync(join(workDir, "sketches", "idea.txt"), "z".repeat(3000));
}

// Programs the core detects by name on its PATH; each only ends. Git is reached through a link,
// so nothing else of the system's PATH (a real terminal, an editor) takes part.
function makeToolPath() {
  fakeBin = join(root, "bin");
  mkdirSync(fakeBin);
  for (const name of ["gnome-terminal", "kitty", "code", "zed", "claude"]) {
    writeFileSync(join(fakeBin, name), "#!/bin/sh\nexit 0\n");
    chmodSync(join(fakeBin, name), 0o755);
  }
  const gitBin = join(root, "git-bin");
  mkdirSync(gitBin);
  symlinkSync(execFileSync("sh", ["-c", "command -v git"]).toString().trim(), join(gitBin, "git"));
  return `${fakeBin}:${gitBin}`;
}

function coreEnv() {
  return { PATH: corePath, XDG_DATA_DIRS: emptyDataDirs, APPIMAGE: appImage };
}

function startApp(profileName) {
  return startProgram({ ...world, pickedFolder: workDir }, mkdtempSync(join(root, `profile-${profileName}-`)), {
    env: coreEnv(),
    args: ["--update-endpoint", feed.endpoint, "--updater-pubkey", updaterKey.publicKeyBase64],
    shell: { version: VERSION },
    secrets: [GITHUB_TOKEN],
  });
}

const NOTES = "Faster scans.\nSigned <b>builds</b> only.";
const ARTIFACT = Buffer.alloc(256 * 1024, "vantorel-0.7.0 ");
const release = (version) => makeRelease(updaterKey, feed.origin, version, ARTIFACT, NOTES);

before(async () => {
  world = await startWorld("vantorel-e2e-settings-", {
    login: LOGIN,
    token: GITHUB_TOKEN,
    repositories: [
      repositoryNode(LOGIN, "alpha", { primaryLanguage: { name: "TypeScript", color: "#3178c6" } }),
      repositoryNode(LOGIN, "beta", { isPrivate: true, diskUsage: 2, stargazerCount: 0, primaryLanguage: { name: "C++", color: "#f34b7d" } }),
    ],
  });
  ({ root, home, pageServer } = world);
  workDir = join(home, "work");
  archiveDir = join(home, "archive");
  emptyDataDirs = join(root, "share");
  mkdirSync(emptyDataDirs);
  mkdirSync(archiveDir);
  appImage = join(root, "Vantorel.AppImage");
  writeFileSync(appImage, "the running program");
  chmodSync(appImage, 0o755);
  makeWorkspace();
  corePath = makeToolPath();
  feed = await startUpdateFeed();
  updaterKey = makeUpdaterKey(root);
  feed.setFeed(release("0.7.0"));
  feed.setArtifact(linuxArtifactPath("0.7.0"), ARTIFACT);

  // What an earlier run left: the setup done, two workspace folders, the GitHub token in the
  // Secret Service and one project protected without a reason. Then the second folder goes
  // missing.
  const core = startCore(process.env.VANTOREL_IPC, coreEnvironment(world, coreEnv()));
  try {
    const settings = {
      schemaVersion: 2,
      defaultRootId: "work",
      roots: [
        { id: "work", label: "work", path: workDir },
        { id: "archive", label: "Archive", path: archiveDir },
      ],
    };
    assert.equal(await finishSetup(core, settings, GITHUB_TOKEN), LOGIN);
    await core.call("set_project_protection", {
      request: { local: { rootId: "work", folder: "alpha" }, github: { owner: LOGIN, name: "alpha" }, isProtected: true, reason: null },
    });
  } finally {
    assert.equal(await core.close(), 0, core.stderr());
  }
  rmSync(archiveDir, { recursive: true });
});

after(async () => {
  await feed?.close();
  if (!world) return;
  await clearGithubToken(world, coreEnv());
  await world.close();
});

/** Loads the page, waits for its start-up work and opens a view of the account menu. */
async function openView(page, name) {
  await page.goto(pageServer.url);
  await page.locator("#root header").waitFor(WAIT);
  await eventually(() => busyLabel(page), null);
  await openAccountMenuItem(page, name);
  await page.getByRole("heading", { name, level: 1 }).waitFor(WAIT);
}

const region = (page, name) => page.getByRole("region", { name, exact: true });
const select = (scope, name) => scope.getByRole("combobox", { name });

async function choose(page, scope, name, option) {
  await select(scope, name).click();
  await page.getByRole("listbox").getByRole("option", { name: option, exact: true }).click();
  await page.getByRole("listbox").waitFor({ state: "detached" });
}

/** Runs `body` with one start of the program; a failure carries what the page and the core said. */
async function withApp(name, body) {
  const app = await startApp(name);
  try {
    await body(app);
    await app.checkClean();
  } catch (error) {
    error.message += `\n${await app.report()}`;
    throw error;
  } finally {
    await app.close();
  }
}

describe("settings, statistics and updates against the real core", () => {
  it("saves the developer tool settings the core detected, refuses what the core refuses, and reads them back", async () => {
    await withApp("tools", async (app) => {
      const { page, core } = app;
      await openView(page, "Settings");
      const tools = region(page, "Developer tools");
      await tools.getByText("Configure the terminal, coding agents, and default TODO.md editor used for local projects on Linux.").waitFor(WAIT);
      // The first detected terminal and editor are the defaults; the agents as found on PATH.
      assert.equal(await select(tools, "Terminal").innerText(), "GNOME Terminal");
      assert.equal(await select(tools, "Default TODO.md editor").innerText(), "Visual Studio Code");
      await tools.getByText("GitHub Copilot: not found", { exact: true }).waitFor(WAIT);
      await tools.getByText("Claude: available · managed jobs", { exact: true }).waitFor(WAIT);
      const save = tools.getByRole("button", { name: "Save tool settings" });
      assert.equal(await save.isDisabled(), true);

      await choose(page, tools, "Terminal", "kitty");
      await choose(page, tools, "Default TODO.md editor", "Zed");
      await tools.getByLabel("Claude parameters").fill("--permission-mode plan");
      await save.click();
      await eventually(() => shownMessage(page), { severity: "success", text: "Developer tool settings saved" });
      const saved = { schemaVersion: 1, terminalId: "kitty", todoEditorId: "zed", copilotArgs: "", claudeArgs: "--permission-mode plan" };
      assert.deepEqual((await core.call("load_agent_tool_settings")).settings, saved);
      assert.equal(await save.isDisabled(), true);

      // The core refuses a session-selection argument: its sentence in the message line and the
      // card, the draft kept. Typing the stored value back makes the draft clean again.
      const refusal = "Remove the session-selection argument --resume from Settings; choose New or Resume from Vantorel's Open Agent menu";
      const copilot = tools.getByLabel("GitHub Copilot parameters");
      await copilot.fill("--resume");
      await save.click();
      await eventually(() => shownMessage(page), { severity: "error", text: refusal });
      await tools.locator(".MuiAlert-colorError").getByText(refusal, { exact: true }).waitFor(WAIT);
      assert.equal(await copilot.inputValue(), "--resume");
      assert.equal(await save.isEnabled(), true);
      await copilot.fill("");
      assert.equal(await save.isDisabled(), true);
      assert.deepEqual((await core.call("load_agent_tool_settings")).settings, saved);

      // kitty is uninstalled: after Refresh the stored terminal is no longer offered, and no other
      // edit can be saved until another terminal is chosen.
      rmSync(join(fakeBin, "kitty"));
      await page.getByRole("button", { name: "Refresh", exact: true }).click();
      await tools
        .getByText("The configured terminal is unavailable. Choose an installed terminal and save the settings.", { exact: true })
        .waitFor(WAIT);
      await eventually(() => busyLabel(page), null);
      // An empty select holds only MUI's zero-width space.
      assert.equal((await select(tools, "Terminal").innerText()).replace("\u200b", "").trim(), "");
      await tools.getByLabel("Claude parameters").fill("--permission-mode plan --model sonnet");
      assert.equal(await save.isDisabled(), true);
      await choose(page, tools, "Terminal", "GNOME Terminal");
      await save.click();
      await eventually(() => shownMessage(page), { severity: "success", text: "Developer tool settings saved" });
      const resaved = { ...saved, terminalId: "gnome-terminal", claudeArgs: "--permission-mode plan --model sonnet" };
      assert.deepEqual((await core.call("load_agent_tool_settings")).settings, resaved);

      // A new page reads the stored settings back from the core.
      await openView(page, "Settings");
      assert.equal(await select(tools, "Terminal").innerText(), "GNOME Terminal");
      assert.equal(await select(tools, "Default TODO.md editor").innerText(), "Zed");
      assert.equal(await tools.getByLabel("Claude parameters").inputValue(), resaved.claudeArgs);
      assert.equal(await tools.getByLabel("GitHub Copilot parameters").inputValue(), "");
      assert.equal(await tools.getByText(/The configured terminal is unavailable/).count(), 0);
    });
  });

  it("shows the missing workspace folder's error and counts the real scan and the account's repositories", async () => {
    await withApp("statistics", async (app) => {
      const { page } = app;
      await openView(page, "Settings");
      const workspaces = region(page, "Workspace folders");
      const missing = workspaces.getByRole("listitem", { name: "Archive" });
      await missing.getByText(/^Workspace Archive is unavailable at /).waitFor(WAIT);
      assert.equal(
        await missing.getByText(/^Workspace Archive is unavailable at /).innerText(),
        `Workspace Archive is unavailable at ${archiveDir}: No such file or directory (os error 2)`,
      );
      assert.equal(await workspaces.getByRole("listitem", { name: "work" }).getByText("Checkout destination").count(), 1);
      assert.equal(await workspaces.getByRole("listitem", { name: "work" }).getByText(/unavailable/).count(), 0);

      await openView(page, "Statistics");
      const ring = (name) => page.getByRole("img", { name, exact: true }).waitFor(WAIT);
      await ring("Project availability: Local + GitHub 1, GitHub only 1, Local · no Git 1, Local · no remote 1");
      await ring("GitHub visibility: Private 1, Public 1");
      await ring("Matching provenance: Git remote 1, Not matched 3");

      const metric = async (label) => {
        const group = page.getByRole("group", { name: label, exact: true });
        return [await group.locator("p").first().innerText(), await group.innerText()];
      };
      const metrics = {
        Projects: "4",
        "Local coverage": "75%",
        "GitHub coverage": "50%",
        "Stars earned": "3",
        "Needs attention": "2",
        Protected: "1",
        "Recent activity": "1",
      };
      for (const [label, value] of Object.entries(metrics)) {
        assert.equal((await metric(label))[0], value, label);
      }
      assert.match((await metric("Projects"))[1], /1 available locally and on GitHub/);
      assert.match((await metric("Needs attention"))[1], /50% need Git or remote setup/);
      // 240 KiB and 2 KiB from GitHub, the matched clone counted by its repository only, and the
      // files of the two local-only folders (1,024 and 3,000 bytes, nothing of .git).
      assert.equal((await metric("Total footprint"))[0], "246 KB");

      const card = (title) => page.getByRole("region", { name: title, exact: true }).innerText();
      // The clone has a remote but no upstream; the repository without a remote has a change.
      assert.match(await card("Git health signals"), /Uncommitted changes\s+1\s+33%[\s\S]*No upstream\s+1\s+33%/);
      assert.doesNotMatch(await card("Git health signals"), /Healthy/);
      assert.match(await card("Workspace distribution"), /work\s+3\s+100%/);
      assert.match(await card("Languages"), /No language\s+2\s+50%/);
      assert.match(await card("Most starred"), /alpha[\s\S]*3 ★/);
      assert.match(
        await card("Largest footprint"),
        /1\s+alpha\s+work\s+240 KB\s+2\s+sketches\s+work\s+2\.9 KB\s+3\s+beta\s+GitHub\s+2 KB\s+4\s+notes\s+work\s+1 KB/,
      );
      const actions = await card("Completed actions");
      assert.match(actions, /Project protected\s+1/);
      assert.ok(!actions.includes("%"), actions);
    });
  });

  it("checks the loopback feed once, refuses a changed release, installs the signed one with its progress and asks for the restart", async () => {
    await withApp("update", async (app) => {
      const { page, core } = app;
      const pushed = [];
      core.onEvent((event, payload) => {
        if (event === PROGRESS) pushed.push(payload);
      });
      await openView(page, "Settings");
      const card = region(page, "Vantorel updates");
      const phase = () => page.getByTestId("update-phase").innerText();
      await eventually(phase, "Update available");
      const calls = await app.calls();
      assert.equal(calls.filter((cmd) => cmd === "plugin:app|version").length, 1);
      assert.equal(calls.filter((cmd) => cmd === "check_app_update").length, 1);
      assert.match(await card.innerText(), /Current version\s+0\.6\.1\s+Latest version\s+0\.7\.0/);
      // The core's notes and date, as text with the line break.
      const notes = region(page, "Release notes");
      const text = await notes.innerText();
      assert.ok(text.startsWith("What's new in 0.7.0"), text);
      assert.ok(text.includes("Mar 1, 2026"), text);
      assert.ok(!text.includes("09:05:00"), text);
      assert.ok(text.endsWith(NOTES), text);
      assert.equal(await notes.locator("b").count(), 0);

      const confirm = async () => {
        await card.getByRole("button", { name: "Download & restart…" }).click();
        const dialog = page.getByRole("dialog", { name: "Download and restart Vantorel?" });
        await dialog.getByRole("button", { name: "Download, install & restart" }).click();
        await dialog.waitFor({ state: "detached", ...WAIT });
      };
      const listening = () => page.evaluate((event) => window.__VANTOREL_FAKE_SHELL__.listening(event), PROGRESS);

      // The feed moved on after the check: the core refuses to install what the user did not review.
      feed.setFeed(release("0.7.1"));
      await confirm();
      await eventually(phase, "Update error");
      await card.getByText("The available update changed from 0.7.0 to 0.7.1; review it before installing", { exact: true }).waitFor(WAIT);
      assert.equal(await card.getByRole("button", { name: "Download & restart…" }).isEnabled(), true);
      assert.equal(await listening(), false);
      assert.deepEqual(feed.artifactRequests(), []);

      // The reviewed release again, its download held after a quarter.
      feed.setFeed(release("0.7.0"));
      feed.setArtifact(linuxArtifactPath("0.7.0"), ARTIFACT, ARTIFACT.length / 4);
      const held = feed.downloadHeld();
      await confirm();
      await held;
      await eventually(() => page.getByTestId("update-progress").innerText(), "64 KB of 256 KB · 25%");
      assert.equal(await phase(), "Downloading");
      assert.equal(await busyLabel(page), "Downloading app update");
      for (const name of ["Projects", "Refresh", "Manage GitHub", "Manage workspaces"]) {
        assert.equal(await page.getByRole("button", { name, exact: true }).isDisabled(), true, name);
      }
      feed.releaseDownload();

      await page.waitForFunction(
        () => window.__VANTOREL_FAKE_SHELL__.calls.some((call) => call.cmd === "plugin:process|restart"),
        null,
      );
      await eventually(phase, "Restarting");
      const records = await app.callRecords();
      const index = (predicate) => records.findIndex(predicate);
      const installs = records.filter((call) => call.cmd === "install_app_update").map((call) => call.args);
      assert.deepEqual(installs, [{ request: { expectedVersion: "0.7.0" } }, { request: { expectedVersion: "0.7.0" } }]);
      const lastInstall = records.findLastIndex((call) => call.cmd === "install_app_update");
      const lastListen = records.findLastIndex((call) => call.cmd === "plugin:event|listen" && call.args.event === PROGRESS);
      assert.ok(lastListen >= 0 && lastListen < lastInstall, "the page listened before it asked for the install");
      assert.ok(index((call) => call.cmd === "plugin:process|restart") > lastInstall);
      assert.equal(records.filter((call) => call.cmd === "plugin:process|restart").length, 1);
      assert.equal(await listening(), false);
      assert.equal(await card.getByRole("button", { name: "Check for updates" }).isDisabled(), true);

      // The core installed the verified bytes over the AppImage and reported every chunk.
      assert.ok(readFileSync(appImage).equals(ARTIFACT), "the AppImage holds the new release");
      assert.deepEqual(feed.artifactRequests(), [linuxArtifactPath("0.7.0")]);
      assert.deepEqual(pushed.at(-1), { downloaded: ARTIFACT.length, total: ARTIFACT.length, finished: true });
      assert.ok(pushed.length >= 3, JSON.stringify(pushed));
      for (const event of pushed.slice(0, -1)) {
        assert.equal(event.finished, false);
        assert.equal(event.total, ARTIFACT.length);
      }
    });
  });
});
