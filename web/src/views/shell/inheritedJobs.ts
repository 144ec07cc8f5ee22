// Project commands and app-icon jobs that a page before this one started. The window loads its
// page again when the web process ends, and the core keeps running what that page started; its
// answers went to the page that ended. At start this page asks the core which jobs run, shows
// each as an active run with its Cancel, and asks again while any of them runs. A job that
// leaves the listing has ended: its run goes, and the outcome the core recorded shows as the
// catalog's run once the activity is there.

import { cancelProjectCommand, errorText, listActiveJobs } from "../../api";
import type { ActiveAppIconJob, ActiveJobs, ActiveProjectCommand, ActivityEntry, LocalProjectRequest, ProjectCatalog } from "../../api/types";
import { projectCommandKey } from "../../models/effectiveConfig";
import { localKey, toLocator, type ProjectRow } from "../../models/inventory";
import { activityTimeMs, sessionRunId, type RunEvent, type RunRecord, type RunStart } from "../../models/runs";
import type { Severity } from "./messages";

export const INHERITED_JOBS_POLL_MS = 2_000;
/** Listings after a job ended that may still find its activity (the core records it last). */
const ACTIVITY_LOOKS = 5;

export interface InheritedJobsState {
  runs: RunRecord[];
  /** Running app-icon jobs: job id to project row id. */
  appIconJobs: ReadonlyMap<string, string>;
  projectCommandRunKey: string | null;
}

export interface InheritedJobsHost {
  getState(): InheritedJobsState;
  set(patch: Partial<InheritedJobsState>): void;
  recordRun(event: RunEvent): void;
  rowOfLocal(local: LocalProjectRequest): ProjectRow | null;
  deltaScan(changes: readonly LocalProjectRequest[]): Promise<boolean>;
  reloadCatalog(): Promise<ProjectCatalog>;
  notify(message: string, severity: Severity): void;
}

interface Inherited {
  kind: "project-command" | "app-icon";
  jobId: string;
  local: LocalProjectRequest;
  startedAt: number;
  /** The running-command key this job holds, if it took the page's one. */
  commandKey: string | null;
  stopRequested: boolean;
}

interface AwaitedActivity {
  action: string;
  target: string;
  since: number;
  looks: number;
}

const AGENT_LABELS: Readonly<Record<string, string>> = { copilot: "GitHub Copilot", claude: "Claude" };

function listedJobs(listed: ActiveJobs | null): { commands: ActiveProjectCommand[]; icons: ActiveAppIconJob[] } {
  return {
    commands: Array.isArray(listed?.projectCommands) ? listed.projectCommands : [],
    icons: Array.isArray(listed?.appIconJobs) ? listed.appIconJobs : [],
  };
}

export class InheritedJobs {
  /** By run id. */
  private readonly jobs = new Map<string, Inherited>();
  private readonly awaited: AwaitedActivity[] = [];
  private timer: number | null = null;
  private stopped = false;
  private listErrorShown = false;

  constructor(private readonly host: InheritedJobsHost) {}

  /** Takes up the jobs running now; the shell calls it when its start-up scan has ended. */
  readonly start = async (): Promise<void> => {
    this.stopped = false;
    const listed = await this.list();
    if (this.stopped) return;
    if (listed !== null) this.take(listed);
    this.schedule();
  };

  /** Ends the polling (the shell's teardown). */
  readonly stop = (): void => {
    this.stopped = true;
    if (this.timer !== null) window.clearTimeout(this.timer);
    this.timer = null;
  };

  /** Whether the run is an inherited project command, whose stop this asks for. */
  readonly cancel = (run: RunRecord): boolean => {
    const job = this.jobs.get(run.id);
    if (job === undefined || job.kind !== "project-command") return false;
    if (job.stopRequested) return true;
    job.stopRequested = true;
    this.host.recordRun({ type: "updated", id: run.id, update: { status: "cancelling", summary: "Stopping the project command and its process tree" } });
    cancelProjectCommand(job.jobId).then(
      () => {
        if (this.jobs.has(run.id)) this.host.notify("Stopping the project command and its process tree…", "warning");
      },
      (error: unknown) => {
        if (!this.jobs.has(run.id)) return;
        job.stopRequested = false;
        this.host.recordRun({
          type: "updated",
          id: run.id,
          update: { status: "running", summary: "The stop request failed; the project command may still be running" },
        });
        this.host.notify(errorText(error), "error");
      },
    );
    return true;
  };

  private async list(): Promise<ActiveJobs | null> {
    try {
      const listed = await listActiveJobs();
      this.listErrorShown = false;
      return listed;
    } catch (error) {
      if (!this.stopped && !this.listErrorShown) this.host.notify(errorText(error), "error");
      this.listErrorShown = true;
      return null;
    }
  }

  private schedule(): void {
    if (this.stopped || this.timer !== null || (this.jobs.size === 0 && this.awaited.length === 0)) return;
    this.timer = window.setTimeout(() => {
      this.timer = null;
      void this.look();
    }, INHERITED_JOBS_POLL_MS);
  }

