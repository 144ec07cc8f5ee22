// App icons for local projects that have none: which rows are eligible, the request the core
// receives, and the queue the dialog works through, two jobs at a time, with a stop that skips
// what has not started and asks the core to cancel what runs.

import type { AgentOption, AgentToolsView, AppIconGenerationResult, GenerateAppIconRequest, LocalProjectRequest } from "../api/types";
import type { EffectiveProjectConfig } from "./effectiveConfig";
import type { ProjectRow } from "./inventory";

export interface AppIconTarget {
  project: ProjectRow;
  config: EffectiveProjectConfig;
}

export type AppIconPhase = "queued" | "running" | "created" | "failed" | "cancelled";

export interface AppIconTargetState {
  target: AppIconTarget;
  phase: AppIconPhase;
  message: string | null;
}

export const APP_ICON_PROMPT = "Create a beautiful, slick modern App icon set for this app";
export const APP_ICON_WORKERS = 2;
const REFRESH_FIRST = "Refresh Vantorel before creating an app icon";
export const SKIPPED_AFTER_STOP = "Skipped after stop was requested";

export function appIconEligibility(
  row: ProjectRow,
  config: EffectiveProjectConfig | null,
  localActionsReady: boolean,
  localMutationBusy: boolean,
  activeProjectIds: ReadonlySet<string>,
): { eligible: boolean; reason: string | null } {
  const refuse = (reason: string) => ({ eligible: false, reason });
  if (!row.local) return refuse("App icons require a local project folder");
  if (activeProjectIds.has(row.id)) return refuse("Creating this project’s app icon");
  if (!localActionsReady) return refuse("Wait for the workspace scan to finish");
  if (localMutationBusy) return refuse("Another local project operation is in progress");
  if (config === null) return refuse("Project configuration is unavailable");
  if (!config.enabled) return refuse("Project-owned configuration is disabled");
  if (config.status !== null && config.status.state !== "loaded") return refuse("Fix the project’s .vantorel.yaml configuration before creating an icon");
  if (config.status !== null && !config.status.fingerprint) return refuse(REFRESH_FIRST);
  if (config.iconDataUrl !== null) return refuse("This project already has an app icon");
  if (row.local.directoryIdentity) return { eligible: true, reason: null };
  return refuse(REFRESH_FIRST);
}

export function appIconRequest(target: AppIconTarget, agent: string, jobId: string): GenerateAppIconRequest {
  const local = target.project.local;
  if (!local || !local.directoryIdentity) throw new Error(REFRESH_FIRST);
  return {
    jobId,
    local: { rootId: local.rootId, folder: local.folder },
    agent,
    expectedFingerprint: target.config.status?.fingerprint ?? null,
    directoryIdentity: local.directoryIdentity,
    projectName: target.project.name,
    projectSummary: target.project.repo?.description ?? null,
    language: local.language ?? null,
  };
}

export function managedAgents(view: AgentToolsView | null | undefined): AgentOption[] {
  return view ? view.agents.filter((agent) => agent.managedAvailable) : [];
}

/** Why no managed job can start with these tools: still loading, or no agent runs unattended. */
export function appIconAgentReason(view: AgentToolsView | null): string | null {
  if (view === null) return "Coding agent availability is loading";
  return managedAgents(view).length > 0 ? null : "Install a directly runnable GitHub Copilot CLI or Claude Code executable";
}

/** "copilot" when it can run managed jobs, else the first that can; `current` when none can. */
export function initialAppIconAgent(agents: readonly AgentOption[], current: string): string {
  if (agents.some((agent) => agent.id === "copilot")) return "copilot";
  return agents[0]?.id ?? current;
}

/** What decides a reset of an open dialog: the targets' folders and the managed agents. */
export function appIconDialogKey(targets: readonly AppIconTarget[], agents: readonly AgentOption[]): string {
  return JSON.stringify([targets.map((target) => [target.project.local?.rootId ?? null, target.project.local?.folder ?? null]), agents.map((agent) => agent.id)]);
}

