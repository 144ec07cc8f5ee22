// What the project page derives from one row: its keys, the subtitle, the recent catalog activity
// that mentions it, the configuration status and the organization summary.

import type { ActivityEntry, MetadataDefinition, MetadataStore, ProjectLinkRecord, ProjectMetadata } from "../api/types";
import type { EffectiveProjectConfig } from "./effectiveConfig";
import { PROVENANCE_LABELS, type ProjectRow } from "./inventory";
import { activityTimeMs } from "./runs";

export const RECENT_ACTIVITY_LIMIT = 8;

/** Identifies what the page shows; a change resets its drafts. */
export function projectPageKey(row: ProjectRow, login: string): string {
  if (row.local) return `local:${row.local.rootId}:${row.local.folder}`;
  return `github:${login.toLowerCase()}/${(row.repo?.name ?? "").toLowerCase()}`;
}

/** The folder the editor list was asked for; null for a row without one. */
export function projectEditorKey(row: ProjectRow): string | null {
  return row.local ? `${row.local.rootId}:${row.local.folder}` : null;
}

export function projectSubtitle(row: ProjectRow, link: ProjectLinkRecord | null): string {
  if (row.matchProvenance) return PROVENANCE_LABELS[row.matchProvenance];
  if (link !== null && link.repository === null) return "Automatic matching explicitly disabled";
  return "No local ↔ GitHub match";
}

function activityNeedles(row: ProjectRow, login: string): string[] {
  const needles = [row.name, row.id];
  if (row.local) needles.push(row.local.folder, `${row.local.rootId}/${row.local.folder}`);
  if (row.repo) {
    needles.push(row.repo.name);
    if (login !== "") needles.push(`${login}/${row.repo.name}`);
  }
  return needles.filter((needle) => needle !== "").map((needle) => needle.toLowerCase());
}

/** The newest catalog entries that mention the row, newest first. */
export function recentActivity(entries: readonly ActivityEntry[], row: ProjectRow, login: string): ActivityEntry[] {
  const needles = activityNeedles(row, login);
  return entries
    .filter((entry) => {
      const text = `${entry.target} ${entry.message}`.toLowerCase();
      return needles.some((needle) => text.includes(needle));
    })
    .sort((a, b) => activityTimeMs(b.timestamp) - activityTimeMs(a.timestamp))
    .slice(0, RECENT_ACTIVITY_LIMIT);
}

export type ConfigChipColor = "default" | "success" | "warning" | "error";

export function configStatusChip(config: EffectiveProjectConfig): { label: string; color: ConfigChipColor } {
  if (!config.enabled) return { label: "Disabled", color: "default" };
  if (config.status === null) return { label: "Not found", color: "default" };
  if (config.status.state === "loaded") return { label: "Loaded", color: "success" };
  if (config.status.state === "unsupported") return { label: "Unsupported", color: "warning" };
  return { label: "Invalid", color: "error" };
}

/**
 * " (line L, column C)" for an issue with a position, unless its message already ends with that
 * position as the core writes it (" at line L column C").
 */
export function issuePosition(issue: { message: string; line: number | null; column: number | null }): string {
  if (issue.line === null) return "";
  const told = issue.column === null ? ` at line ${issue.line}` : ` at line ${issue.line} column ${issue.column}`;
  if (issue.message.endsWith(told)) return "";
  return issue.column === null ? ` (line ${issue.line})` : ` (line ${issue.line}, column ${issue.column})`;
}

const labelOf = (definitions: readonly MetadataDefinition[], id: string) => definitions.find((definition) => definition.id === id)?.label ?? id;

/** The metadata fields as the Settings tab lists them; values of missing definitions show their ids. */
export function metadataDisplay(metadata: ProjectMetadata, store: MetadataStore) {
  const list = (definitions: readonly MetadataDefinition[], ids: readonly string[]) =>
    ids.length === 0 ? "None" : ids.map((id) => labelOf(definitions, id)).join(", ");
  return {
    category: metadata.categoryId === null ? "None" : labelOf(store.categories, metadata.categoryId),
    role: metadata.roleId === null ? "None" : labelOf(store.roles, metadata.roleId),
    priority: metadata.priority === null ? "None" : String(metadata.priority),
    tags: list(store.tags, metadata.tagIds),
    pillars: list(store.pillars, metadata.pillarIds),
  };
}

/** The protection reason to send: the trimmed text while protected and not blank, else null. */
export function protectionReason(isProtected: boolean, reason: string): string | null {
  const trimmed = reason.trim();
  return isProtected && trimmed !== "" ? trimmed : null;
}
