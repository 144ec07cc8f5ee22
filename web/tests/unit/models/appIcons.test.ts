import { describe, expect, it } from "vitest";

import type { AgentOption, AppIconGenerationResult } from "../../../src/api/types";
import { emptyCatalog } from "../../../src/models/catalog";
import { effectiveConfigFor } from "../../../src/models/effectiveConfig";
import { matchProjects, type ProjectRow } from "../../../src/models/inventory";
import {
  appIconCounts,
  appIconDialogKey,
  appIconEligibility,
  appIconRequest,
  AppIconQueue,
  initialAppIconAgent,
  type AppIconTarget,
} from "../../../src/models/appIcons";
import { loadedConfig, local, repo } from "./fixtures";

const rowOf = (entry: ReturnType<typeof local> | null, repository = repo("site", { description: "A site" })): ProjectRow =>
  matchProjects(entry ? [entry] : [], entry ? [] : [repository], "octo", true, null, [])[0];
const targetOf = (row: ProjectRow, catalog = emptyCatalog()): AppIconTarget => ({ project: row, config: effectiveConfigFor(null, catalog, "octo", row) });

describe("app icon eligibility", () => {
  const disabled = { ...emptyCatalog(), projectConfigOverrides: [{ local: { rootId: "work", folder: "app" }, enabled: false, updatedAt: 1 }] };
  const cases: [string, ProjectRow, { ready?: boolean; busy?: boolean; active?: boolean; catalog?: ReturnType<typeof emptyCatalog>; noConfig?: boolean }, string | null][] = [
    ["a repository without a folder", rowOf(null), { active: true, ready: false }, "App icons require a local project folder"],
    ["a running job, also not ready", rowOf(local("app")), { active: true, ready: false }, "Creating this project’s app icon"],
    ["the scan not ready, also busy", rowOf(local("app")), { ready: false, busy: true }, "Wait for the workspace scan to finish"],
    ["another local mutation", rowOf(local("app")), { busy: true }, "Another local project operation is in progress"],
    ["no configuration", rowOf(local("app")), { noConfig: true }, "Project configuration is unavailable"],
    ["configuration switched off", rowOf(local("app", { projectConfig: loadedConfig({ state: "invalid" }) })), { catalog: disabled }, "Project-owned configuration is disabled"],
    ["an invalid file", rowOf(local("app", { projectConfig: loadedConfig({ state: "invalid" }) })), {}, "Fix the project’s .vantorel.yaml configuration before creating an icon"],
    ["a loaded file without fingerprint", rowOf(local("app", { projectConfig: loadedConfig({ fingerprint: null }) })), {}, "Refresh Vantorel before creating an app icon"],
    ["a conventional icon", rowOf(local("app", { projectIconDataUrl: "data:image/png;base64,AA" })), {}, "This project already has an app icon"],
    ["a configured icon", rowOf(local("app", { projectConfig: loadedConfig({ iconDataUrl: "data:image/png;base64,AA" }) })), {}, "This project already has an app icon"],
    ["no directory identity", rowOf(local("app", { directoryIdentity: null })), {}, "Refresh Vantorel before creating an app icon"],
    ["eligible without a file", rowOf(local("app")), {}, null],
    ["eligible with a loaded file", rowOf(local("app", { projectConfig: loadedConfig() })), {}, null],
  ];
  it.each(cases)("%s", (_name, row, inputs, reason) => {
    const config = inputs.noConfig ? null : targetOf(row, inputs.catalog).config;
    const active = new Set(inputs.active ? [row.id] : []);
    expect(appIconEligibility(row, config, inputs.ready ?? true, inputs.busy ?? false, active)).toEqual({ eligible: reason === null, reason });
  });
});

describe("app icon request", () => {
  it("carries the fingerprint, the summary and the language, or null for each", () => {
    const row = matchProjects([local("site", { language: "TypeScript", projectConfig: loadedConfig() })], [repo("site", { description: "A site" })], "octo", true, null, [])[0];
    expect(appIconRequest(targetOf(row), "claude", "job-1")).toEqual({
      jobId: "job-1",
      local: { rootId: "work", folder: "site" },
      agent: "claude",
      expectedFingerprint: "f".repeat(64),
      directoryIdentity: "identity-site",
      projectName: "site",
      projectSummary: "A site",
      language: "TypeScript",
    });
    const bare = appIconRequest(targetOf(rowOf(local("app"))), "copilot", "job-2");
    expect([bare.expectedFingerprint, bare.projectSummary, bare.language]).toEqual([null, null, null]);
    expect(() => appIconRequest(targetOf(rowOf(local("app", { directoryIdentity: null }))), "copilot", "j")).toThrow("Refresh Vantorel before creating an app icon");
  });

  const agent = (id: string): AgentOption => ({ id, label: id, available: true, managedAvailable: true });
  it.each<[string, AgentOption[], string]>([
    ["copilot first when it can run", [agent("claude"), agent("copilot")], "copilot"],
    ["only claude", [agent("claude")], "claude"],
    ["none keeps the choice", [], "copilot"],
  ])("preselects the agent: %s", (_name, agents, expected) => {
    expect(initialAppIconAgent(agents, "copilot")).toBe(expected);
  });

  it("keys a dialog by folders and agents, not by row objects", () => {
    const a = targetOf(rowOf(local("app")));
    const rebuilt = targetOf(rowOf(local("app", { sourceSizeBytes: 9 })));
    expect(appIconDialogKey([a], [agent("claude")])).toBe(appIconDialogKey([rebuilt], [agent("claude")]));
    expect(appIconDialogKey([a], [agent("claude")])).not.toBe(appIconDialogKey([a], [agent("copilot")]));
    expect(appIconDialogKey([a], [])).not.toBe(appIconDialogKey([targetOf(rowOf(local("App")))], []));
  });
});

