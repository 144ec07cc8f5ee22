// Runs: the operations of this page session, reported through three events, merged with the
// catalog's durable activity into the active and recent lists of the Runs page.

import type { ActivityEntry, LocalProjectRequest, RepositorySummary } from "../api/types";
import {
  hasDuplicateIds,
  localKey,
  repositoryUrlOwner,
  resolveLocalExactly,
  resolveLocator,
  toLocator,
  type ProjectLocator,
  type ProjectRow,
} from "./inventory";

export type RunKind =
  | "project-command"
  | "app-icon"
  | "checkout"
  | "agent"
  | "todo"
  | "editor"
  | "publish-scan"
  | "publish"
  | "git-init"
  | "update"
  | "trash"
  | "project-activity";

export type RunStatus = "queued" | "running" | "cancelling" | "succeeded" | "failed" | "cancelled" | "timed-out";

/** Kinds in the order of the Type filter, with their labels. */
export const RUN_KIND_LABELS: Readonly<Record<RunKind, string>> = {
  "project-command": "Project command",
  "app-icon": "App icon",
  checkout: "Checkout",
  agent: "Coding agent",
  todo: "TODO.md",
  editor: "Editor",
  "publish-scan": "Publish scan",
  publish: "Publish",
  "git-init": "Git initialization",
  update: "App update",
  trash: "Trash",
  "project-activity": "Project activity",
};

export const RUN_STATUS_LABELS: Readonly<Record<RunStatus, string>> = {
  queued: "Queued",
  running: "Running",
  cancelling: "Stopping",
  succeeded: "Succeeded",
  failed: "Failed",
  cancelled: "Cancelled",
  "timed-out": "Timed out",
};

export const MAX_FINISHED_SESSION_RUNS = 100;
const ABSORB_WINDOW_MS = 120_000;
const BATCH_LEAD_MS = 10_000;
const SECONDS_BELOW = 10_000_000_000;

export function isActiveStatus(status: RunStatus): boolean {
  return status === "queued" || status === "running" || status === "cancelling";
}

export interface RunProgress {
  value: number;
  total: number | null;
  label: string;
}

export type AgentRetrySelection =
  | { action: "new"; name: string | null }
  | { action: "resume"; sessionId: string }
  | { action: "picker" };

export type RetrySpec =
  | { type: "project-command"; project: ProjectLocator; commandIndex: number; commandName: string; configFingerprint: string | null }
  | { type: "app-icon"; project: ProjectLocator }
  | { type: "checkout"; owner: string; repository: string }
  | { type: "agent"; local: LocalProjectRequest; agent: string; selection: AgentRetrySelection }
  | { type: "todo"; local: LocalProjectRequest; editor: string }
  | { type: "editor"; local: LocalProjectRequest; editor: "vscode" }
  | { type: "publish"; owner: string; targets: { project: ProjectLocator; repository: string }[]; isPrivate: boolean }
  | { type: "git-init"; projects: ProjectLocator[] };

export interface RunRecord {
  id: string;
  kind: RunKind;
  title: string;
  project: ProjectLocator | null;
  projectName: string | null;
  target: string;
  status: RunStatus;
  startedAt: number;
  finishedAt: number | null;
  summary: string;
  details: string[];
  progress: RunProgress | null;
  cancellable: boolean;
  retry: RetrySpec | null;
  source: "session" | "catalog";
}

export type RunStart = Pick<RunRecord, "id" | "kind" | "title"> &
  Partial<Omit<RunRecord, "id" | "kind" | "title" | "finishedAt" | "source">>;

export type RunEvent =
  | { type: "started"; run: RunStart }
  | { type: "updated"; id: string; update: Partial<Pick<RunRecord, "status" | "summary" | "progress">> }
  | {
      type: "finished";
      id: string;
      status: RunStatus;
      summary: string;
      details?: string[];
      retry?: RetrySpec | null;
      finishedAt?: number;
    };