export function appIconCounts(states: readonly AppIconTargetState[]): Record<AppIconPhase, number> {
  const counts: Record<AppIconPhase, number> = { queued: 0, running: 0, created: 0, failed: 0, cancelled: 0 };
  for (const state of states) counts[state.phase] += 1;
  return counts;
}

const mentionsCancel = (message: string) => /cancelled|canceled/i.test(message);
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export interface AppIconQueueState {
  targets: AppIconTargetState[];
  started: boolean;
  running: boolean;
  stopping: boolean;
  finished: boolean;
  warning: string | null;
}

export interface AppIconQueueCallbacks {
  generate(target: AppIconTarget, agent: string, jobId: string): Promise<AppIconGenerationResult>;
  cancel(jobIds: string[]): Promise<unknown>;
  finished(created: LocalProjectRequest[]): Promise<unknown>;
  newJobId(): string;
}

/** One dialog's pass over its targets. `onChange` hears every new state. */
export class AppIconQueue {
  private current: AppIconQueueState;
  private stopRequested = false;
  private next = 0;
  private readonly active = new Set<string>();
  private readonly created: LocalProjectRequest[] = [];

  constructor(
    targets: readonly AppIconTarget[],
    private readonly callbacks: AppIconQueueCallbacks,
    private readonly onChange: (state: AppIconQueueState) => void = () => undefined,
  ) {
    this.current = {
      targets: targets.map((target) => ({ target, phase: "queued", message: null })),
      started: false,
      running: false,
      stopping: false,
      finished: false,
      warning: null,
    };
  }

  get state(): AppIconQueueState {
    return this.current;
  }

  private update(patch: Partial<AppIconQueueState>): void {
    this.current = { ...this.current, ...patch };
    this.onChange(this.current);
  }

  private setTarget(index: number, phase: AppIconPhase, message: string | null): void {
    const targets = [...this.current.targets];
    targets[index] = { ...targets[index], phase, message };
    this.update({ targets });
  }

  private skipQueued(): void {
    if (!this.current.targets.some((state) => state.phase === "queued")) return;
    this.update({
      targets: this.current.targets.map((state) => (state.phase === "queued" ? { ...state, phase: "cancelled", message: SKIPPED_AFTER_STOP } : state)),
    });
  }

  /** Ignored once started or finished, without targets, or without an agent. */
  async start(agent: string | null): Promise<void> {
    const { started, running, finished, targets } = this.current;
    if (started || running || finished || targets.length === 0 || !agent) return;
    this.stopRequested = false;
    this.update({ started: true, running: true });
    const worker = async () => {
      for (;;) {
        if (this.stopRequested || this.next >= this.current.targets.length) return;
        const index = this.next++;
        const { target } = this.current.targets[index];
        const local = target.project.local;
        if (!local) {
          this.setTarget(index, "failed", "The local project is unavailable");
          continue;
        }
        const jobId = this.callbacks.newJobId();
        this.active.add(jobId);
        this.setTarget(index, "running", "Generating and validating icon set");
        try {
          const result = await this.callbacks.generate(target, agent, jobId);
          this.created.push({ rootId: local.rootId, folder: local.folder });
          this.setTarget(index, "created", result.warning || `Installed ${result.iconPath}`);
        } catch (error) {
          const message = messageOf(error);
          this.setTarget(index, this.stopRequested || mentionsCancel(message) ? "cancelled" : "failed", message);
        } finally {
          this.active.delete(jobId);
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(APP_ICON_WORKERS, this.current.targets.length) }, worker));
    if (this.stopRequested) this.skipQueued();
    if (this.created.length > 0) {
      try {
        await this.callbacks.finished([...this.created]);
      } catch (error) {
        this.update({ warning: messageOf(error) });
      }
    }
    this.update({ running: false, started: false, stopping: false, finished: true });
  }

  /** Only while running and not already stopping. */
  async stop(): Promise<void> {
    if (!this.current.running || this.current.stopping) return;
    this.stopRequested = true;
    this.update({ stopping: true, warning: null });
    this.skipQueued();
    try {
      await this.callbacks.cancel([...this.active]);
    } catch (error) {
      this.update({ warning: `Vantorel could not signal every running job: ${messageOf(error)}`, stopping: false });
    }
  }
}
