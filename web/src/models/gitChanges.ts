// The change snapshot of a local Git project as the changes panel reads it, field by field.

import type { GitChangeSnapshot, JsonValue } from "../api/types";

export interface ChangeEntry {
  id: string;
  path: string;
  originalPath: string | null;
  pathEscaped: boolean;
  originalPathEscaped: boolean;
  indexStatus: string | null;
  worktreeStatus: string | null;
  conflict: boolean;
  untracked: boolean;
  submoduleCommitChanged: boolean;
  submoduleModified: boolean;
  submoduleUntracked: boolean;
  stagedAdditions: number | null;
  stagedDeletions: number | null;
  stagedBinary: boolean;
  unstagedAdditions: number | null;
  unstagedDeletions: number | null;
  unstagedBinary: boolean;
}

export interface ChangeSnapshot {
  snapshotId: string;
  totalChanges: number;
  stagedCount: number;
  unstagedCount: number;
  untrackedCount: number;
  conflictCount: number;
  truncated: boolean;
  changes: ChangeEntry[];
}

type Record = { [key: string]: JsonValue };

const text = (value: JsonValue | undefined, fallback = "") => (typeof value === "string" ? value : fallback);
const textOrNull = (value: JsonValue | undefined) => (typeof value === "string" ? value : null);
const count = (value: JsonValue | undefined) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const countOrNull = (value: JsonValue | undefined) => (typeof value === "number" && Number.isFinite(value) ? value : null);
const flag = (value: JsonValue | undefined) => value === true;
const isRecord = (value: JsonValue): value is Record => typeof value === "object" && value !== null && !Array.isArray(value);

function readChange(record: Record, position: number): ChangeEntry {
  return {
    id: text(record.id, `change-${position}`),
    path: text(record.path),
    originalPath: textOrNull(record.originalPath),
    pathEscaped: flag(record.pathEscaped),
    originalPathEscaped: flag(record.originalPathEscaped),
    indexStatus: textOrNull(record.indexStatus),
    worktreeStatus: textOrNull(record.worktreeStatus),
    conflict: flag(record.conflict),
    untracked: flag(record.untracked),
    submoduleCommitChanged: flag(record.submoduleCommitChanged),
    submoduleModified: flag(record.submoduleModified),
    submoduleUntracked: flag(record.submoduleUntracked),
    stagedAdditions: countOrNull(record.stagedAdditions),
    stagedDeletions: countOrNull(record.stagedDeletions),
    stagedBinary: flag(record.stagedBinary),
    unstagedAdditions: countOrNull(record.unstagedAdditions),
    unstagedDeletions: countOrNull(record.unstagedDeletions),
    unstagedBinary: flag(record.unstagedBinary),
  };
}

export function readChangeSnapshot(snapshot: GitChangeSnapshot): ChangeSnapshot {
  const changes = Array.isArray(snapshot.changes) ? snapshot.changes.filter(isRecord).map(readChange) : [];
  return {
    snapshotId: text(snapshot.snapshotId),
    totalChanges: count(snapshot.totalChanges),
    stagedCount: count(snapshot.stagedCount),
    unstagedCount: count(snapshot.unstagedCount),
    untrackedCount: count(snapshot.untrackedCount),
    conflictCount: count(snapshot.conflictCount),
    truncated: flag(snapshot.truncated),
    changes,
  };
}

/** "binary", "+A -D", or null when a count is missing. */
export function sideStatistics(binary: boolean, additions: number | null, deletions: number | null): string | null {
  if (binary) return "binary";
  if (additions !== null && deletions !== null) return `+${additions} -${deletions}`;
  return null;
}