/** A fresh session run id: the kind prefix, ":" and a version-4 UUID (or the job's own UUID). */
export function sessionRunId(prefix: string, uuid: string = crypto.randomUUID()): string {
  return `${prefix}:${uuid}`;
}

const endTime = (run: RunRecord) => run.finishedAt ?? run.startedAt;

function ordered(runs: readonly RunRecord[]): RunRecord[] {
  const active = runs.filter((run) => isActiveStatus(run.status));
  const finished = runs
    .filter((run) => !isActiveStatus(run.status))
    .sort((a, b) => endTime(b) - endTime(a))
    .slice(0, MAX_FINISHED_SESSION_RUNS);
  return [...active, ...finished];
}

export function reduceRuns(runs: readonly RunRecord[], event: RunEvent, now: number = Date.now()): RunRecord[] {
  switch (event.type) {
    case "started": {
      // A field spelled out as undefined is not given: it takes its default like an absent one.
      const given = Object.fromEntries(Object.entries(event.run).filter(([, value]) => value !== undefined)) as RunStart;
      const run: RunRecord = {
        project: null,
        projectName: null,
        target: "",
        summary: "",
        details: [],
        progress: null,
        cancellable: false,
        retry: null,
        status: "running",
        startedAt: now,
        ...given,
        finishedAt: null,
        source: "session",
      };
      return ordered([run, ...runs.filter((existing) => existing.id !== run.id)]);
    }
    case "updated":
      return ordered(runs.map((run) => (run.id === event.id ? { ...run, ...event.update } : run)));
    case "finished":
      return ordered(
        runs.map((run) =>
          run.id !== event.id
            ? run
            : {
                ...run,
                status: event.status,
                summary: event.summary,
                details: event.details ?? run.details,
                retry: event.retry !== undefined ? event.retry : run.retry,
                progress: null,
                cancellable: false,
                finishedAt: event.finishedAt ?? now,
              },
        ),
      );
  }
}

const ACCOUNT_BOUND_KINDS: ReadonlySet<RunKind> = new Set(["checkout", "publish", "publish-scan"]);

/** After the GitHub login changed: runs that belong to the previous account disappear. */
export function withoutAccountRuns(runs: readonly RunRecord[]): RunRecord[] {
  return runs.filter((run) => !ACCOUNT_BOUND_KINDS.has(run.kind));
}

/** The run kind and title of each catalog activity action. */
export const ACTIVITY_ACTIONS: Readonly<Record<string, { kind: RunKind; title: string }>> = {
  "automatic-matching": { kind: "project-activity", title: "Automatic matching restored" },
  "app-icon": { kind: "app-icon", title: "Create app icon" },
  "catalog-recovery": { kind: "project-activity", title: "Catalog recovered" },
  "config-disable": { kind: "project-activity", title: "Project configuration disabled" },
  "config-enable": { kind: "project-activity", title: "Project configuration enabled" },
  "delete-github": { kind: "project-activity", title: "GitHub repository deleted" },
  "git-init": { kind: "git-init", title: "Initialize Git repository" },
  "group-projects": { kind: "project-activity", title: "Project group saved" },
  "open-agent": { kind: "agent", title: "Open coding agent" },
  "open-todo": { kind: "todo", title: "Open project TODO.md" },
  "project-command": { kind: "project-command", title: "Run project command" },
  "trash-local": { kind: "trash", title: "Move project to Trash" },
  checkout: { kind: "checkout", title: "Check out repository" },
  link: { kind: "project-activity", title: "Project linked" },
  protect: { kind: "project-activity", title: "Project protected" },
  publish: { kind: "publish", title: "Publish project" },
  unlink: { kind: "project-activity", title: "Automatic matching disabled" },
  unprotect: { kind: "project-activity", title: "Project protection removed" },
};

function activityStatus(outcome: string): RunStatus {
  switch (outcome.trim().toLowerCase()) {
    case "success":
    case "succeeded":
      return "succeeded";
    case "cancelled":
    case "canceled":
      return "cancelled";
    case "timed-out":
    case "timed out":
    case "timeout":
      return "timed-out";
    default:
      return "failed";
  }
}

