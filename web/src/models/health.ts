// How much attention a row's Git state needs, and the Action Center's work queues.

import type { GitHealth, ProjectMetadata } from "../api/types";
import type { ProjectRow } from "./inventory";

export type ActionQueue = "all" | "setup" | "dirty" | "ahead" | "behind" | "no-upstream" | "git-problem" | "uncategorized";

export interface ActionQueueInfo {
  value: Exclude<ActionQueue, "all">;
  label: string;
  tooltip: string;
}

/** The queues in the order the bar shows them after `all`. */
export const ACTION_QUEUES: readonly ActionQueueInfo[] = [
  { value: "setup", label: "Needs setup", tooltip: "No Git, no remote, or an unborn repository" },
  { value: "dirty", label: "Dirty", tooltip: "Working tree contains modified or untracked files" },
  { value: "ahead", label: "Unpushed", tooltip: "Local branch is ahead of its configured upstream" },
  { value: "behind", label: "Behind", tooltip: "Local branch is behind its locally cached upstream reference" },
  {
    value: "no-upstream",
    label: "No upstream",
    tooltip: "An origin exists, but the current branch has no configured upstream",
  },
  { value: "git-problem", label: "Git problems", tooltip: "Detached HEAD or Git status inspection failure" },
  { value: "uncategorized", label: "Uncategorized", tooltip: "Projects without a primary portfolio category" },
];

export const ACTION_QUEUE_VALUES: readonly ActionQueue[] = ["all", ...ACTION_QUEUES.map((queue) => queue.value)];

export interface ActionQueueCounts {
  setup: number;
  dirty: number;
  ahead: number;
  behind: number;
  noUpstream: number;
  gitProblem: number;
  uncategorized: number;
}

export function gitHealthOf(row: ProjectRow): GitHealth | null {
  return row.local && row.local.isGit ? row.local.gitHealth : null;
}

export function healthScore(row: ProjectRow): number {
  const health = gitHealthOf(row);
  if (health) {
    if (health.error !== null) return 100;
    if (health.detached) return 90;
    if (health.behind > 0) return 70 + Math.min(health.behind, 10);
    if (health.dirty) return 60;
    if (health.ahead > 0) return 50 + Math.min(health.ahead, 9);
    if (health.upstream === null && !health.unborn) return 40;
    if (health.unborn) return 30;
  }
  if (row.local && !row.local.isGit) return 20;
  return 0;
}

export function needsSetup(row: ProjectRow): boolean {
  return row.status === "no-git" || row.status === "no-remote" || gitHealthOf(row)?.unborn === true;
}

export function lacksUpstream(row: ProjectRow): boolean {
  const health = gitHealthOf(row);
  return (
    row.local !== null &&
    row.local.isGit &&
    row.local.remote !== null &&
    health !== null &&
    health.error === null &&
    !health.detached &&
    !health.unborn &&
    health.upstream === null
  );
}

export function hasGitProblem(row: ProjectRow): boolean {
  const health = gitHealthOf(row);
  return (row.local !== null && row.local.remoteError != null) || health?.detached === true || (health != null && health.error !== null);
}

export function matchesActionQueue(row: ProjectRow, metadata: ProjectMetadata | null | undefined, queue: ActionQueue): boolean {
  const health = gitHealthOf(row);
  switch (queue) {
    case "all":
      return true;
    case "setup":
      return needsSetup(row);
    case "dirty":
      return health?.dirty === true;
    case "ahead":
      return (health?.ahead ?? 0) > 0;
    case "behind":
      return (health?.behind ?? 0) > 0;
    case "no-upstream":
      return lacksUpstream(row);
    case "git-problem":
      return hasGitProblem(row);
    case "uncategorized":
      return metadata != null && metadata.categoryId === null;
  }
}

