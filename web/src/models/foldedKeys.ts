// Pages before exact local keys stored a folder's metadata and marks with the folder in lower case
// (`local:work:app` for the folder App). Such a key has the text of the folder app's own key, so
// which folder it belongs to cannot be read from it; judged by the folders a scan holds at the
// time, a folder that is away gives its record to its case sibling. So the keys of each root are
// moved once, at the first load that holds both the store and a scan of that root, by the rule
// that the scan then shows: a folder owns the lower-case keys when no case sibling could have
// written them, or when its own name is the lower-case one. The root is then settled, on this
// machine beside the root itself for its records (the core keeps it) and in the preferences for
// the marks, and from then on a lower-case key is only ever the lower-case folder's own.

import type { LocalProjectEntry, MetadataStore, WorkspaceScanResult } from "../api/types";
import type { RowPreference, RowPreferences } from "./catalog";
import { caseSiblings } from "./inventory";

/** What was moved for a root: the metadata store's keys, or the favourite and pinned marks. */
export type MovedKind = "metadata" | "marks";

/**
 * The mark of a moved root in the row preferences: its name holds no "/", so it is no row's key,
 * and its value is an empty preference, which every page keeps when it rewrites them. The marks
 * live there since they move with the preferences; an earlier page marked its metadata moves
 * there too, which this page reads but no longer writes (see `storeMarkKey`).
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

/**
 * An earlier build marked a root whose metadata keys were moved in the store itself, as a key of
 * `projects` with an empty record (no row's key begins "local-"). Such a mark still settles its
 * root; none is written any more, since a mark took one of the store's record places and a start
 * that only judged wrote what every machine shares.
 */
export function storeMarkKey(rootId: string): string {
  return `local-keys-moved:${rootId}`;
}

export function isStoreMoved(store: MetadataStore, rootId: string): boolean {
  return Object.hasOwn(store.projects, storeMarkKey(rootId));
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

/** The folders of `rootIds` that own the lower-case keys of their name. */
function owners(entries: readonly LocalProjectEntry[], rootIds: readonly string[]): LocalProjectEntry[] {
  const roots = new Set(rootIds);
  const siblings = caseSiblings(entries);
  return entries.filter(
    (entry) => roots.has(entry.rootId) && (!siblings.has(entry) || entry.folder === entry.folder.toLowerCase()),
  );
}

/** A folder's own key, the older key of its root with the folder in lower case, and the key without root. */
interface OwnedKeys {
  own: string;
  folded: string;
  rootless: string;
}

/**
 * Gives each folder that has no record of its own the record of its folded key, or else of the
 * key without root. A folded key names one folder and moves to it. A key without root is given
 * to every folder of the moved roots that owns it and is then removed, so that no folder made
 * later, in this root or another, reads what its owner has since changed or removed. A folder
 * with a record of its own takes nothing: the older keys may be another folder's.
 */
function moveKeys<T>(records: Record<string, T>, folders: readonly OwnedKeys[]): KeyMove[] {
  const moves: KeyMove[] = [];
  const given = new Map<string, string[]>();
  for (const { own, folded, rootless } of folders) {
    if (Object.hasOwn(records, own)) continue;
    if (folded !== own && Object.hasOwn(records, folded)) {
      records[own] = structuredClone(records[folded]);
      delete records[folded];
      moves.push({ from: folded, to: own, keepFrom: false });
    } else if (Object.hasOwn(records, rootless)) {
      given.set(rootless, [...(given.get(rootless) ?? []), own]);
    }
  }
  for (const [from, targets] of given) {
    targets.forEach((to, index) => {
      records[to] = structuredClone(records[from]);
      moves.push({ from, to, keepFrom: index < targets.length - 1 });
    });
    delete records[from];
  }
  return moves;
}

/** Moves the metadata of the folders of `rootIds` from the lower-case keys they own to their own keys. */
export function moveFoldedMetadataKeys(
  store: MetadataStore,
  entries: readonly LocalProjectEntry[],
  rootIds: readonly string[],
): { store: MetadataStore; moves: KeyMove[] } {
  const projects = { ...store.projects };
  const moves = moveKeys(
    projects,
    owners(entries, rootIds).map(({ rootId, folder }) => ({
      own: `local:${rootId}:${folder}`,
      folded: `local:${rootId}:${folder.toLowerCase()}`,
      rootless: `local:${folder.toLowerCase()}`,
    })),
  );
  return { store: moves.length === 0 ? store : { ...store, projects }, moves };
}

/**
 * Applies moves made earlier to a store an editor copied before them; a store that has them
 * stays. A key the editor has written meanwhile keeps its record, and then the key it would have
 * taken stays too, since the editor never saw that record.
 */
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
 * row's own id is left alone: it comes first and was never folded). Earlier pages lowered the
 * whole key, the root id too.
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
  const folders: OwnedKeys[] = [];
  for (const { rootId, folder } of owners(entries, rootIds)) {
    for (const login of logins) {
      const own = `${login}/local:${rootId}:${folder}`;
      folders.push({ own, folded: own.toLowerCase(), rootless: `${login}/local:${folder}`.toLowerCase() });
    }
  }
  return moveKeys(moved, folders).length === 0 ? preferences : moved;
}