export function activityTimeMs(timestamp: number): number {
  return timestamp < SECONDS_BELOW ? timestamp * 1000 : timestamp;
}

function activityKindAndTitle(entry: ActivityEntry): { kind: RunKind; title: string } {
  const known = Object.hasOwn(ACTIVITY_ACTIONS, entry.action) ? ACTIVITY_ACTIONS[entry.action] : undefined;
  if (!known) return { kind: "project-activity", title: entry.action.replaceAll("-", " ") };
  if (entry.action === "project-command") {
    const named = /Project command "([^"]+)"/.exec(entry.message);
    if (named) return { kind: known.kind, title: `Run “${named[1]}”` };
  }
  return known;
}

function targetParts(target: string): string[] {
  return target.toLowerCase().split(" + ");
}

export function activityRun(entry: ActivityEntry, rows: readonly ProjectRow[], login: string): RunRecord {
  const time = activityTimeMs(entry.timestamp);
  const parts = targetParts(entry.target);
  // The core names a folder by its exact root id and name; repository names ignore case.
  const exactParts = entry.target.split(" + ");
  const wholeTarget = entry.target.toLowerCase();
  const account = login.toLowerCase();
  const project = rows.find(
    (row) =>
      (row.local !== null && exactParts.includes(`${row.local.rootId}:${row.local.folder}`)) ||
      (account !== "" && row.repo !== null && parts.includes(`${account}/${row.repo.name.toLowerCase()}`)) ||
      wholeTarget === row.name.toLowerCase(),
  );
  const { kind, title } = activityKindAndTitle(entry);
  return {
    id: `catalog:${entry.id}`,
    kind,
    title,
    project: project ? toLocator(project) : null,
    projectName: project ? project.name : null,
    target: project ? project.name : entry.target,
    status: activityStatus(entry.outcome),
    startedAt: time,
    finishedAt: time,
    summary: entry.message,
    details: [],
    progress: null,
    cancellable: false,
    retry: null,
    source: "catalog",
  };
}

const BATCH_TARGET = /^\d+ projects$/;

export function isBatchRun(run: RunRecord): boolean {
  return run.project === null && BATCH_TARGET.test(run.target);
}

function slashSegments(part: string): [string, string] | null {
  const segments = part.split("/");
  return segments.length === 2 && segments[0] !== "" && segments[1] !== "" ? [segments[0], segments[1]] : null;
}

function runOwners(run: RunRecord): Set<string> {
  const owners = new Set<string>();
  if (run.project?.repositoryOwner) owners.add(run.project.repositoryOwner.toLowerCase());
  for (const part of targetParts(run.target)) {
    const segments = slashSegments(part);
    if (segments) owners.add(segments[0]);
  }
  return owners;
}

function identityKeys(run: RunRecord): Set<string> {
  const keys = new Set<string>();
  const project = run.project;
  if (project?.local) keys.add(`local:${project.local.rootId}:${project.local.folder}`.toLowerCase());
  if (project?.repository) keys.add(`repository:${project.repository}`.toLowerCase());
  if (project) keys.add(`project:${project.projectId}`.toLowerCase());
  if (run.projectName !== null) keys.add(`name:${run.projectName}`.toLowerCase());
  for (const rawPart of targetParts(run.target)) {
    const part = rawPart.trim();
    if (part === "") continue;
    keys.add(`target:${part}`);
    keys.add(`name:${part}`);
    const segments = slashSegments(part);
    if (segments) keys.add(`repository:${segments[1]}`);
    if (part.includes(":") && !part.includes("/")) keys.add(`local:${part}`);
  }
  return keys;
}

function shareAny(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  for (const item of a) if (b.has(item)) return true;
  return false;
}

