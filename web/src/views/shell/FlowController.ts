// The page's runs and the flows started from the palette, the Runs page and the bulk bar:
// project commands and their stop, Git initialisation, the view and the palette's open state.
// It sits beside the shell controller and uses its scans, catalog reload and message line.

import { cancelProjectCommand, errorText, runProjectCommand } from "../../api";
import type { ProjectConfigCommand } from "../../api/types";
import { recheckRetriedCommand, projectCommandKey } from "../../models/effectiveConfig";
import { resolveLocalExactly, resolveLocator, toLocator, type ProjectRow } from "../../models/inventory";
import {
  reduceRuns,
  resolvePublishRetry,
  sessionRunId,
  withoutAccountRuns,
  type RetrySpec,
  type RunEvent,
  type RunRecord,
} from "../../models/runs";
import type { GitInitRequest } from "../gitInit/GitInitDialog";
import type { PublishRequest } from "../publish/PublishDialog";
import type { ShellController, ShellState } from "./ShellController";

export type PageView = "projects" | "runs";
export type RunsTab = "active" | "recent";

export interface FlowState {
  runs: RunRecord[];
  view: PageView;
  runsTab: RunsTab;
  paletteOpen: boolean;
  gitInit: GitInitRequest | null;
  publish: PublishRequest | null;
  /** A publish run's Retry whose inventory and scan were reloaded, waiting for the new rows. */
  publishRetry: { id: number; retry: PublishRetry } | null;
  /** Root id, NUL, folder, NUL, command index of the running project command. */
  projectCommandRunKey: string | null;
}

/** A local operation runs: changes applied, a full scan, or a project command. */
export const localMutationBusy = (state: ShellState, flow: FlowState): boolean =>
  state.applyingChanges || state.scanning || flow.projectCommandRunKey !== null;

type PublishRetry = Extract<RetrySpec, { type: "publish" }>;

const REFRESH_FAILED = "Vantorel could not refresh the project after the command: ";

export class FlowController {
  private state: FlowState = {
    runs: [],
    view: "projects",
    runsTab: "active",
    paletteOpen: false,
    gitInit: null,
    publish: null,
    publishRetry: null,
    projectCommandRunKey: null,
  };
  private readonly listeners = new Set<() => void>();
  private gitInitSerial = 0;
  private publishSerial = 0;
  private publishRetrySerial = 0;
  private publishRetryPending: number | null = null;
  private commandRunning = false;
  private runningJob: { jobId: string; runId: string } | null = null;
  private stopRequested = false;
  private login: string;
  /** The project rows as the page shows them now; the shell view keeps this current. */
  rows: readonly ProjectRow[] = [];
  /** A project command to run again, handed to the run path of the page. */
  onRetryCommand: ((row: ProjectRow, command: ProjectConfigCommand) => void) | null = null;

  constructor(private readonly shell: ShellController) {
    this.login = shell.getState().login;
    // Runs of another account's repositories disappear with the account.
    shell.subscribe(() => {
      const { login } = shell.getState();
      if (login === this.login) return;
      this.login = login;
      this.set({ runs: withoutAccountRuns(this.state.runs) });
    });
  }

  readonly getState = (): FlowState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<FlowState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  readonly onRunEvent = (event: RunEvent): void => {
    this.set({ runs: reduceRuns(this.state.runs, event) });
  };

  // Views and the palette

  readonly showView = (view: PageView): void => this.set(view === "projects" ? { view } : { view, paletteOpen: false });
  readonly openRuns = (tab: RunsTab): void => this.set({ view: "runs", runsTab: tab, paletteOpen: false });
  readonly setRunsTab = (runsTab: RunsTab): void => this.set({ runsTab });
  readonly openPalette = (): void => this.set({ view: "projects", paletteOpen: true });
  readonly closePalette = (): void => this.set({ paletteOpen: false });

  // Git initialisation