export function countActionQueues(
  rows: readonly ProjectRow[],
  metadataByRowId: ReadonlyMap<string, ProjectMetadata>,
): ActionQueueCounts {
  const counts: ActionQueueCounts = { setup: 0, dirty: 0, ahead: 0, behind: 0, noUpstream: 0, gitProblem: 0, uncategorized: 0 };
  for (const row of rows) {
    const metadata = metadataByRowId.get(row.id);
    if (matchesActionQueue(row, metadata, "setup")) counts.setup++;
    if (matchesActionQueue(row, metadata, "dirty")) counts.dirty++;
    if (matchesActionQueue(row, metadata, "ahead")) counts.ahead++;
    if (matchesActionQueue(row, metadata, "behind")) counts.behind++;
    if (matchesActionQueue(row, metadata, "no-upstream")) counts.noUpstream++;
    if (matchesActionQueue(row, metadata, "git-problem")) counts.gitProblem++;
    if (matchesActionQueue(row, metadata, "uncategorized")) counts.uncategorized++;
  }
  return counts;
}

export function gitHealthSearchText(row: ProjectRow): string {
  const health = gitHealthOf(row);
  if (!health) return "";
  const parts = [
    health.branch ?? "",
    health.upstream ?? "",
    health.dirty ? "dirty modified changes" : "clean",
    health.ahead > 0 ? `ahead unpushed ${health.ahead}` : "",
    health.behind > 0 ? `behind ${health.behind}` : "",
    health.detached ? "detached head" : "",
    health.unborn ? "unborn no commits" : "",
    health.error !== null ? `git error ${health.error}` : "",
  ];
  return parts
    .filter((part) => part !== "")
    .join(" ")
    .toLowerCase();
}

const COUNT_FIELD: Readonly<Record<Exclude<ActionQueue, "all">, keyof ActionQueueCounts>> = {
  setup: "setup",
  dirty: "dirty",
  ahead: "ahead",
  behind: "behind",
  "no-upstream": "noUpstream",
  "git-problem": "gitProblem",
  uncategorized: "uncategorized",
};

export function actionQueueCount(counts: ActionQueueCounts, queue: Exclude<ActionQueue, "all">): number {
  return counts[COUNT_FIELD[queue]];
}

/** An empty queue cannot be chosen, but the selected one stays usable so it can be cleared. */
export function isActionToggleDisabled(
  queue: Exclude<ActionQueue, "all">,
  counts: ActionQueueCounts,
  selected: ActionQueue,
): boolean {
  return actionQueueCount(counts, queue) === 0 && queue !== selected;
}

/** Choosing the selected queue again clears the filter. */
export function chooseActionQueue(selected: ActionQueue, chosen: ActionQueue): ActionQueue {
  return chosen === selected ? "all" : chosen;
}

export const CREATE_APP_ICONS_TOOLTIP = "Create managed app icons for every eligible project without one";

export interface AppIconButtonInputs {
  /** Projects with a running icon job. */
  runningJobs: number;
  eligibleCount: number;
  /** Whether the developer tool settings, with the list of coding agents, have loaded. */
  agentToolsLoaded: boolean;
  /** Whether any coding agent can run managed jobs. */
  hasManagedAgent: boolean;
}

/** The number on "Create App Icons (N)": the running jobs while any run, else the eligible projects. */
export function appIconButtonCount(inputs: AppIconButtonInputs): number {
  return inputs.runningJobs > 0 ? inputs.runningJobs : inputs.eligibleCount;
}

export function appIconButtonLabel(inputs: AppIconButtonInputs): string {
  return `Create App Icons (${appIconButtonCount(inputs)})`;
}

export function appIconButtonDisabledReason(inputs: AppIconButtonInputs): string | null {
  if (inputs.runningJobs > 0) return "App icon generation is already in progress";
  if (!inputs.agentToolsLoaded) return "Coding agent availability is loading";
  if (!inputs.hasManagedAgent) return "Install a directly runnable GitHub Copilot CLI or Claude Code executable";
  if (inputs.eligibleCount === 0) return "No local projects are currently eligible for app-icon generation";
  return null;
}