export function describesSameOperation(session: RunRecord, catalog: RunRecord): boolean {
  if (session.kind !== catalog.kind) return false;
  const catalogTime = endTime(catalog);
  if (isBatchRun(session)) {
    return catalogTime >= session.startedAt - BATCH_LEAD_MS && catalogTime <= endTime(session) + ABSORB_WINDOW_MS;
  }
  if (session.status !== catalog.status) return false;
  const ownersS = runOwners(session);
  const ownersC = runOwners(catalog);
  if (ownersS.size > 0 && ownersC.size > 0 && !shareAny(ownersS, ownersC)) return false;
  if (!shareAny(identityKeys(session), identityKeys(catalog))) return false;
  return Math.abs(endTime(session) - catalogTime) <= ABSORB_WINDOW_MS;
}

export function mergeRuns(
  sessionRuns: readonly RunRecord[],
  catalogRuns: readonly RunRecord[],
): { active: RunRecord[]; recent: RunRecord[] } {
  const active = sessionRuns.filter((run) => isActiveStatus(run.status)).sort((a, b) => b.startedAt - a.startedAt);
  const finished = sessionRuns.filter((run) => !isActiveStatus(run.status));
  const absorbed = new Set<RunRecord>();
  const remaining = catalogRuns.filter((catalogRun) => {
    const absorber = finished.find(
      (session) => (isBatchRun(session) || !absorbed.has(session)) && describesSameOperation(session, catalogRun),
    );
    if (!absorber) return true;
    absorbed.add(absorber);
    return false;
  });
  const recent = [...finished, ...remaining].sort((a, b) => endTime(b) - endTime(a));
  return { active, recent };
}

export function canRetry(run: RunRecord): boolean {
  return !isActiveStatus(run.status) && run.status !== "succeeded" && run.retry !== null;
}

export function canCancel(run: RunRecord): boolean {
  return isActiveStatus(run.status) && run.cancellable;
}

export interface PublishRetryTargets {
  projects: ProjectRow[];
  /** The repository name to publish each local folder as, by `localKey`. */
  names: Map<string, string>;
  isPrivate: boolean;
}

/** Resolves a failed publish run's targets again, or gives the first reason it cannot. */
export function resolvePublishRetry(
  rows: readonly ProjectRow[],
  publishRetry: Extract<RetrySpec, { type: "publish" }>,
  login: string,
): PublishRetryTargets | string {
  if (publishRetry.targets.length === 0) return "This publish run has no retryable targets.";
  const owner = login.toLowerCase();
  const projects: ProjectRow[] = [];
  const names = new Map<string, string>();
  for (const target of publishRetry.targets) {
    const repositoryName = target.repository;
    const wanted = repositoryName.toLowerCase();
    const project = resolveLocalExactly(rows, target.project);
    if (!project || !project.local) return `The local project for ${repositoryName} is no longer available.`;
    const folder = project.local.folder;
    if (project.linkOverride === null && project.repo === null) {
      return `${folder} is explicitly unlinked from GitHub. Link it before retrying.`;
    }
    if (typeof project.linkOverride === "string" && project.linkOverride.toLowerCase() !== wanted) {
      return `${folder} is explicitly linked to a different GitHub repository.`;
    }
    if (project.repo && (project.repo.name.toLowerCase() !== wanted || repositoryUrlOwner(project.repo.url) !== owner)) {
      return `${folder} is now linked to a different GitHub repository.`;
    }
    const githubProject = resolveLocator(rows, {
      projectId: `github:${wanted}`,
      local: null,
      repository: repositoryName,
      repositoryOwner: login,
    });
    if (
      githubProject?.local &&
      (githubProject.local.rootId !== project.local.rootId || githubProject.local.folder !== project.local.folder)
    ) {
      return `${login}/${repositoryName} is now linked to a different local project.`;
    }
    const repository: RepositorySummary | null = project.repo ?? githubProject?.repo ?? null;
    if (repository?.isArchived) return `${login}/${repositoryName} is archived and cannot be published.`;
    projects.push(repository && !project.repo ? { ...project, repo: repository } : project);
    names.set(localKey(project.local), repositoryName);
  }
  if (hasDuplicateIds(projects)) {
    return "The failed publish targets have ambiguous project identities. Select them explicitly.";
  }
  return { projects, names, isPrivate: publishRetry.isPrivate };
}