  readonly initializeGit = (projects: ProjectRow[]): void => {
    this.gitInitSerial += 1;
    this.set({ gitInit: { id: this.gitInitSerial, projects: [...projects] } });
  };

  readonly closeGitInit = (): void => this.set({ gitInit: null });

  readonly gitInitFinished = async (): Promise<void> => {
    void this.shell.fullScan();
    try {
      await this.shell.reloadCatalog();
    } catch (error) {
      this.shell.notify(`Git state changed, but activity could not be refreshed: ${errorText(error)}`, "warning");
    }
  };

  // Publishing

  readonly publish = (projects: ProjectRow[], isPrivate: boolean): void => {
    this.publishSerial += 1;
    this.set({ publish: { id: this.publishSerial, projects: [...projects], isPrivate } });
  };

  readonly closePublish = (): void => this.set({ publish: null });

  private belongsToAccount(retry: PublishRetry): boolean {
    if (retry.owner.toLowerCase() === this.shell.getState().login.toLowerCase()) return true;
    this.shell.notify(`This publish run belongs to ${retry.owner || "a different GitHub account"}.`, "warning");
    return false;
  }

  private async retryPublish(retry: PublishRetry): Promise<void> {
    if (!this.belongsToAccount(retry)) return;
    const ticket = ++this.publishRetrySerial;
    this.publishRetryPending = ticket;
    const [inventory, scan] = await Promise.all([this.shell.loadInventory(), this.shell.fullScan()]);
    if (this.publishRetryPending !== ticket) return;
    this.publishRetryPending = null;
    if (!inventory || !scan) {
      this.shell.notify("Refresh project state before retrying this publish run.", "warning");
      return;
    }
    this.set({ publishRetry: { id: ticket, retry } });
  }

  /** Resolves a refreshed publish retry against the rows the page shows now. */
  readonly consumePublishRetry = (): void => {
    const pending = this.state.publishRetry;
    if (pending === null) return;
    this.set({ publishRetry: null });
    if (!this.belongsToAccount(pending.retry)) return;
    const resolved = resolvePublishRetry(this.rows, pending.retry, this.shell.getState().login);
    if (typeof resolved === "string") {
      this.shell.notify(resolved, "warning");
      return;
    }
    this.publishSerial += 1;
    this.set({ publish: { id: this.publishSerial, projects: resolved.projects, isPrivate: resolved.isPrivate, repositoryNames: resolved.names } });
  };

  // Project commands

