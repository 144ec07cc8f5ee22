// The flows started from the palette, the Runs page and the bulk bar: project commands and
// their stop, Git initialisation, publishing and the Runs page's Retry and Cancel. Their state
// lives in the shell controller's state, beside the view and the runs they report into.

import { cancelProjectCommand, errorText, runProjectCommand } from "../../api";
import type { ProjectConfigCommand } from "../../api/types";
import { recheckRetriedCommand, projectCommandKey } from "../../models/effectiveConfig";
import { resolveLocalExactly, resolveLocator, toLocator, type ProjectRow } from "../../models/inventory";
import { resolvePublishRetry, sessionRunId, type RunRecord } from "../../models/runs";
import type { FlowHost, FlowState, PublishRetry } from "./flowHost";

const REFRESH_FAILED = "Vantorel could not refresh the project after the command: ";

export class FlowController {
  private gitInitSerial = 0;
  private publishSerial = 0;
  private publishRetrySerial = 0;
  private publishRetryPending: number | null = null;
  private commandRunning = false;
  private runningJob: { jobId: string; runId: string } | null = null;
  private stopRequested = false;
  /** The project rows as the page shows them now; the shell view keeps this current. */
  rows: readonly ProjectRow[] = [];
  /** The page's one run path of project commands, which asks for a destructive one's typed confirmation; the palette layer holds it. */
  runPath: ((row: ProjectRow, command: ProjectConfigCommand) => void) | null = null;

  constructor(
    private readonly shell: FlowHost,
    private readonly set: (patch: Partial<FlowState>) => void,
  ) {}

  private get state(): FlowState {
    return this.shell.getState();
  }

  // Git initialisation

  readonly initializeGit = (projects: ProjectRow[]): void => {
    this.gitInitSerial += 1;
    this.set({ gitInit: { id: this.gitInitSerial, projects: [...projects] } });
  };

  readonly closeGitInit = (): void => this.set({ gitInit: null });

  readonly gitInitFinished = (): Promise<void> => this.rescanAndReloadCatalog("Git state changed");

  /** A full scan, and the catalog reloaded for the activity the flow recorded; a failed reload is a warning. */
  private async rescanAndReloadCatalog(changed: string): Promise<void> {
    void this.shell.fullScan();
    try {
      await this.shell.reloadCatalog();
    } catch (error) {
      this.shell.notify(`${changed}, but activity could not be refreshed: ${errorText(error)}`, "warning");
    }
  }

  // Publishing

  readonly publish = (projects: ProjectRow[], isPrivate: boolean): void => {
    this.publishSerial += 1;
    this.set({ publish: { id: this.publishSerial, projects: [...projects], isPrivate } });
  };

  readonly closePublish = (): void => this.set({ publish: null });

  /** After every publish attempt: the repository may exist now, and the folder may have gained Git and a commit. */
  readonly publishFinished = (): Promise<void> => {
    if (this.state.hasToken === true) void this.shell.loadInventory();
    return this.rescanAndReloadCatalog("Project state changed");
  };

  private belongsToAccount(retry: { owner: string }, kind: "checkout" | "publish"): boolean {
    if (retry.owner.toLowerCase() === this.state.login.toLowerCase()) return true;
    this.shell.notify(`This ${kind} run belongs to ${retry.owner || "a different GitHub account"}.`, "warning");
    return false;
  }

  private async retryPublish(retry: PublishRetry): Promise<void> {
    if (!this.belongsToAccount(retry, "publish")) return;
    const ticket = ++this.publishRetrySerial;
    this.publishRetryPending = ticket;
    this.set({ publishRetryLoading: true });
    const [inventory, scan] = await Promise.all([this.shell.loadInventory(), this.shell.fullScan()]);
    if (this.publishRetryPending !== ticket) return;
    this.publishRetryPending = null;
    this.set({ publishRetryLoading: false });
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
    if (!this.belongsToAccount(pending.retry, "publish")) return;
    const resolved = resolvePublishRetry(this.rows, pending.retry, this.state.login);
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
    // A command a page before this one started holds the running-command key.
    if (this.commandRunning || this.state.projectCommandRunKey !== null) {
      this.shell.notify("Another project command is already running.", "warning");
      return;
    }
    this.commandRunning = true;
    const jobId = crypto.randomUUID();
    const runId = sessionRunId("project-command", jobId);
    this.runningJob = { jobId, runId };
    this.set({ projectCommandRunKey: projectCommandKey(local, command) });
    this.shell.onRunEvent({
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
        this.shell.onRunEvent({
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
      this.shell.onRunEvent({ type: "finished", id: runId, status, summary, details });
      this.shell.notify(details.length > 0 ? `${summary}. ${details.join(" ")}` : `${summary}.`, severity);
    } finally {
      this.commandRunning = false;
      if (this.runningJob?.jobId === jobId) this.runningJob = null;
      this.stopRequested = false;
      this.set({ projectCommandRunKey: null });
    }
  };

  /** Every caller (Quick Launch, the palette, a retry) goes through the run path. */
  readonly requestProjectCommand = (row: ProjectRow, command: ProjectConfigCommand): void => this.runPath?.(row, command);

  readonly stopProjectCommand = async (): Promise<void> => {
    const job = this.runningJob;
    if (job === null || this.stopRequested) return;
    this.stopRequested = true;
    this.shell.onRunEvent({ type: "updated", id: job.runId, update: { status: "cancelling", summary: "Stopping the project command and its process tree" } });
    try {
      await cancelProjectCommand(job.jobId);
      if (this.runningJob?.jobId === job.jobId) this.shell.notify("Stopping the project command and its process tree…", "warning");
    } catch (error) {
      if (this.runningJob?.jobId !== job.jobId) return;
      this.stopRequested = false;
      this.shell.onRunEvent({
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
    else this.shell.cancelJobRun(run);
  };

  readonly openRunProject = (run: RunRecord): void => {
    const row = run.project === null ? null : resolveLocator(this.rows, run.project);
    if (row === null) {
      this.shell.notify("This project is no longer available in the current workspace.", "warning");
      return;
    }
    this.shell.requestProjectAction({ action: "details", locator: toLocator(row) });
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
    if (retry.type === "app-icon") {
      this.shell.requestProjectAction({ action: "app-icon", locator: retry.project });
      this.shell.showView("projects");
      return;
    }
    if (retry.type === "checkout") {
      if (this.belongsToAccount(retry, "checkout")) void this.shell.onCheckout(retry.repository);
      return;
    }
    if (retry.type === "agent") {
      const { selection } = retry;
      // Runs the page records always carry the session's name; a nameless one has nothing to repeat.
      const choice = selection.action !== "new" ? selection : selection.name === null ? null : { action: "new" as const, name: selection.name };
      if (choice !== null) void this.shell.onLaunchAgent(retry.local, retry.agent, choice);
      return;
    }
    if (retry.type === "todo") {
      void this.shell.onOpenTodo(retry.local, retry.editor);
      return;
    }
    if (retry.type === "editor") {
      void this.shell.onOpenInVscode(retry.local);
      return;
    }
    if (retry.type === "project-command") {
      this.shell.showView("projects");
      // The command runs again only in exactly the folder it ran in: a folder renamed since,
      // even in letter case only, is another project for the command.
      const row = resolveLocalExactly(this.rows, retry.project);
      if (!row || !row.local) {
        this.shell.notify("The project for this run is no longer available.", "warning");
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
      this.requestProjectCommand(row, checked.command);
    }
  };
}
