// What the Runs page derives from the runs: the filter, durations and progress.

import { RUN_KIND_LABELS, RUN_STATUS_LABELS, type RunKind, type RunProgress, type RunRecord, type RunStatus } from "../../models/runs";

export type RunsTab = "active" | "recent";

export const TAB_STATUSES: Readonly<Record<RunsTab, readonly RunStatus[]>> = {
  active: ["queued", "running", "cancelling"],
  recent: ["succeeded", "failed", "cancelled", "timed-out"],
};

export const STATUS_COLORS: Readonly<Record<RunStatus, "default" | "info" | "warning" | "success" | "error">> = {
  queued: "default",
  running: "info",
  cancelling: "warning",
  succeeded: "success",
  failed: "error",
  cancelled: "default",
  "timed-out": "warning",
};

export interface RunFilters {
  search: string;
  kind: RunKind | "all";
  status: RunStatus | "all";
}

export function filterRuns(runs: readonly RunRecord[], filters: RunFilters): RunRecord[] {
  const text = filters.search.trim().toLowerCase();
  return runs.filter((run) => {
    if (filters.kind !== "all" && run.kind !== filters.kind) return false;
    if (filters.status !== "all" && run.status !== filters.status) return false;
    if (text === "") return true;
    const fields = [
      run.title,
      run.projectName ?? "",
      run.target,
      run.summary,
      ...run.details,
      RUN_KIND_LABELS[run.kind],
      RUN_STATUS_LABELS[run.status],
    ];
    return fields.some((field) => field.toLowerCase().includes(text));
  });
}

/** The status filter after a tab change: kept only when the new tab offers it. */
export function statusForTab(status: RunStatus | "all", tab: RunsTab): RunStatus | "all" {
  return status === "all" || TAB_STATUSES[tab].includes(status) ? status : "all";
}

export function formatDuration(milliseconds: number): string {
  const seconds = Math.max(0, Math.floor(milliseconds / 1000));
  if (seconds < 60) return `${seconds}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
  return `${Math.floor(seconds / 3600)}h ${Math.floor((seconds % 3600) / 60)}m`;
}

export function runDuration(run: RunRecord, now: number): string {
  return formatDuration((run.finishedAt ?? now) - run.startedAt);
}

/** The progress text and the bar's percentage, or null for an indeterminate bar. */
export function progressView(progress: RunProgress): { text: string | null; percent: number | null } {
  const { total } = progress;
  const number = new Intl.NumberFormat();
  const text = total === null ? null : `${number.format(progress.value)} / ${number.format(total)}`;
  const percent = total === null || total === 0 ? null : Math.min(100, Math.max(0, (progress.value / total) * 100));
  return { text, percent };
}

export const activeRunsLabel = (count: number) => (count === 1 ? "1 active run" : `${count} active runs`);
