// The project table's comparator: one sort key with fixed tie-breaks, pinned rows always first.

import { healthScore } from "./health";
import type { ProjectRow } from "./inventory";

export type SortKey =
  | "pushed"
  | "added"
  | "name"
  | "size"
  | "stars"
  | "issues"
  | "favorite"
  | "local"
  | "health"
  | "language"
  | "category";

export type SortDirection = "asc" | "desc";

export const SORT_KEYS: readonly SortKey[] = [
  "pushed",
  "added",
  "name",
  "size",
  "stars",
  "issues",
  "favorite",
  "local",
  "health",
  "language",
  "category",
];

const collator = new Intl.Collator();
export const localeCompare = (a: string, b: string): number => collator.compare(a, b);

export function defaultSortDirection(key: SortKey): SortDirection {
  return key === "name" || key === "language" || key === "category" ? "asc" : "desc";
}

const pushedAt = (row: ProjectRow) => row.repo?.pushedAt ?? "";
const byName = (a: ProjectRow, b: ProjectRow) => localeCompare(a.name, b.name);
const newestPushFirst = (a: ProjectRow, b: ProjectRow) => localeCompare(pushedAt(b), pushedAt(a));

function sizeBytes(row: ProjectRow): number {
  if (row.repo) return row.repo.diskUsage * 1024;
  return row.local?.sourceSizeBytes ?? 0;
}

function compareValues(a: ProjectRow, b: ProjectRow, key: SortKey): number {
  switch (key) {
    case "pushed":
      return localeCompare(pushedAt(a), pushedAt(b));
    case "added":
      return (a.local?.discoveredAt ?? 0) - (b.local?.discoveredAt ?? 0);
    case "name":
      return byName(a, b);
    case "size":
      return sizeBytes(a) - sizeBytes(b);
    case "stars":
      return (a.repo?.stargazerCount ?? 0) - (b.repo?.stargazerCount ?? 0);
    case "issues":
      return (a.repo?.openIssuesCount ?? 0) - (b.repo?.openIssuesCount ?? 0);
    case "health":
      return healthScore(a) - healthScore(b);
    case "language":
      return localeCompare(a.repo?.language ?? a.local?.language ?? "", b.repo?.language ?? b.local?.language ?? "");
    default:
      return 0;
  }
}

export function compareRows(
  a: ProjectRow,
  b: ProjectRow,
  key: SortKey,
  favoriteIds: ReadonlySet<string>,
  pinnedIds: ReadonlySet<string>,
  direction: SortDirection = defaultSortDirection(key),
  categoryLabels: ReadonlyMap<string, string> = new Map(),
): number {
  const pinned = Number(pinnedIds.has(b.id)) - Number(pinnedIds.has(a.id));
  if (pinned !== 0) return pinned;
  if (key === "favorite") {
    return Number(favoriteIds.has(b.id)) - Number(favoriteIds.has(a.id)) || newestPushFirst(a, b) || byName(a, b);
  }
  if (key === "local") {
    return Number(b.local !== null) - Number(a.local !== null) || newestPushFirst(a, b) || byName(a, b);
  }
  const sign = direction === "desc" ? -1 : 1;
  if (key === "category") {
    const labelA = categoryLabels.get(a.id);
    const labelB = categoryLabels.get(b.id);
    if (labelA === undefined || labelB === undefined) {
      if (labelA !== labelB) return labelA === undefined ? 1 : -1;
      return byName(a, b);
    }
    return sign * localeCompare(labelA, labelB) || byName(a, b);
  }
  if (key === "issues") {
    const missingA = a.repo?.openIssuesCount == null;
    const missingB = b.repo?.openIssuesCount == null;
    if (missingA || missingB) {
      if (missingA !== missingB) return missingA ? 1 : -1;
      return byName(a, b);
    }
  }
  return sign * compareValues(a, b, key) || byName(a, b);
}
