// Edits of the workspace settings that the folders dialog and onboarding share.
// Each returns new settings; the core still decides whether a root overlaps
// another or repeats one under a different spelling.

import type { WorkspaceRoot, WorkspaceSettings } from "../../api";

// The white space the core trims from a label (Unicode's White_Space property, as the core's).
const ONLY_WHITE_SPACE = /^\p{White_Space}*$/u;
const EDGE_WHITE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

// The most characters (Unicode scalar values) the core keeps in a label once trimmed.
const LABEL_SCALAR_LIMIT = 80;

/**
 * The last piece of a path split at either separator; "Workspace" when the path has none, or
 * when the last piece is white space only, which the core would trim to an empty label. A piece
 * the core would find too long once trimmed is cut to the limit, so a long folder name can still
 * be chosen where there is no label field to shorten it.
 */
export function workspaceLabelFromPath(path: string): string {
  const pieces = path.split(/[\\/]/).filter((piece) => piece.length > 0);
  const last = pieces.length > 0 ? pieces[pieces.length - 1] : "";
  if (ONLY_WHITE_SPACE.test(last)) return "Workspace";
  // Counted by code points, as the core counts: a cut never splits a surrogate pair.
  const scalars = Array.from(last.replace(EDGE_WHITE_SPACE, ""));
  if (scalars.length <= LABEL_SCALAR_LIMIT) return last;
  return scalars.slice(0, LABEL_SCALAR_LIMIT).join("").replace(EDGE_WHITE_SPACE, "");
}

/** Appends the root; it becomes the checkout destination only when there is none. */
export function addWorkspaceRoot(settings: WorkspaceSettings, root: WorkspaceRoot): WorkspaceSettings {
  return {
    ...settings,
    roots: [...settings.roots, root],
    defaultRootId: settings.defaultRootId ?? root.id,
  };
}

/** Drops the root; a removed destination passes to the first remaining root. */
export function removeWorkspaceRoot(settings: WorkspaceSettings, id: string): WorkspaceSettings {
  const roots = settings.roots.filter((root) => root.id !== id);
  const defaultRootId = settings.defaultRootId === id ? (roots[0]?.id ?? null) : settings.defaultRootId;
  return { ...settings, roots, defaultRootId };
}

/** A root for a folder the user chose, named after the folder. */
export function workspaceRootFromPath(path: string): WorkspaceRoot {
  return { id: crypto.randomUUID(), label: workspaceLabelFromPath(path), path };
}

export const WORKSPACE_ALREADY_MONITORED = "That workspace is already monitored.";

/** Exact text comparison: case and trailing separators are the core's to judge. */
export function isMonitoredPath(settings: WorkspaceSettings, path: string): boolean {
  return settings.roots.some((root) => root.path === path);
}

/** Why the controls that edit the settings wait. */
export const WORKSPACE_SETTINGS_NOT_LOADED = "Workspace settings are not loaded yet";
