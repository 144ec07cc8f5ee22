// The update operations against the page's real command client and a fake shell whose
// answers the test holds and releases.

import { describe, expect, it } from "vitest";
import type { RunEvent, RunRecord } from "../../../../src/models/runs";
import { reduceRuns } from "../../../../src/models/runs";
import { initialUpdaterState, reduceUpdater, type UpdaterState } from "../../../../src/models/updater";
import { UpdateFlow } from "../../../../src/views/shell/updateFlow";
import { installFakeShell, type Envelope, type FakeShell } from "../../fakeShell";

interface Held {
  resolve: (envelope: Envelope) => void;
}

function setup(initial: Partial<UpdaterState> = {}) {
  const shell = installFakeShell();
  const held = new Map<string, Held[]>();
  const hold = (cmd: string) =>
    shell.respond(cmd, () => new Promise<Envelope>((resolve) => held.set(cmd, [...(held.get(cmd) ?? []), { resolve }])));
  const release = (cmd: string, envelope: Envelope, which = 0) => {
    const waiting = held.get(cmd) ?? [];
    const [entry] = waiting.splice(which, 1);
    entry.resolve(envelope);
  };
  let state: UpdaterState = { ...initialUpdaterState(), ...initial };
  let runs: RunRecord[] = [];
  let busy = false;
  const flow = new UpdateFlow({
    updaterState: () => state,
    dispatch: (event) => {
      state = reduceUpdater(state, event);
    },
    appMutationBusy: () => busy,
    recordRun: (event: RunEvent) => {
      runs = reduceRuns(runs, event);
    },
  });
  shell.respond("plugin:app|version", () => ({ ok: true, value: "1.0.0" }));
  shell.respond("plugin:event|listen", () => ({ ok: true, value: 7 }));
  return {
    shell,
    flow,
    hold,
    release,
    state: () => state,
    runs: () => runs,
    setBusy: (value: boolean) => {
      busy = value;
    },
    pending: (cmd: string) => held.get(cmd)?.length ?? 0,
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const update = (version: string) => ({ currentVersion: "1.0.0", version, body: "Fixes", date: null });
const names = (shell: FakeShell) => shell.calls.map((call) => call.cmd);

describe("the update check", () => {
  it("two checks back to back: the first answering last leaves the second's answer", async () => {
    const t = setup();
    t.hold("check_app_update");
    const first = t.flow.check(false);
    await settle();
    const second = t.flow.check(false);
    await settle();
    expect(t.pending("check_app_update")).toBe(2);
    t.release("check_app_update", { ok: true, value: { channelStatus: "published", update: null } }, 1);
    await second;
    expect(t.state().phase).toBe("up-to-date");
    t.release("check_app_update", { ok: true, value: { channelStatus: "published", update: update("2.0.0") } });
    await first;
    expect(t.state()).toMatchObject({ phase: "up-to-date", latestVersion: "1.0.0", updateAvailable: false });
  });

  it("a stale failure changes nothing", async () => {
    const t = setup();
    t.hold("check_app_update");
    const first = t.flow.check(false);
    await settle();
    const second = t.flow.check(false);
    await settle();
    t.release("check_app_update", { ok: true, value: { channelStatus: "notPublished", update: null } }, 1);
    await second;
    t.release("check_app_update", { ok: false, error: "Could not check for Vantorel updates: offline" });
    await first;
    expect(t.state()).toMatchObject({ phase: "not-published", error: null });
  });

  it("a check started while another waits for the version leaves the older one without a core call", async () => {
    const t = setup();
    t.shell.respond("check_app_update", () => ({ ok: true, value: { channelStatus: "published", update: null } }));
    await Promise.all([t.flow.check(false), t.flow.check(false)]);
    expect(t.shell.callsOf("check_app_update")).toHaveLength(1);
    expect(t.state().phase).toBe("up-to-date");
  });

  it("reusing checks share one answer and the version is asked once per page", async () => {
    const t = setup();
    t.shell.respond("check_app_update", () => ({ ok: true, value: { channelStatus: "published", update: update("1.1.0") } }));
    await t.flow.check(true);
    await t.flow.check(true);
    expect(t.shell.callsOf("check_app_update")).toHaveLength(1);
    await t.flow.check(false);
    expect(t.shell.callsOf("check_app_update")).toHaveLength(2);
    expect(t.shell.callsOf("plugin:app|version")).toHaveLength(1);
    expect(t.state()).toMatchObject({ phase: "available", latestVersion: "1.1.0", releaseNotes: "Fixes", currentVersion: "1.0.0" });
  });

  it("a failed check keeps its text with the kind check", async () => {
    const t = setup();
    t.shell.respond("check_app_update", () => ({ ok: false, error: "Could not check for Vantorel updates: offline" }));
    await t.flow.check(false);
    expect(t.state()).toMatchObject({ phase: "error", error: "Could not check for Vantorel updates: offline", errorKind: "check" });
  });
});

describe("download and install", () => {
  const available: Partial<UpdaterState> = { phase: "available", currentVersion: "1.0.0", latestVersion: "1.1.0", updateAvailable: true };

  it.each<[string, Partial<UpdaterState>, boolean, string]>([
    ["no update offered", { phase: "up-to-date", latestVersion: "1.0.0" }, false, "The update is no longer available. Check for updates again."],
    ["an app operation running", available, true, "Finish the active app operation before installing an update."],
  ])("refuses with %s", async (_, initial, busy, message) => {
    const t = setup(initial);
    t.setBusy(busy);
    await t.flow.install();
    expect(t.state()).toMatchObject({ phase: "error", error: message, errorKind: "download" });
    expect(names(t.shell)).not.toContain("install_app_update");
    expect(t.runs()).toEqual([]);
  });

  it("listens before installing, records the run, stops listening, and restarts when nothing is busy", async () => {
    const t = setup(available);
    t.hold("install_app_update");
    const done = t.flow.install();
    await settle();
    expect(names(t.shell)).toEqual(["plugin:event|listen", "install_app_update"]);
    expect(t.shell.callsOf("install_app_update")[0].args).toEqual({ request: { expectedVersion: "1.1.0" } });
    t.shell.emit("app-update-progress", { downloaded: 40, total: 100, finished: false });
    expect(t.state()).toMatchObject({ phase: "downloading", progress: { percentage: 40 } });
    expect(t.runs()[0]).toMatchObject({
      kind: "update",
      title: "Install Vantorel 1.1.0",
      target: "1.1.0",
      summary: "Downloading Vantorel 1.1.0",
      progress: { value: 40, total: 100, label: "Bytes downloaded" },
      cancellable: false,
    });
    expect(t.runs()[0].id).toMatch(/^update:[0-9a-f-]{36}$/);
    t.shell.emit("app-update-progress", { downloaded: 100, total: 100, finished: true });
    expect(t.state().phase).toBe("installing");
    expect(t.runs()[0]).toMatchObject({ summary: "Installing Vantorel 1.1.0", progress: { label: "Download complete" } });
    t.release("install_app_update", { ok: true, value: null });
    await done;
    expect(names(t.shell).slice(2)).toEqual(["plugin:event|unlisten", "plugin:process|restart"]);
    const [restart, install] = t.runs();
    expect(install).toMatchObject({ status: "succeeded", summary: "Installed Vantorel 1.1.0; restart pending" });
    expect(restart).toMatchObject({ kind: "update", title: "Restart Vantorel", target: "1.1.0", status: "running" });
    expect(t.state()).toMatchObject({ phase: "restarting", installed: true, updateAvailable: false });
  });

  it("busy at the answer: stays ready to restart and restarts only when asked once nothing is busy", async () => {
    const t = setup(available);
    t.hold("install_app_update");
    const done = t.flow.install();
    await settle();
    t.setBusy(true);
    t.release("install_app_update", { ok: true, value: null });
    await done;
    expect(t.state().phase).toBe("ready-to-restart");
    expect(names(t.shell)).not.toContain("plugin:process|restart");
    await t.flow.restart();
    expect(names(t.shell)).not.toContain("plugin:process|restart");
    t.setBusy(false);
    await t.flow.restart();
    expect(t.shell.callsOf("plugin:process|restart")).toHaveLength(1);
  });

  it("a failed install is a failed run with the text as detail, and the update stays offered", async () => {
    const t = setup(available);
    t.shell.respond("install_app_update", () => ({ ok: false, error: "Could not securely download the Vantorel update: `404 Not Found`" }));
    await t.flow.install();
    expect(t.runs()[0]).toMatchObject({
      status: "failed",
      summary: "Could not install Vantorel 1.1.0",
      details: ["Could not securely download the Vantorel update: `404 Not Found`"],
    });
    expect(t.state()).toMatchObject({ phase: "error", errorKind: "download", updateAvailable: true, installed: false });
    expect(names(t.shell)).toEqual(["plugin:event|listen", "install_app_update", "plugin:event|unlisten"]);
  });

  it("a failed restart keeps the installed update for another try", async () => {
    const t = setup({ phase: "ready-to-restart", latestVersion: "1.1.0", installed: true });
    t.shell.respond("plugin:process|restart", () => ({ ok: false, error: "The shell could not restart" }));
    await t.flow.restart();
    expect(t.runs()[0]).toMatchObject({ status: "failed", summary: "Vantorel could not restart", details: ["The shell could not restart"] });
    expect(t.state()).toMatchObject({ phase: "error", errorKind: "restart", installed: true });
  });
});
