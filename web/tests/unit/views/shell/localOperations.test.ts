// The shell's local project operations against the page's real command client and a fake shell:
// the runs they record, the messages they leave, and what they refuse before starting.

import { afterEach, describe, expect, it } from "vitest";
import { ShellController } from "../../../../src/views/shell/ShellController";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../fakeShell";
import { local, MemoryStorage } from "../../models/fixtures";

const ok = (value: unknown = null) => ({ ok: true as const, value });
const refused = (error: string) => ({ ok: false as const, error });

async function scanned(shell: FakeShell, folders: string[], settings: { defaultRootId: string | null } = { defaultRootId: "work" }) {
  shell.respond("scan_builds", () => ok({ roots: [], revision: "rev-1", entries: folders.map((folder) => local(folder)), rootErrors: [], catalogChanged: false }));
  shell.respond("load_workspace_settings", () => ok({ schemaVersion: 1, roots: [], warning: null, ...settings }));
  shell.respond("load_project_catalog", () => ok({ schemaVersion: 4, links: [], protections: [], activity: [], discoveries: [], discoveryTrackingStartedAt: null, agentSessions: [] }));
  const storage = Object.assign(new MemoryStorage(), { removeItem(this: MemoryStorage, key: string) { this.items.delete(key); } });
  const controller = new ShellController(storage);
  await controller.fullScan();
  return controller;
}

const target = (folder: string) => ({ projectId: `local:${folder}`, rootId: "work", rootLabel: "Work", folder });

afterEach(() => removeFakeShell());

describe("moving folders to the Trash", () => {
  it("moves two folders that differ only in letter case, each by its own name", async () => {
    const shell = installFakeShell();
    const controller = await scanned(shell, ["App", "app"]);
    shell.respond("trash_local_project", () => ok());
    expect(await controller.onTrashLocal([target("App"), target("app")])).toEqual(["local:App", "local:app"]);
    expect(shell.callsOf("trash_local_project").map((call) => call.args.request)).toEqual([
      { rootId: "work", folder: "App" },
      { rootId: "work", folder: "app" },
    ]);
  });

  it("refuses one folder named twice before any run starts", async () => {
    const shell = installFakeShell();
    const controller = await scanned(shell, ["App", "app"]);
    expect(await controller.onTrashLocal([target("App"), target("App")])).toEqual([]);
    expect(shell.callsOf("trash_local_project")).toHaveLength(0);
    expect(controller.getState().runs).toEqual([]);
    expect(controller.getState().message).toMatchObject({
      severity: "error",
      message: "Case-distinct folders currently share one selection identity and cannot be moved to Trash together safely.",
    });
  });

  it("moves one after the other and records the one that failed by its root and folder", async () => {
    const shell = installFakeShell();
    const controller = await scanned(shell, ["a", "b"]);
    shell.respond("trash_local_project", (args) =>
      (args.request as { folder: string }).folder === "b" ? refused("Could not move /w/b to Trash: busy") : ok(),
    );
    expect(await controller.onTrashLocal([target("a"), target("b")])).toEqual(["local:a"]);
    expect(shell.callsOf("trash_local_project").map((call) => (call.args.request as { folder: string }).folder)).toEqual(["a", "b"]);
    const [run] = controller.getState().runs;
    expect(run).toMatchObject({
      kind: "trash",
      title: "Move 2 projects to Trash",
      target: "2 projects",
      status: "failed",
      summary: "Moved 1 project; 1 failed",
      details: ["Work/b: Could not move /w/b to Trash: busy"],
    });
    expect(controller.getState().message).toMatchObject({ severity: "error", message: "Moved to Trash 1, failed 1 (Work/b: Could not move /w/b to Trash: busy)" });
    expect(controller.getState().applyingChanges).toBe(false);
  });
});

