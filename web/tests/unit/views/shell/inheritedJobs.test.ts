// The jobs a page before this one started, against the page's real command client and a fake
// shell: which it takes up, the running-command place it holds, its stop, and what it does once
// the core no longer lists a job.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ActiveJobs, ActivityEntry, ProjectCatalog } from "../../../../src/api/types";
import { projectCommandKey } from "../../../../src/models/effectiveConfig";
import { reduceRuns, type RunRecord } from "../../../../src/models/runs";
import { INHERITED_JOBS_POLL_MS, InheritedJobs, type InheritedJobsState } from "../../../../src/views/shell/inheritedJobs";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../fakeShell";

const ok = (value: unknown = null) => ({ ok: true as const, value });
const refused = (error: string) => ({ ok: false as const, error });

const COMMAND = "11111111-0000-4000-8000-000000000001";
const ICON = "11111111-0000-4000-8000-000000000002";
const STARTED = 1_700_000_000_000;

const command = (jobId = COMMAND, overrides = {}) => ({
  jobId,
  rootId: "work",
  folder: "shop",
  commandIndex: 1,
  name: "Test",
  cancelling: false,
  startedAt: STARTED,
  ...overrides,
});
const icon = { jobId: ICON, rootId: "work", folder: "notes", agent: "copilot", cancelling: true, startedAt: STARTED + 5 };

function world(shell: FakeShell, state: Partial<InheritedJobsState> = {}) {
  let listed: ActiveJobs = { projectCommands: [], appIconJobs: [] };
  let activity: ActivityEntry[] = [];
  shell.respond("list_active_jobs", () => ok(listed));
  const current: InheritedJobsState = { runs: [], appIconJobs: new Map(), projectCommandRunKey: null, ...state };
  const notices: [string, string][] = [];
  const scans: unknown[] = [];
  let catalogLoads = 0;
  const jobs = new InheritedJobs({
    getState: () => current,
    set: (patch) => Object.assign(current, patch),
    recordRun: (event) => (current.runs = reduceRuns(current.runs, event)),
    rowOfLocal: () => null,
    deltaScan: async (changes) => {
      scans.push(changes);
      return true;
    },
    reloadCatalog: async () => {
      catalogLoads += 1;
      return { activity } as ProjectCatalog;
    },
    notify: (message, severity) => notices.push([severity, message]),
  });
  return {
    jobs,
    state: current,
    notices,
    scans,
    catalogLoads: () => catalogLoads,
    list: (next: ActiveJobs) => (listed = next),
    record: (entries: ActivityEntry[]) => (activity = entries),
  };
}

const look = () => vi.advanceTimersByTimeAsync(INHERITED_JOBS_POLL_MS);
const shown = (runs: RunRecord[]) => runs.map((run) => [run.id, run.title, run.status, run.summary, run.startedAt, run.cancellable]);

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
});

describe("jobs of a page before this one", () => {
  it("takes up each job the page does not hold, holds the free running-command place, and lets each go when the core ends it", async () => {
    const shell = installFakeShell();
    const own: RunRecord = { ...reduceRuns([], { type: "started", run: { id: `project-command:${COMMAND}`, kind: "project-command", title: "Own" } })[0] };
    const w = world(shell, { runs: [own] });
    const other = "11111111-0000-4000-8000-000000000003";
    w.list({ projectCommands: [command(), command(other, { name: null, folder: "api", commandIndex: 0 })], appIconJobs: [icon] });
    await w.jobs.start();
    expect(shown(w.state.runs).sort()).toEqual(
      [
        [`project-command:${COMMAND}`, "Own", "running", "", own.startedAt, false],
        [`project-command:${other}`, "Run project command", "running", "Running the reviewed project command started before this page loaded", STARTED, true],
        [`app-icon:${ICON}`, "Create app icon", "cancelling", "Stopping the managed icon-generation process", STARTED + 5, true],
      ].sort(),
    );
    expect(w.state.projectCommandRunKey).toBe(projectCommandKey({ rootId: "work", folder: "api" }, { index: 0 }));
    expect([...w.state.appIconJobs.keys()]).toEqual([ICON]);

    // The icon job ends first; its activity is recorded a moment after the listing lets it go.
    w.list({ projectCommands: [command(), command(other, { name: null, folder: "api", commandIndex: 0 })], appIconJobs: [] });
    await look();
    expect(w.state.runs.map((run) => run.id).sort()).toEqual([`project-command:${COMMAND}`, `project-command:${other}`]);
    expect(w.state.appIconJobs.size).toBe(0);
    expect(w.scans).toEqual([[{ rootId: "work", folder: "notes" }]]);
    expect(w.catalogLoads()).toBe(1);
    w.record([{ id: "a1", action: "app-icon", target: "work:notes", message: "", outcome: "cancelled", timestamp: STARTED + 9000 }]);
    await look();
    expect(w.catalogLoads()).toBe(2);
    await look();
    expect(w.catalogLoads()).toBe(2) /* found: no further load */;

    w.list({ projectCommands: [command()], appIconJobs: [] });
    await look();
    expect(w.state.runs.map((run) => run.id)).toEqual([`project-command:${COMMAND}`]);
    expect(w.state.projectCommandRunKey).toBeNull();
    // Its activity never comes (the run failed before it could record one): a few loads, then no more.
    for (let i = 0; i < 8; i += 1) await look();
    expect(w.catalogLoads()).toBe(2 + 5);
    const listings = shell.callsOf("list_active_jobs").length;
    await look();
    expect(shell.callsOf("list_active_jobs").length).toBe(listings) /* nothing left to watch */;
  });

  it("stops a project command through the core, and shows a stop the core refused", async () => {
    const shell = installFakeShell();
    const w = world(shell);
    w.list({ projectCommands: [command()], appIconJobs: [] });
    await w.jobs.start();
    const [run] = w.state.runs;
    expect(run).toMatchObject({ title: "Run “Test”", projectName: "shop", target: "shop" });

    shell.respond("cancel_project_command", () => refused("The project command job lock is unavailable"));
    expect(w.jobs.cancel(run)).toBe(true);
    expect(w.state.runs[0].status).toBe("cancelling");
    await vi.advanceTimersByTimeAsync(0);
    expect(w.state.runs[0]).toMatchObject({ status: "running", summary: "The stop request failed; the project command may still be running" });
    expect(w.notices).toEqual([["error", "The project command job lock is unavailable"]]);

    shell.respond("cancel_project_command", () => ok(true));
    w.jobs.cancel(w.state.runs[0]);
    w.jobs.cancel(w.state.runs[0]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.callsOf("cancel_project_command").map((call) => call.args)).toEqual([
      { request: { jobId: COMMAND } },
      { request: { jobId: COMMAND } },
    ]);
    expect(w.notices.at(-1)).toEqual(["warning", "Stopping the project command and its process tree…"]);
    expect(w.jobs.cancel({ ...run, id: "project-command:someone-else" })).toBe(false);
  });

  it("shows a listing the core refused once, and keeps asking", async () => {
    const shell = installFakeShell();
    const w = world(shell);
    w.list({ projectCommands: [command()], appIconJobs: [] });
    await w.jobs.start();
    shell.respond("list_active_jobs", () => refused("The app icon job lock is unavailable"));
    await look();
    await look();
    expect(w.notices).toEqual([["error", "The app icon job lock is unavailable"]]);
    expect(w.state.runs).toHaveLength(1);
    w.jobs.stop();
    const listings = shell.callsOf("list_active_jobs").length;
    await look();
    expect(shell.callsOf("list_active_jobs").length).toBe(listings);
  });
});