/** A generate callback whose calls wait until the test settles them. */
function heldGenerations() {
  const calls: { jobId: string; folder: string; resolve: (value: AppIconGenerationResult) => void; reject: (error: Error) => void }[] = [];
  const generate = (target: AppIconTarget, _agent: string, jobId: string) =>
    new Promise<AppIconGenerationResult>((resolve, reject) => {
      calls.push({ jobId, folder: target.project.local?.folder ?? "", resolve, reject });
    });
  const result = (jobId: string, warning: string | null = null): AppIconGenerationResult => ({
    jobId,
    agent: "copilot",
    agentLabel: "GitHub Copilot",
    iconPath: ".vantorel/app-icon/icon.png",
    files: [],
    durationMs: 1,
    warning,
  });
  return { calls, generate, result };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("app icon queue", () => {
  const three = () => ["a", "b", "c"].map((folder) => targetOf(rowOf(local(folder))));

  it("runs two at a time, starts the third when the first ends, and reports the created folders once", async () => {
    const held = heldGenerations();
    const finished: unknown[] = [];
    let job = 0;
    const queue = new AppIconQueue(three(), {
      generate: held.generate,
      cancel: async () => 0,
      finished: async (created) => void finished.push(created),
      newJobId: () => `job-${++job}`,
    });
    const done = queue.start("copilot");
    await settle();
    expect(held.calls.map((call) => call.folder)).toEqual(["a", "b"]);
    expect(appIconCounts(queue.state.targets)).toMatchObject({ running: 2, queued: 1 });
    held.calls[0].resolve(held.result("job-1"));
    await settle();
    expect(held.calls.map((call) => call.folder)).toEqual(["a", "b", "c"]);
    expect(queue.state.targets[0]).toMatchObject({ phase: "created", message: "Installed .vantorel/app-icon/icon.png" });
    held.calls[1].reject(new Error("The agent run was canceled by the core"));
    held.calls[2].reject(new Error("The artwork did not validate"));
    await done;
    expect(queue.state.targets.map((state) => [state.phase, state.message])).toEqual([
      ["created", "Installed .vantorel/app-icon/icon.png"],
      ["cancelled", "The agent run was canceled by the core"],
      ["failed", "The artwork did not validate"],
    ]);
    expect(finished).toEqual([[{ rootId: "work", folder: "a" }]]);
    expect(queue.state).toMatchObject({ running: false, started: false, finished: true, warning: null });
    await queue.start("copilot");
    expect(held.calls).toHaveLength(3);
  });

  it("stops: cancels both running jobs, skips the third, creates nothing and never reports", async () => {
    const held = heldGenerations();
    const cancelled: string[][] = [];
    let finishedCalls = 0;
    let job = 0;
    const queue = new AppIconQueue(three(), {
      generate: held.generate,
      cancel: async (ids) => {
        cancelled.push(ids);
        for (const call of held.calls) call.reject(new Error("App-icon job cancelled"));
      },
      finished: async () => void (finishedCalls += 1),
      newJobId: () => `job-${++job}`,
    });
    const done = queue.start("copilot");
    await settle();
    await queue.stop();
    await done;
    expect(cancelled).toEqual([["job-1", "job-2"]]);
    expect(queue.state.targets.map((state) => [state.phase, state.message])).toEqual([
      ["cancelled", "App-icon job cancelled"],
      ["cancelled", "App-icon job cancelled"],
      ["cancelled", "Skipped after stop was requested"],
    ]);
    expect(appIconCounts(queue.state.targets)).toMatchObject({ created: 0, cancelled: 3 });
    expect(finishedCalls).toBe(0);
  });

  it("keeps running after a refused stop and may stop again; a failed refresh becomes the warning", async () => {
    const held = heldGenerations();
    let attempts = 0;
    const queue = new AppIconQueue([targetOf(rowOf(local("a")))], {
      generate: held.generate,
      cancel: async () => {
        attempts += 1;
        if (attempts === 1) throw new Error("The job registry is unavailable");
      },
      finished: async () => {
        throw new Error("The icons were installed, but the project list could not be refreshed");
      },
      newJobId: () => "job-1",
    });
    const done = queue.start("claude");
    await settle();
    await queue.stop();
    expect(queue.state).toMatchObject({ running: true, stopping: false, warning: "Vantorel could not signal every running job: The job registry is unavailable" });
    await queue.stop();
    expect([attempts, queue.state.stopping, queue.state.warning]).toEqual([2, true, null]);
    // The core finished the job before the stop reached it.
    held.calls[0].resolve(held.result("job-1", "The icon was downscaled"));
    await done;
    expect(queue.state.targets[0]).toMatchObject({ phase: "created", message: "The icon was downscaled" });
    expect(queue.state.warning).toBe("The icons were installed, but the project list could not be refreshed");
  });

  it("fails a target without a folder at once and refuses to start without an agent", async () => {
    const held = heldGenerations();
    const queue = new AppIconQueue([targetOf(rowOf(null))], { generate: held.generate, cancel: async () => 0, finished: async () => 0, newJobId: () => "j" });
    await queue.start(null);
    expect(queue.state.started).toBe(false);
    await queue.start("copilot");
    expect(queue.state.targets[0]).toMatchObject({ phase: "failed", message: "The local project is unavailable" });
    expect(held.calls).toHaveLength(0);
  });
});
