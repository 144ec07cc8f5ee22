import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";

import { matchProjects } from "../../src/models/inventory";
import { addWorkspaceRoot, workspaceRootFromPath } from "../../src/views/account/workspaceRoots";
import { mergeScanDelta } from "../../src/views/shell/scanMerge";
import { CORE_SCAN_ORDER, repo } from "../unit/models/fixtures";
import { driverPath, startIpcSession, type IpcSession } from "./ipcBridge";

// The bridge module installs its event entry on `window` when it loads.
(globalThis as unknown as Record<string, unknown>).window = globalThis;
const api = await import("../../src/api/commands");
const { errorText } = await import("../../src/api/errors");

let session: IpcSession | undefined;
afterEach(async () => {
  expect(await session?.close()).toBe(0);
  session = undefined;
});

function withWorkspace(home: string) {
  const data = join(home, "data", "com.tessary.vantorel");
  mkdirSync(data, { recursive: true });
  mkdirSync(join(home, "work", "plain"), { recursive: true });
  const root = realpathSync(join(home, "work"));
  writeFileSync(
    join(data, "workspace.json"),
    JSON.stringify({ schemaVersion: 2, defaultRootId: "w", roots: [{ id: "w", label: "Work", path: root }] }),
  );
}

describe.skipIf(!driverPath())("command client against the real core", () => {
  it("loads and saves the onboarding state and the workspace settings", async () => {
    session = startIpcSession();
    expect(await api.loadWorkspaceSettings()).toEqual({
      schemaVersion: 2,
      defaultRootId: null,
      roots: [],
      warning: null,
    });
    const onboarding = await api.loadOnboardingState();
    expect(onboarding.step).toBe("welcome");
    const saved = await api.saveOnboardingState({ ...onboarding, step: "workspace", warning: "from the page" });
    expect(saved).toMatchObject({ step: "workspace", warning: null });
    const refused = await api
      .saveOnboardingState({ ...saved, step: "done" })
      .then(() => "accepted", errorText);
    expect(refused).toBe("Completed onboarding must use the done step");
  });

  it("adds a chosen folder named only white space or too long for a label as onboarding adds it, its path kept byte for byte", async () => {
    const face = "\u{1F600}";
    const named: Array<[string, string]> = [
      [" ", "Workspace"],
      ["\u3000", "Workspace"],
      ["b".repeat(81), "b".repeat(80)],
      ["\u6f22".repeat(81), "\u6f22".repeat(80)],
      ["c".repeat(79) + face + face, "c".repeat(79) + face],
    ];
    const names = named.map(([name]) => name);
    session = startIpcSession((home) => {
      for (const name of names) mkdirSync(join(home, "work", name), { recursive: true });
    });
    const work = realpathSync(join(session.home, "work"));
    let settings = await api.loadWorkspaceSettings();
    // What onboarding does with each folder the picker answers, one "Add another workspace" each.
    for (const name of names) {
      settings = await api.saveWorkspaceSettings(addWorkspaceRoot(settings, workspaceRootFromPath(`${work}/${name}`)));
    }
    const expected = named.map(([name, label]) => ({ label, path: `${work}/${name}` }));
    expect(settings.roots.map(({ label, path }) => ({ label, path }))).toEqual(expected);
    expect(settings.defaultRootId).toBe(settings.roots[0].id);
    const stored = JSON.parse(readFileSync(join(session.home, "data", "com.tessary.vantorel", "workspace.json"), "utf8")) as {
      roots: Array<{ label: string; path: string }>;
    };
    expect(stored.roots.map(({ label, path }) => ({ label, path }))).toEqual(expected);
  });

  it("initializes a repository and inspects its changes", async () => {
    session = startIpcSession(withWorkspace);
    const local = { rootId: "w", folder: "plain" };
    expect(await api.initializeGitRepo(local)).toEqual({ initialized: true });
    expect(await api.initializeGitRepo(local)).toEqual({ initialized: false });
    const catalog = (await api.loadProjectCatalog()) as { activity: Array<{ action: string; target: string }> };
    expect(catalog.activity.map((entry) => [entry.action, entry.target])).toEqual([["git-init", "w:plain"]]);
    execFileSync("touch", [join(session.home, "work", "plain", "new.txt")]);
    const snapshot = await api.inspectProjectChanges({ ...local, directoryIdentity: null });
    expect(snapshot).toMatchObject({ branch: "main", untrackedCount: 1, unborn: true });
    const stale = await api
      .inspectProjectChanges({ ...local, directoryIdentity: "0".repeat(64) })
      .then(() => "accepted", errorText);
    expect(stale).toBe("The project folder changed since the last scan; refresh Vantorel before inspecting it");
  });

  it("previews a project group and saves exactly what it showed", async () => {
    session = startIpcSession((home) => {
      withWorkspace(home);
      mkdirSync(join(home, "work", "ui"), { recursive: true });
    });
    const member = (folder: string, role: "parent" | "component", identity: string | null = null) => ({
      local: { rootId: "w", folder },
      expectedFingerprint: null,
      expectedProjectIdentity: identity,
      group: { id: "suite", label: "Suite", role, component: role === "component" ? "UI" : null, order: role === "parent" ? 0 : 1 },
    });
    const preview = await api.previewProjectGroup([member("plain", "parent"), member("ui", "component")]);
    expect(preview.map((entry) => [entry.local.folder, entry.action])).toEqual([
      ["plain", "create"],
      ["ui", "create"],
    ]);
    expect(preview[1].contents).toBe(
      "schemaVersion: 2\n\ngroup:\n  id: suite\n  label: 'Suite'\n  role: component\n  component: 'UI'\n  order: 1\n",
    );
    const unreviewed = await api
      .setProjectGroup([member("plain", "parent"), member("ui", "component")])
      .then(() => "accepted", errorText);
    expect(unreviewed).toBe("plain has no reviewed project identity; review the files again");
    const saved = await api.setProjectGroup([
      member("plain", "parent", preview[0].projectIdentity),
      member("ui", "component", preview[1].projectIdentity),
    ]);
    expect(saved).toEqual([
      { rootId: "w", folder: "plain" },
      { rootId: "w", folder: "ui" },
    ]);
    for (const entry of preview) {
      const folder = join(session.home, "work", entry.local.folder);
      expect(readFileSync(join(folder, ".vantorel.yaml"), "utf8")).toBe(entry.contents);
      expect(readdirSync(folder).filter((name) => name.startsWith(".tmp"))).toEqual([]);
    }
  });

  it("saves the developer tool settings, trashes a folder and answers the update check", async () => {
    // A terminal the core can detect: the save accepts only an available one.
    const bin = mkdtempSync(join(tmpdir(), "vantorel-ipc-bin-"));
    writeFileSync(join(bin, "xterm"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
    const path = process.env.PATH;
    process.env.PATH = `${bin}:${path}`;
    try {
      session = startIpcSession(withWorkspace);
    } finally {
      process.env.PATH = path;
    }
    const loaded = await api.loadAgentToolSettings();
    expect(loaded.platform).toBe("Linux");
    const wanted = { ...loaded.settings, claudeArgs: "--model 'a b'" };
    expect((await api.saveAgentToolSettings(wanted)).settings).toEqual(wanted);
    const refused = await api
      .saveAgentToolSettings({ ...wanted, claudeArgs: "'unterminated" })
      .then(() => "accepted", errorText);
    expect(refused).not.toBe("accepted");
    expect((await api.loadAgentToolSettings()).settings).toEqual(wanted);

    await api.trashLocalProject({ rootId: "w", folder: "plain" });
    expect(readdirSync(join(session.home, "work"))).not.toContain("plain");
    expect(readdirSync(join(session.home, "data", "Trash", "files"))).toContain("plain");

    const update = await api.checkAppUpdate().then(() => "answered", errorText);
    expect(update).toBe("Could not initialize the Vantorel updater: this build has no update endpoint");
  });

  it("lists a scan merged from a delta as the core's next full scan, and pairs clones alike in both", async () => {
    const clones = ["tool-main", "tool_wip", "tool2", "tool_old"];
    const others = CORE_SCAN_ORDER.filter((name) => !clones.includes(name));
    session = startIpcSession((home) => {
      withWorkspace(home);
      for (const name of others) mkdirSync(join(home, "work", name));
      for (const name of clones) {
        const folder = join(home, "work", name);
        mkdirSync(folder);
        execFileSync("git", ["init", "-q", folder]);
        execFileSync("git", ["-C", folder, "remote", "add", "origin", "https://github.com/octo/tool.git"]);
      }
    });
    const folders = (scan: { entries: Array<{ folder: string }> }) => scan.entries.map((entry) => entry.folder);
    const full = await api.scanBuilds();
    expect(folders(full)).toEqual(["plain", ...CORE_SCAN_ORDER]);
    writeFileSync(join(session.home, "work", "zeta", "note.txt"), "x");
    const delta = await api.scanLocalDelta([{ rootId: "w", folder: "zeta" }]);
    // Whatever order the page held its entries in, the merge lists them as the core does.
    const merged = mergeScanDelta({ ...full, entries: [...full.entries].reverse() }, delta);
    expect(folders(merged)).toEqual(folders(await api.scanBuilds()));
    const paired = (entries: typeof full.entries) => matchProjects(entries, [repo("tool")], "octo", true, null, [])[0].local?.folder;
    expect(paired(full.entries)).toBe("tool-main");
    expect(paired(merged.entries)).toBe("tool-main");
  });

  it("shows the core's own sentence for an unknown root", async () => {
    session = startIpcSession(withWorkspace);
    const failed = await api.initializeGitRepo({ rootId: "nope", folder: "plain" }).then(() => "accepted", errorText);
    expect(failed).toBe("Unknown workspace root: nope");
  });
});