  private async look(): Promise<void> {
    if (this.stopped) return;
    if (this.jobs.size > 0) {
      const listed = await this.list();
      if (this.stopped) return;
      if (listed !== null) {
        const { commands, icons } = listedJobs(listed);
        const running = new Set([
          ...commands.map((job) => sessionRunId("project-command", job.jobId)),
          ...icons.map((job) => sessionRunId("app-icon", job.jobId)),
        ]);
        const ended = [...this.jobs.keys()].filter((id) => !running.has(id));
        if (ended.length > 0) this.end(ended);
      }
    }
    await this.findActivity();
    this.schedule();
  }

  private take(listed: ActiveJobs): void {
    const { commands, icons } = listedJobs(listed);
    const { runs } = this.host.getState();
    const known = (id: string) => this.jobs.has(id) || runs.some((run) => run.id === id);
    for (const job of commands) {
      const id = sessionRunId("project-command", job.jobId);
      if (known(id)) continue;
      const local = { rootId: job.rootId, folder: job.folder };
      // The page runs one project command at a time; the first inherited one takes that place.
      const commandKey = this.host.getState().projectCommandRunKey === null ? projectCommandKey(local, { index: job.commandIndex }) : null;
      this.jobs.set(id, { kind: "project-command", jobId: job.jobId, local, startedAt: job.startedAt, commandKey, stopRequested: job.cancelling });
      if (commandKey !== null) this.host.set({ projectCommandRunKey: commandKey });
      this.host.recordRun({
        type: "started",
        run: {
          id,
          kind: "project-command",
          title: job.name === null ? "Run project command" : `Run “${job.name}”`,
          ...this.runProject(local),
          status: job.cancelling ? "cancelling" : "running",
          startedAt: job.startedAt,
          summary: job.cancelling ? "Stopping the project command and its process tree" : "Running the reviewed project command started before this page loaded",
          cancellable: true,
        },
      });
    }
    for (const job of icons) {
      const id = sessionRunId("app-icon", job.jobId);
      if (known(id)) continue;
      const local = { rootId: job.rootId, folder: job.folder };
      const row = this.host.rowOfLocal(local);
      this.jobs.set(id, { kind: "app-icon", jobId: job.jobId, local, startedAt: job.startedAt, commandKey: null, stopRequested: job.cancelling });
      this.host.set({ appIconJobs: new Map([...this.host.getState().appIconJobs, [job.jobId, row?.id ?? localKey(local)]]) });
      this.host.recordRun({
        type: "started",
        run: {
          id,
          kind: "app-icon",
          title: "Create app icon",
          ...this.runProject(local),
          status: job.cancelling ? "cancelling" : "running",
          startedAt: job.startedAt,
          summary: job.cancelling
            ? "Stopping the managed icon-generation process"
            : `Generating and validating an icon with ${AGENT_LABELS[job.agent] ?? "a coding agent"}`,
          cancellable: true,
        },
      });
    }
  }

  private runProject(local: LocalProjectRequest): Pick<RunStart, "project" | "projectName" | "target"> {
    const row = this.host.rowOfLocal(local);
    const name = row?.name ?? local.folder;
    return { project: row ? toLocator(row) : null, projectName: name, target: name };
  }

  private end(ids: readonly string[]): void {
    const ended = ids.flatMap((id) => this.jobs.get(id) ?? []);
    for (const id of ids) this.jobs.delete(id);
    const state = this.host.getState();
    const icons = new Map(state.appIconJobs);
    let releasesKey = false;
    for (const job of ended) {
      if (job.kind === "app-icon") icons.delete(job.jobId);
      if (job.commandKey !== null && job.commandKey === state.projectCommandRunKey) releasesKey = true;
      this.awaited.push({ action: job.kind, target: `${job.local.rootId}:${job.local.folder}`, since: job.startedAt, looks: ACTIVITY_LOOKS });
    }
    const gone = new Set(ids);
    this.host.set({
      runs: state.runs.filter((run) => !gone.has(run.id)),
      appIconJobs: icons,
      ...(releasesKey ? { projectCommandRunKey: null } : {}),
    });
    // The job may have changed the project's files (an icon set, a command's output).
    void this.host.deltaScan(ended.map((job) => job.local));
  }

  /** Reloads the catalog until the activity of every ended job is there, a few times at most. */
  private async findActivity(): Promise<void> {
    if (this.awaited.length === 0) return;
    let activity: ActivityEntry[] = [];
    try {
      activity = (await this.host.reloadCatalog()).activity;
    } catch {
      // The next look loads it again.
    }
    for (let i = this.awaited.length - 1; i >= 0; i -= 1) {
      const wanted = this.awaited[i];
      wanted.looks -= 1;
      const found = activity.some(
        (entry) => entry.action === wanted.action && entry.target === wanted.target && activityTimeMs(entry.timestamp) >= wanted.since,
      );
      if (found || wanted.looks <= 0) this.awaited.splice(i, 1);
    }
  }
}
