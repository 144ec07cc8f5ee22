// Pages before exact local keys stored a folder's metadata and marks with the folder in lower case
// (`local:work:app` for the folder App). Such a key has the text of the folder app's own key, so
// which folder it belongs to cannot be read from it; judged by the folders a scan holds at the
// time, a folder that is away gives its record to its case sibling. So the keys of each root are
// moved once, at the first load that holds both the store and a scan of that root, by the rule
// that the scan then shows: a folder owns the lower-case keys when no case sibling could have
// written them, or when its own name is the lower-case one. The root is then marked as moved, and
// from then on a lower-case key is only ever the lower-case folder's own.

import type { LocalProjectEntry, MetadataStore, WorkspaceScanResult } from "../api/types";
import type { RowPreference, RowPreferences } from "./catalog";
import { caseSiblings } from "./inventory";

/** What was moved for a root: the metadata store's keys, or the favourite and pinned marks. */
export type MovedKind = "metadata" | "marks";

/**
 * The mark of a moved root is a member of the row preferences: its name holds no "/", so it is no
 * row's key, and its value is an empty preference, which every page keeps when it rewrites them.
 */
export function movedMarkKey(kind: MovedKind, rootId: string): string {
  return `local-keys-moved:${kind}:${rootId}`;
}

export function isMoved(preferences: RowPreferences, kind: MovedKind, rootId: string): boolean {
  return Object.hasOwn(preferences, movedMarkKey(kind, rootId));
}

export function withMovedMarks(preferences: RowPreferences, kind: MovedKind, rootIds: readonly string[]): RowPreferences {
  const missing = rootIds.filter((rootId) => !isMoved(preferences, kind, rootId));
  if (missing.length === 0) return preferences;
  const marked: RowPreferences = { ...preferences };
  for (const rootId of missing) marked[movedMarkKey(kind, rootId)] = { favorite: false, pinned: false };
  return marked;
}

/** The roots a scan listed whole: those without a scan error. */
export function wholeScannedRoots(scan: WorkspaceScanResult): string[] {
  const failed = new Set(scan.rootErrors.map((error) => error.rootId));
  return scan.roots.map((root) => root.id).filter((rootId) => !failed.has(rootId));
}

/** One key's record copied to a folder's own key; `keepFrom` when other folders may read it too. */
export interface KeyMove {
  from: string;
  to: string;
  keepFrom: boolean;
}

interface Candidate {
  key: string;
  keepFrom: boolean;
}

/** The folders of `rootIds` that own the lower-case keys of their name. */
function owners(entries: readonly LocalProjectEntry[], rootIds: readonly string[]): LocalProjectEntry[] {
  const roots = new Set(rootIds);
  const siblings = caseSiblings(entries);
  return entries.filter(
    (entry) => roots.has(entry.rootId) && (!siblings.has(entry) || entry.folder === entry.folder.toLowerCase()),
  );
}

/**
 * Gives `own` the record of the first candidate that has one, unless it has its own already: then
 * the candidates stay as they are, since they may be the lower-case folder's.
 */
function moveOne<T>(records: Record<string, T>, own: string, candidates: readonly Candidate[], moves: KeyMove[]): void {
  if (Object.hasOwn(records, own)) return;
  const found = candidates.find((candidate) => candidate.key !== own && Object.hasOwn(records, candidate.key));
  if (!found) return;
  records[own] = structuredClone(records[found.key]);
  if (!found.keepFrom) delete records[found.key];
  moves.push({ from: found.key, to: own, keepFrom: found.keepFrom });
}

/**
 * Moves the metadata of the folders of `rootIds` from the lower-case keys they own to their own
 * keys. Only a folder whose name is not in lower case reads differently afterwards, so only such
 * folders move; the older key without root stays for the other folders that read it.
 */
export function moveFoldedMetadataKeys(
  store: MetadataStore,
  entries: readonly LocalProjectEntry[],
  rootIds: readonly string[],
): { store: MetadataStore; moves: KeyMove[] } {
  const projects = { ...store.projects };
  const moves: KeyMove[] = [];
  for (const entry of owners(entries, rootIds)) {
    const folded = entry.folder.toLowerCase();
    if (folded === entry.folder) continue;
    moveOne(
      projects,
      `local:${entry.rootId}:${entry.folder}`,
      [
        { key: `local:${entry.rootId}:${folded}`, keepFrom: false },
        { key: `local:${folded}`, keepFrom: true },
      ],
      moves,
    );
  }
  return { store: moves.length === 0 ? store : { ...store, projects }, moves };
}

/** Applies moves made earlier to a store an editor copied before them; a store that has them stays. */
export function replayKeyMoves(store: MetadataStore, moves: readonly KeyMove[]): MetadataStore {
  let projects: MetadataStore["projects"] | null = null;
  for (const move of moves) {
    const current = projects ?? store.projects;
    if (Object.hasOwn(current, move.to) || !Object.hasOwn(current, move.from)) continue;
    projects ??= { ...store.projects };
    projects[move.to] = structuredClone(projects[move.from]);
    if (!move.keepFrom) delete projects[move.from];
  }
  return projects === null ? store : { ...store, projects };
}

/**
 * Moves the favourite and pinned marks of the folders of `rootIds`, for every login the
 * preferences hold, from the lower-case keys they own to their own `local:` key (the key of the
 * row's own id is left alone: it comes first and was never folded).
 */
export function moveFoldedPreferenceKeys(
  preferences: RowPreferences,
  entries: readonly LocalProjectEntry[],
  rootIds: readonly string[],
): RowPreferences {
  const logins = new Set<string>();
  for (const key of Object.keys(preferences)) {
    const slash = key.indexOf("/");
    if (slash > 0) logins.add(key.slice(0, slash));
  }
  const moved: Record<string, RowPreference> = { ...preferences };
  const moves: KeyMove[] = [];
  for (const entry of owners(entries, rootIds)) {
    const lowerFolder = entry.folder === entry.folder.toLowerCase();
    for (const login of logins) {
      const own = `${login}/local:${entry.rootId}:${entry.folder}`;
      const candidates: Candidate[] = [{ key: own.toLowerCase(), keepFrom: false }];
      if (!lowerFolder) candidates.push({ key: `${login}/local:${entry.folder}`.toLowerCase(), keepFrom: true });
      moveOne(moved, own, candidates, moves);
    }
  }
  return moves.length === 0 ? preferences : moved;
}
