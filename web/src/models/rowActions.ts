// What a row's menus offer and why an entry is disabled: each entry's state is its disabled
// reason (the first that holds) or its secondary text.

import type { MetadataDefinition, MetadataStore, ProjectMetadata } from "../api/types";
import { isPublishable, needsGit, type ProjectRow } from "./inventory";

export interface RowFlags {
  /** GitHub work is not possible now. */
  busy: boolean;
  localActionsReady: boolean;
  localMutationBusy: boolean;
  metadataReady: boolean;
  metadataReadOnly: boolean;
  metadataSaving: boolean;
}

export interface EntryState {
  disabled: boolean;
  /** The disabled reason, or what the entry does. */
  text: string;
}

const enabled = (text: string): EntryState => ({ disabled: false, text });
const refused = (text: string): EntryState => ({ disabled: true, text });

const labelOf = (definitions: readonly MetadataDefinition[], id: string | null) =>
  id === null ? null : (definitions.find((definition) => definition.id === id)?.label ?? null);
const labelsOf = (definitions: readonly MetadataDefinition[], ids: readonly string[]) =>
  ids.map((id) => labelOf(definitions, id)).filter((label): label is string => label !== null);

/** "Apps • Lead • Priority 2 • Tags: a, b • Pillars: c", each part only when present. */
export function organizationSummary(metadata: ProjectMetadata, store: MetadataStore): string {
  const tags = labelsOf(store.tags, metadata.tagIds);
  const pillars = labelsOf(store.pillars, metadata.pillarIds);
  return [
    labelOf(store.categories, metadata.categoryId),
    labelOf(store.roles, metadata.roleId),
    metadata.priority === null ? null : `Priority ${metadata.priority}`,
    tags.length > 0 ? `Tags: ${tags.join(", ")}` : null,
    pillars.length > 0 ? `Pillars: ${pillars.join(", ")}` : null,
  ]
    .filter((part): part is string => part !== null)
    .join(" • ");
}

export function organizeEntry(flags: RowFlags, metadata: ProjectMetadata, store: MetadataStore): EntryState {
  if (!flags.metadataReady) return refused("Project metadata is unavailable");
  if (flags.metadataReadOnly) return refused("Portfolio data is read-only until cloud metadata returns");
  if (flags.metadataSaving) return refused("Project metadata is currently being saved");
  return enabled(organizationSummary(metadata, store) || "Category, tags, role, priority, and pillars");
}

/** The GitHub issue form entry; an archived repository takes no issues. */
export function issueFormEntry(flags: RowFlags, row: ProjectRow): EntryState {
  if (row.repo?.isArchived) return refused("Unarchive this repository before creating issues");
  if (flags.busy) return refused("GitHub issue actions are currently unavailable");
  return enabled("Use templates, labels, assignees, and projects");
}

/** "Quick issue...": refused for the issue form's reasons, with its own description. */
export function quickIssueEntry(flags: RowFlags, row: ProjectRow): EntryState {
  const form = issueFormEntry(flags, row);
  return form.disabled ? form : enabled("Create a title and description inside Vantorel");
}

/** The actions panel's "Git setup" menu; absent for a row that can be neither initialised nor published. */
export interface GitSetupMenu {
  disabled: boolean;
  tooltip: string;
  initialize: EntryState | null;
  publish: EntryState | null;
}

export function gitSetupMenu(flags: RowFlags, row: ProjectRow): GitSetupMenu | null {
  const initialize = needsGit(row)
    ? { disabled: !flags.localActionsReady || flags.localMutationBusy, text: "Creates .git on branch main; does not commit or push" }
    : null;
  const publish = isPublishable(row)
    ? { disabled: !flags.localActionsReady || flags.busy || flags.localMutationBusy, text: "Runs the safety scan before creating and pushing" }
    : null;
  if (initialize === null && publish === null) return null;
  const disabled = (initialize?.disabled ?? true) && (publish?.disabled ?? true);
  const tooltip = !flags.localActionsReady
    ? "Wait for the workspace scan to finish"
    : disabled
      ? "Git project actions are currently unavailable"
      : "Initialize Git or publish this project to GitHub";
  return { disabled, tooltip, initialize, publish };
}

const GITHUB_BUSY = "Another GitHub project action is in progress";

export function visibilityEntry(flags: RowFlags, row: ProjectRow): EntryState & { label: string } {
  const isPrivate = row.repo?.isPrivate === true;
  const label = isPrivate ? "Make public" : "Make private";
  return { label, ...(flags.busy ? refused(GITHUB_BUSY) : enabled(`Repository is currently ${isPrivate ? "private" : "public"}`)) };
}

export function archiveEntry(flags: RowFlags, row: ProjectRow): EntryState & { label: string } {
  const label = row.repo?.isArchived ? "Unarchive" : "Archive";
  return { label, ...(flags.busy ? refused(GITHUB_BUSY) : enabled("")) };
}

/** Quick Launch's "Inspect local changes", offered for local Git projects; its tooltip never changes. */
export function inspectChangesEntry(flags: RowFlags): EntryState {
  return { disabled: !flags.localActionsReady || flags.localMutationBusy, text: "Show exact staged, unstaged, renamed, untracked, and conflicted files" };
}

export function pinEntry(preferencesEnabled: boolean, pinned: boolean): EntryState & { label: string } {
  const label = pinned ? "Unpin project" : "Pin project";
  if (!preferencesEnabled) return { label, ...refused("A GitHub account is required for account-scoped pins") };
  return { label, ...enabled(pinned ? "Return this project to the selected sort order" : "Keep this project above the selected sort order") };
}

export function favoriteEntry(preferencesEnabled: boolean, favorite: boolean): EntryState & { label: string } {
  const label = favorite ? "Remove from favorites" : "Add to favorites";
  if (!preferencesEnabled) return { label, ...refused("A GitHub account is required for account-scoped favorites") };
  return { label, ...enabled(favorite ? "Remove this project from favorites" : "Mark this project as a favorite") };
}