  readonly runProjectCommand = async (row: ProjectRow, command: ProjectConfigCommand, confirmation: string | null): Promise<void> => {
    const local = row.local;
    const fingerprint = local?.projectConfig?.fingerprint;
    if (!local || !fingerprint || !local.directoryIdentity) {
      this.shell.notify("Refresh Vantorel before running this project command.", "error");
      return;
    }
    if (this.commandRunning) {
      this.shell.notify("Another project command is already running.", "warning");
      return;
    }
    this.commandRunning = true;
    const jobId = crypto.randomUUID();
    const runId = sessionRunId("project-command", jobId);
    this.runningJob = { jobId, runId };
    this.set({ projectCommandRunKey: projectCommandKey(local, command) });
    this.onRunEvent({
      type: "started",
      run: {
        id: runId,
        kind: "project-command",
        title: `Run “${command.name}”`,
        project: toLocator(row),
        projectName: row.name,
        target: row.name,
        summary: "Running the reviewed project command",
        cancellable: true,
        retry: { type: "project-command", project: toLocator(row), commandIndex: command.index, commandName: command.name, configFingerprint: fingerprint },
      },
    });
    try {
      let result;
      try {
        result = await runProjectCommand({
          jobId,
          rootId: local.rootId,
          folder: local.folder,
          commandIndex: command.index,
          expectedFingerprint: fingerprint,
          directoryIdentity: local.directoryIdentity,
          confirmation,
        });
      } catch (error) {
        const text = errorText(error);
        const cancelled = /cancell?ed/i.test(text);
        this.onRunEvent({
          type: "finished",
          id: runId,
          status: cancelled ? "cancelled" : "failed",
          summary: `Project command “${command.name}” ${cancelled ? "was cancelled" : "failed"}`,
          details: [text],
        });
        this.shell.notify(text, "error");
        return;
      }
      let note: string | null = null;
      const target = { rootId: local.rootId, folder: local.folder };
      if (!(await this.shell.deltaScan([target]))) await this.shell.fullScan();
      try {
        await this.shell.reloadCatalog();
      } catch (error) {
        note = REFRESH_FAILED + errorText(error);
      }
      const exit = result.exitCode === null ? "" : ` (exit ${result.exitCode})`;
      const details = [result.warning, note].filter((line): line is string => typeof line === "string" && line !== "");
      const name = result.name;
      const [status, summary, severity] = result.cancelled
        ? (["cancelled", `Project command “${name}” was cancelled`, "warning"] as const)
        : result.timedOut
          ? (["timed-out", `Project command “${name}” timed out after 30 minutes`, "warning"] as const)
          : result.success
            ? (["succeeded", `Project command “${name}” finished${exit}`, details.length > 0 ? "warning" : "success"] as const)
            : (["failed", `Project command “${name}” failed${exit}`, "error"] as const);
      this.onRunEvent({ type: "finished", id: runId, status, summary, details });
      this.shell.notify(details.length > 0 ? `${summary}. ${details.join(" ")}` : `${summary}.`, severity);
    } finally {
      this.commandRunning = false;
      if (this.runningJob?.jobId === jobId) this.runningJob = null;
      this.stopRequested = false;
      this.set({ projectCommandRunKey: null });
    }
  };

  readonly stopProjectCommand = async (): Promise<void> => {
    const job = this.runningJob;
    if (job === null || this.stopRequested) return;
    this.stopRequested = true;
    this.onRunEvent({ type: "updated", id: job.runId, update: { status: "cancelling", summary: "Stopping the project command and its process tree" } });
    try {
      await cancelProjectCommand(job.jobId);
      if (this.runningJob?.jobId === job.jobId) this.shell.notify("Stopping the project command and its process tree…", "warning");
    } catch (error) {
      if (this.runningJob?.jobId !== job.jobId) return;
      this.stopRequested = false;
      this.onRunEvent({
        type: "updated",
        id: job.runId,
        update: { status: "running", summary: "The stop request failed; the project command may still be running" },
      });
      this.shell.notify(errorText(error), "error");
    }
  };

  // The Runs page

  readonly cancelRun = (run: RunRecord): void => {
    if (run.kind === "project-command" && this.runningJob?.runId === run.id) void this.stopProjectCommand();
  };

  readonly retryRun = (run: RunRecord): void => {
    const retry = run.retry;
    if (retry === null) return;
    if (retry.type === "git-init") {
      const rows = retry.projects.map((locator) => resolveLocalExactly(this.rows, locator)).filter((row): row is ProjectRow => row !== null);
      if (rows.length === 0) {
        this.shell.notify("The projects for this Git run are no longer available.", "warning");
        return;
      }
      this.initializeGit(rows);
      return;
    }
    if (retry.type === "publish") {
      void this.retryPublish(retry);
      return;
    }
    if (retry.type === "project-command") {
      this.showView("projects");
      const row = resolveLocator(this.rows, retry.project);
      if (!row || !row.local) {
        this.shell.notify("This project is no longer available in the current workspace.", "warning");
        return;
      }
      const checked = recheckRetriedCommand(
        row.local.projectConfig?.commands ?? [],
        row.local.projectConfig?.fingerprint,
        retry.configFingerprint,
        retry.commandIndex,
        retry.commandName,
      );
      if (checked.command === null) {
        this.shell.notify(checked.error ?? "", "warning");
        return;
      }
      this.onRetryCommand?.(row, checked.command);
    }
  };
}
