// The two typed confirmations of destructive work: moving local folders to the Trash and
// deleting repositories from GitHub. The typed text must equal the phrase exactly.

import type { ProjectRow } from "./inventory";

export interface TrashTarget {
  projectId: string;
  rootId: string;
  rootLabel: string;
  folder: string;
}

export function trashTargetOf(row: ProjectRow): TrashTarget | null {
  return row.local ? { projectId: row.id, rootId: row.local.rootId, rootLabel: row.local.rootLabel, folder: row.local.folder } : null;
}

export const trashTargetName = (target: Pick<TrashTarget, "rootLabel" | "folder">) => `${target.rootLabel}/${target.folder}`;

/** Identifies a set of targets, so a confirmation resets when the set changes and not when rows are rebuilt. */
export const trashTargetsKey = (targets: readonly TrashTarget[]) => JSON.stringify(targets.map((target) => [target.rootId, target.folder]));
export const deletionTargetsKey = (names: readonly string[]) => JSON.stringify(names.map((name) => name.toLowerCase()));

export function trashConfirmation(targets: readonly TrashTarget[]) {
  const one = targets.length === 1;
  return {
    title: one ? `Move ${targets[0].folder} to Trash?` : `Move ${targets.length} local projects to Trash?`,
    warning: `This moves the selected local ${one ? "folder" : "folders"} to the operating system Trash or Recycle Bin. GitHub repositories are not affected.`,
    phrase: one ? targets[0].folder : `trash ${targets.length}`,
  };
}

export function deletionConfirmation(names: readonly string[]) {
  const one = names.length === 1;
  return {
    title: one ? `Delete ${names[0]} from GitHub?` : `Delete ${names.length} repositories from GitHub?`,
    notice:
      `This permanently deletes the ${one ? "repository" : "repositories"} on GitHub — issues, wiki, releases, stars, everything. ` +
      "Local files and Git history are not deleted. For a matching local Git project, Vantorel removes only remote entries dedicated to the " +
      "deleted GitHub repository. Other remotes, including a canonical Forgejo origin, remain unchanged. The project becomes local · no remote " +
      "only if no remote remains. There is no undo for the GitHub deletion.",
    phrase: one ? names[0] : `delete ${names.length}`,
  };
}

/** The names a failed deletion stays on: those the error names, else the requested ones. */
export function remainingDeletionTargets(requested: readonly string[], named: readonly string[]): string[] {
  return named.length > 0 ? [...named] : [...requested];
}