describe("launches", () => {
  it("finishes an agent launch whose session history cannot be reloaded with the note as its detail", async () => {
    const shell = installFakeShell();
    const controller = await scanned(shell, ["app"]);
    shell.respond("launch_project_agent", () => ok({ agentLabel: "Claude", terminalLabel: "kitty", action: "resume", sessionName: "fix", warning: null }));
    shell.respond("load_project_catalog", () => refused("Could not read project catalog at /d/catalog.json: busy"));
    await controller.onLaunchAgent({ rootId: "work", folder: "app" }, "claude", { action: "resume", sessionId: "s-1" });
    const [run] = controller.getState().runs;
    expect(run).toMatchObject({
      kind: "agent",
      title: "Resume coding agent",
      status: "succeeded",
      summary: "Resumed Claude session “fix” in kitty",
      details: ["Vantorel could not refresh the session history: Could not read project catalog at /d/catalog.json: busy"],
      retry: { type: "agent", local: { rootId: "work", folder: "app" }, agent: "claude", selection: { action: "resume", sessionId: "s-1" } },
    });
    expect(controller.getState().message?.severity).toBe("warning");
    expect(controller.getState().agentLaunchKey).toBeNull();
  });

  it("opens the workspace dialog for a checkout without a destination and records no run", async () => {
    const shell = installFakeShell();
    shell.respond("has_github_token", () => ok(true));
    const controller = await scanned(shell, [], { defaultRootId: null });
    shell.respond("fetch_all_repos", () => ok({ login: "octo", repos: [] }));
    await controller.connected("octo");
    await controller.onCheckout("site");
    expect(shell.callsOf("checkout_repo")).toHaveLength(0);
    expect(controller.getState().runs).toEqual([]);
    expect(controller.getState().workspaceDialogOpen).toBe(true);
    expect(controller.getState().message).toMatchObject({
      severity: "warning",
      message: "Configure a workspace folder and checkout destination before checking out a repository",
    });
  });
});

describe("Retry of a finished run", () => {
  const finished = (retry: object) => ({ id: "r", source: "session", kind: "x", title: "t", status: "failed", summary: "", details: [], progress: null, cancellable: false, retry }) as never;
  const app = { rootId: "work", folder: "app" };

  it.each<[string, Record<string, unknown>, string]>([
    ["an agent launch repeats its choice", { type: "agent", local: app, agent: "claude", selection: { action: "resume", sessionId: "s-1" } }, "launch_project_agent"],
    ["a TODO opening uses the same editor", { type: "todo", local: app, editor: "zed" }, "open_project_todo"],
    ["an editor launch opens Visual Studio Code again", { type: "editor", local: app, editor: "vscode" }, "open_project_editor"],
    ["a checkout of this account checks out again", { type: "checkout", owner: "OCTO", repository: "site" }, "checkout_repo"],
  ])("%s", async (_name, retry, command) => {
    const shell = installFakeShell();
    shell.respond("has_github_token", () => ok(true));
    const controller = await scanned(shell, ["app"]);
    shell.respond("fetch_all_repos", () => ok({ login: "octo", repos: [] }));
    await controller.connected("octo");
    const settings = { schemaVersion: 1, roots: [], warning: null, defaultRootId: "work" };
    shell.respond("save_workspace_settings", () => ok(settings));
    await controller.saveWorkspace(settings as never);
    shell.respond(command, () => refused("held back by the test"));
    controller.flows.retryRun(finished(retry));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.callsOf(command)).toHaveLength(1);
    const [run] = controller.getState().runs;
    expect(run.retry).toEqual(retry.type === "checkout" ? { ...retry, owner: "octo" } : retry);
  });

  it("refuses a checkout run of another account and starts nothing", async () => {
    const shell = installFakeShell();
    shell.respond("has_github_token", () => ok(true));
    const controller = await scanned(shell, []);
    shell.respond("fetch_all_repos", () => ok({ login: "octo", repos: [] }));
    await controller.connected("octo");
    controller.flows.retryRun(finished({ type: "checkout", owner: "hubot", repository: "site" }));
    expect(shell.callsOf("checkout_repo")).toHaveLength(0);
    expect(controller.getState().message).toMatchObject({ severity: "warning", message: "This checkout run belongs to hubot." });
  });

  it("hands an app-icon run to the projects view for its exact folder", async () => {
    const shell = installFakeShell();
    const controller = await scanned(shell, ["app"]);
    controller.showView("runs");
    const locator = { local: { rootId: "work", folder: "app" }, repo: null };
    controller.flows.retryRun(finished({ type: "app-icon", project: locator }));
    expect(controller.getState().view).toBe("projects");
    expect(controller.getState().requestedProjectAction).toEqual({ action: "app-icon", locator });
  });
});
