// What a row's menus offer and why an entry is disabled: each entry's state is its disabled
// reason (the first that holds) or its secondary text.

import type { AgentToolsView, LocalProjectRequest, MetadataDefinition, MetadataStore, ProjectMetadata, ProjectProtection } from "../api/types";
import { isAgentLaunchFor } from "./agents";
import { appIconAgentReason } from "./appIcons";
import { isCommandKeyOfProject } from "./effectiveConfig";
import { hasDuplicateIds, isPublishable, needsGit, sameLocal, type ProjectRow } from "./inventory";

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

// Local tools, checkout and the two destructive entries

/** What is being launched or run right now, shared by every row's menus. */
export interface LaunchMarks {
  /** The project catalog has not loaded, or a project-settings save runs. */
  catalogBusy: boolean;
  /** A default root receives checkouts. */
  checkoutConfigured: boolean;
  /** The repository being checked out, or null. */
  checkoutName: string | null;
  /** Null while editors are being detected. */
  vscodeAvailable: boolean | null;
  vscodeLaunchProject: LocalProjectRequest | null;
  /** Null while the developer tool settings load. */
  agentTools: AgentToolsView | null;
  agentLaunchKey: string | null;
  todoLaunchProject: LocalProjectRequest | null;
  appIconActiveProjectIds: ReadonlySet<string>;
  /** Root id, NUL, folder, NUL, command index of the running project command. */
  projectCommandRunKey: string | null;
}

export interface PendingEntryState extends EntryState {
  /** The entry's own work runs now. */
  pending: boolean;
}

const localOf = (row: ProjectRow): LocalProjectRequest | null => (row.local ? { rootId: row.local.rootId, folder: row.local.folder } : null);

/** "Protected: reason", or the plain form for a protection without one. */
export function protectionText(protection: Pick<ProjectProtection, "reason">): string {
  const reason = (protection.reason ?? "").trim();
  return reason === "" ? "Protected from destructive actions" : `Protected: ${reason}`;
}

const CATALOG_LOADING = "Protection status is unavailable while the project catalog loads";

export function trashEntry(flags: RowFlags, marks: LaunchMarks, row: ProjectRow, protection: ProjectProtection | null): EntryState {
  if (marks.catalogBusy) return refused(CATALOG_LOADING);
  if (protection) return refused(protectionText(protection));
  if (!flags.localActionsReady) return refused("Local project actions are unavailable until the workspace scan completes");
  if (flags.localMutationBusy) return refused("Another local project action is in progress");
  return enabled(row.local ? `${row.local.rootLabel}/${row.local.folder}` : "");
}

export function deleteEntry(flags: RowFlags, marks: LaunchMarks, protection: ProjectProtection | null): EntryState {
  if (marks.catalogBusy) return refused(CATALOG_LOADING);
  if (protection) return refused(protectionText(protection));
  if (flags.busy) return refused(GITHUB_BUSY);
  return enabled("Permanently delete the repository and remove matching local remotes");
}

export function openFolderEntry(flags: RowFlags, row: ProjectRow): EntryState {
  const text = row.local ? `Open ${row.local.rootLabel}/${row.local.folder}` : "";
  return { disabled: !flags.localActionsReady, text };
}

export function vscodeEntry(flags: RowFlags, marks: LaunchMarks, row: ProjectRow): PendingEntryState {
  const launching = marks.vscodeLaunchProject;
  const pending = sameLocal(launching, localOf(row));
  const disabled = marks.vscodeAvailable !== true || !flags.localActionsReady || launching !== null;
  let text: string;
  if (marks.vscodeAvailable === null) text = "Checking for Visual Studio Code";
  else if (!marks.vscodeAvailable) text = "Visual Studio Code is not installed";
  else if (!flags.localActionsReady) text = "Wait for the workspace scan to finish";
  else if (launching !== null && !pending) text = "Another Visual Studio Code launch is in progress";
  else text = `Open ${row.local?.folder ?? row.name} in Visual Studio Code`;
  return { disabled, text, pending };
}

export function checkoutEntry(flags: RowFlags, marks: LaunchMarks, row: ProjectRow): PendingEntryState {
  const name = row.repo?.name ?? row.name;
  const pending = marks.checkoutName !== null && marks.checkoutName.toLowerCase() === name.toLowerCase();
  const disabled = flags.busy || marks.checkoutName !== null || !flags.localActionsReady || !marks.checkoutConfigured || row.checkoutBlocked;
  let text: string;
  if (!marks.checkoutConfigured) text = "Configure a workspace folder before checking out repositories";
  else if (row.checkoutBlocked) text = `Cannot check out ${name}: a different local project already uses that folder name`;
  else text = `Check out ${name} locally`;
  return { disabled, text, pending };
}

/** "Create App Icon" in Quick Launch: the row's eligibility first, then the agents. */
export function createAppIconEntry(eligibilityReason: string | null, marks: LaunchMarks, running: boolean): PendingEntryState {
  const reason = eligibilityReason ?? appIconAgentReason(marks.agentTools);
  return reason === null
    ? { disabled: false, text: "Create and install a managed project-owned app icon set", pending: running }
    : { disabled: true, text: reason, pending: running };
}

/** A Quick Launch action of this row runs: its button keeps showing progress. */
export function quickLaunchPending(marks: LaunchMarks, row: ProjectRow): boolean {
  const local = localOf(row);
  return (
    (row.repo !== null && marks.checkoutName !== null && marks.checkoutName.toLowerCase() === row.repo.name.toLowerCase()) ||
    sameLocal(marks.vscodeLaunchProject, local) ||
    (local !== null && marks.agentLaunchKey !== null && isAgentLaunchFor(marks.agentLaunchKey, local)) ||
    sameLocal(marks.todoLaunchProject, local) ||
    marks.appIconActiveProjectIds.has(row.id) ||
    (local !== null && marks.projectCommandRunKey !== null && isCommandKeyOfProject(marks.projectCommandRunKey, local))
  );
}

const selectedCount = (count: number, noun: string) => `${count} selected ${noun}${count === 1 ? " is" : "s are"} protected`;

/** The bulk bar's "Move to Trash…", over the selected rows that have a local folder. */
export function bulkTrashState(flags: RowFlags, marks: LaunchMarks, selected: readonly ProjectRow[], protectedCount: number): EntryState {
  if (marks.catalogBusy) return refused(CATALOG_LOADING);
  if (hasDuplicateIds(selected)) return refused("Case-distinct folders currently share one selection identity and cannot be moved to Trash together safely");
  if (protectedCount > 0) return refused(selectedCount(protectedCount, "local project"));
  if (flags.localMutationBusy || !flags.localActionsReady) return refused("Move selected local projects to the operating system Trash");
  return enabled("Move selected local projects to the operating system Trash");
}

/** The bulk bar's "Delete from GitHub…", over the selected rows that have a repository. */
export function bulkDeleteState(flags: RowFlags, marks: LaunchMarks, protectedCount: number): EntryState {
  if (marks.catalogBusy) return refused(CATALOG_LOADING);
  if (protectedCount > 0) return refused(selectedCount(protectedCount, "GitHub project"));
  return { disabled: flags.busy, text: "Permanently delete selected repositories from GitHub" };
}
