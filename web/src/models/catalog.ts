// The page's copy of the project catalog, its lookups, and the favourite and pinned marks that
// the page keeps in browser storage.

import type {
  AgentSessionRecord,
  LocalProjectRequest,
  ProjectCatalog,
  ProjectLinkRecord,
  ProjectProtection,
} from "../api/types";
import { localKey, type OwnerLink, type ProjectRow } from "./inventory";

export const ROW_PREFERENCES_KEY = "vantorel.preferences.v1";
export const LINK_NEEDS_ACCOUNT = "A GitHub account is required to manage project links";

export function emptyCatalog(): ProjectCatalog {
  return {
    schemaVersion: 4,
    links: [],
    protections: [],
    activity: [],
    discoveries: [],
    discoveryTrackingStartedAt: null,
    agentSessions: [],
    projectConfigOverrides: [],
  };
}

const sameOwner = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function linksOfOwner(catalog: ProjectCatalog, login: string): OwnerLink[] {
  return catalog.links
    .filter((link) => sameOwner(link.owner, login))
    .map((link) => ({ rootId: link.local.rootId, folder: link.local.folder, repository: link.repository }));
}

export function linkFor(catalog: ProjectCatalog, login: string, local: LocalProjectRequest): ProjectLinkRecord | null {
  const key = localKey(local);
  return catalog.links.find((link) => sameOwner(link.owner, login) && localKey(link.local) === key) ?? null;
}

export function protectionFor(catalog: ProjectCatalog, login: string, row: ProjectRow): ProjectProtection | null {
  const key = row.local ? localKey(row.local) : null;
  const repository = row.repo ? row.repo.name.toLowerCase() : null;
  return (
    catalog.protections.find(
      (protection) =>
        (key !== null && protection.local !== null && localKey(protection.local) === key) ||
        (repository !== null &&
          protection.github !== null &&
          sameOwner(protection.github.owner, login) &&
          protection.github.name.toLowerCase() === repository),
    ) ?? null
  );
}

export function configFileEnabled(catalog: ProjectCatalog, local: LocalProjectRequest | null | undefined): boolean {
  if (!local) return false;
  const key = localKey(local);
  return !(catalog.projectConfigOverrides ?? []).some((entry) => !entry.enabled && localKey(entry.local) === key);
}

export function sessionsFor(catalog: ProjectCatalog, local: LocalProjectRequest): AgentSessionRecord[] {
  return catalog.agentSessions.filter(
    (session) => session.local.rootId === local.rootId && session.local.folder === local.folder,
  );
}

/**
 * Orders catalog answers: a load applies only if nothing was taken after it, a change applies
 * at once, so a slow load started before a change never overwrites the change's answer.
 */
export class CatalogSequence {
  private latest = 0;

  beginLoad(): number {
    return ++this.latest;
  }

  /** Whether the load that took `ticket` may still apply its answer. */
  loadMayApply(ticket: number): boolean {
    return ticket === this.latest;
  }

  /** Takes a number for a change's answer, which always applies. */
  change(): number {
    return ++this.latest;
  }
}

export interface RowPreference {
  favorite: boolean;
  pinned: boolean;
}

export type RowPreferences = Record<string, RowPreference>;

export interface PreferenceStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function readRowPreferences(storage: PreferenceStorage): RowPreferences {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage.getItem(ROW_PREFERENCES_KEY) ?? "{}");
  } catch {
    return {};
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
  const preferences: RowPreferences = {};
  for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof value !== "object" || value === null) continue;
    const record = value as Record<string, unknown>;
    preferences[key] = { favorite: record.favorite === true, pinned: record.pinned === true };
  }
  return preferences;
}

/**
 * The row's own key first; then the older forms, which earlier pages wrote wholly in lower case.
 * Those that named a folder whose name is not in lower case were moved to the folder's own key
 * once (`moveFoldedPreferenceKeys`), so a lower-case key is now only the lower-case folder's.
 */
export function preferenceKeysOf(login: string, row: ProjectRow): string[] {
  const prefix = `${login.toLowerCase()}/`;
  const keys = [prefix + row.id];
  if (row.local) {
    const { rootId, folder } = row.local;
    keys.push(`${prefix}local:${rootId}:${folder}`);
    if (folder === folder.toLowerCase()) keys.push(`${prefix}local:${folder}`);
  }
  if (row.repo) keys.push((prefix + row.name).toLowerCase());
  return [...new Set(keys)];
}

export function preferenceFor(preferences: RowPreferences, login: string, row: ProjectRow): RowPreference | null {
  for (const key of preferenceKeysOf(login, row)) {
    if (Object.hasOwn(preferences, key)) return preferences[key];
  }
  return null;
}

export function markedRowIds(
  preferences: RowPreferences,
  login: string,
  rows: readonly ProjectRow[],
): { favorites: Set<string>; pinned: Set<string> } {
  const favorites = new Set<string>();
  const pinned = new Set<string>();
  if (login === "") return { favorites, pinned };
  for (const row of rows) {
    const value = preferenceFor(preferences, login, row);
    if (value?.favorite) favorites.add(row.id);
    if (value?.pinned) pinned.add(row.id);
  }
  return { favorites, pinned };
}

/** Flips one mark of a row, moving it to the row's own key, and writes the whole record. */
export function togglePreference(
  storage: PreferenceStorage,
  preferences: RowPreferences,
  login: string,
  row: ProjectRow,
  mark: keyof RowPreference,
): RowPreferences {
  if (login === "") return preferences;
  const keys = preferenceKeysOf(login, row);
  const current = preferenceFor(preferences, login, row) ?? { favorite: false, pinned: false };
  const next: RowPreference = { ...current, [mark]: !current[mark] };
  const updated: RowPreferences = { ...preferences };
  for (const key of keys) delete updated[key];
  if (next.favorite || next.pinned) updated[keys[0]] = next;
  storage.setItem(ROW_PREFERENCES_KEY, JSON.stringify(updated));
  return updated;
}
