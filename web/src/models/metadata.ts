// The page's side of portfolio metadata: the alias keys under which a row's record is read and
// written, the vocabularies' definitions, normalisation before saving, search text, and the
// load and save sequences.

import type {
  DefinitionCollection,
  MetadataDefinition,
  MetadataStorageStatus,
  MetadataStore,
  ProjectMetadata,
  ProjectResource,
} from "../api/types";
import { loadProjectMetadata, projectMetadataStorageStatus, saveProjectMetadata } from "../api/commands";
import { errorMessageOf, githubRemoteOf, type ProjectRow } from "./inventory";

export const DEFINITION_COLLECTIONS: readonly DefinitionCollection[] = ["categories", "tags", "roles", "pillars"];

export const DEFINITION_PALETTE: readonly string[] = [
  "#3987e5",
  "#199e70",
  "#e66767",
  "#9085e9",
  "#d95926",
  "#db61a2",
  "#c98500",
  "#2fb8ac",
];

/** The colour a definition is drawn with: its own only when it is "#" and six hexadecimal digits. */
export const NEUTRAL_DEFINITION_COLOR = "#9e9e9e";
const SIX_DIGIT_COLOR = /^#[0-9a-fA-F]{6}$/;

export function definitionColor(definition: Pick<MetadataDefinition, "color"> | null | undefined): string {
  // Definitions may come from a synced folder another machine wrote; a colour is only ever
  // applied as a style property value, and only in this one form.
  return definition && SIX_DIGIT_COLOR.test(definition.color) ? definition.color : NEUTRAL_DEFINITION_COLOR;
}

export function emptyMetadataStore(): MetadataStore {
  return { schemaVersion: 2, categories: [], tags: [], roles: [], pillars: [], projects: {} };
}

export function defaultProjectMetadata(): ProjectMetadata {
  return { categoryId: null, tagIds: [], roleId: null, priority: null, pillarIds: [], notes: "", resources: [] };
}

export function nameSlug(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]/g, "");
}

export function primaryMetadataKey(login: string, row: ProjectRow): string {
  const account = login.toLowerCase();
  if (row.repo) return `github:${account}/${row.repo.name.toLowerCase()}`;
  if (row.local) return `local:${row.local.rootId}:${row.local.folder}`;
  return `local:${row.name.toLowerCase()}`;
}

interface AliasKey {
  key: string;
  /** The older key without root: read, and removed on the next write. */
  legacy: boolean;
}

function aliasKeys(login: string, row: ProjectRow): AliasKey[] {
  const account = login.toLowerCase();
  const collected: AliasKey[] = [];
  if (row.local) {
    // Keys that older pages wrote with the folder in lower case were moved to their folders' own
    // keys once (`moveFoldedMetadataKeys`), so a lower-case key is now only the lower-case
    // folder's, whichever folders the scan holds.
    const { rootId, folder } = row.local;
    collected.push({ key: `local:${rootId}:${folder}`, legacy: false });
    if (folder === folder.toLowerCase()) collected.push({ key: `local:${folder}`, legacy: true });
  }
  if (row.repo) collected.push({ key: `github:${account}/${row.repo.name.toLowerCase()}`, legacy: false });
  if (typeof row.linkOverride === "string" && account !== "") {
    collected.push({ key: `github:${account}/${row.linkOverride.toLowerCase()}`, legacy: false });
  }
  const remote = row.local ? githubRemoteOf(row.local) : null;
  if (remote) {
    const remoteName = remote.name.toLowerCase();
    const remoteIsAccounts = remote.owner === account;
    const repositoryAgrees = !row.repo || (remoteIsAccounts && remoteName === row.repo.name.toLowerCase());
    const linkAgrees =
      row.linkOverride === undefined ||
      (typeof row.linkOverride === "string" && remoteIsAccounts && row.linkOverride.toLowerCase() === remoteName);
    if (repositoryAgrees && linkAgrees) collected.push({ key: `github:${remote.owner}/${remoteName}`, legacy: false });
  }
  if (collected.length === 0) collected.push({ key: primaryMetadataKey(login, row), legacy: false });
  collected.push({ key: `name:${nameSlug(row.name)}`, legacy: false });
  if (row.local) collected.push({ key: `name:${nameSlug(row.local.folder)}`, legacy: false });
  const seen = new Set<string>();
  return collected.filter((alias) => (seen.has(alias.key) ? false : (seen.add(alias.key), true)));
}

export function metadataKeysOf(login: string, row: ProjectRow): string[] {
  return aliasKeys(login, row).map((alias) => alias.key);
}

export function metadataFor(store: MetadataStore | null | undefined, login: string, row: ProjectRow): ProjectMetadata {
  if (store) {
    for (const key of metadataKeysOf(login, row)) {
      const record = store.projects[key];
      if (record) return record;
    }
  }
  return defaultProjectMetadata();
}

function writeRecord(projects: Record<string, ProjectMetadata>, login: string, row: ProjectRow, metadata: ProjectMetadata) {
  const record = normalizeProjectMetadata(metadata);
  projects[primaryMetadataKey(login, row)] = structuredClone(record);
  for (const alias of aliasKeys(login, row)) {
    if (alias.legacy) delete projects[alias.key];
    else if (!alias.key.startsWith("name:")) projects[alias.key] = structuredClone(record);
  }
}

export function withProjectMetadata(
  store: MetadataStore,
  login: string,
  row: ProjectRow,
  metadata: ProjectMetadata,
): MetadataStore {
  const projects = { ...store.projects };
  writeRecord(projects, login, row, metadata);
  return { ...store, projects };
}

/** Writes into a working copy in place; every key gets its own copy of the record. */
export function writeProjectMetadataInPlace(
  working: MetadataStore,
  login: string,
  row: ProjectRow,
  metadata: ProjectMetadata,
): void {
  writeRecord(working.projects, login, row, metadata);
}

export function orderedDefinitions(definitions: readonly MetadataDefinition[]): MetadataDefinition[] {
  return [...definitions].sort((a, b) => a.order - b.order || a.label.localeCompare(b.label));
}

export function newDefinition(
  collection: DefinitionCollection,
  label: string,
  existing: readonly MetadataDefinition[],
): MetadataDefinition {
  return {
    id: `${collection.slice(0, -1)}-${crypto.randomUUID()}`,
    label: label.trim(),
    color: DEFINITION_PALETTE[existing.length % DEFINITION_PALETTE.length],
    description: "",
    order: existing.length,
  };
}

export type DefinitionValue = string | MetadataDefinition | null | undefined;

const sameLabel = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

export function resolveDefinition(working: MetadataStore, collection: DefinitionCollection, value: DefinitionValue): string | null {
  if (value == null) return null;
  if (typeof value !== "string") return value.id;
  const label = value.trim();
  if (label === "") return null;
  const found = working[collection].find((definition) => sameLabel(definition.label, label));
  if (found) return found.id;
  const created = newDefinition(collection, label, working[collection]);
  working[collection].push(created);
  return created.id;
}

export function resolveDefinitions(
  working: MetadataStore,
  collection: DefinitionCollection,
  values: readonly DefinitionValue[],
): string[] {
  const ids: string[] = [];
  for (const value of values) {
    const id = resolveDefinition(working, collection, value);
    if (id !== null && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

export function findDefinitions(
  store: MetadataStore,
  collection: DefinitionCollection,
  values: readonly DefinitionValue[],
): { ids: string[]; missing: string[] } {
  const ids: string[] = [];
  const missing: string[] = [];
  const addOnce = (list: string[], item: string) => {
    if (!list.includes(item)) list.push(item);
  };
  for (const value of values) {
    if (value == null) continue;
    if (typeof value === "string") {
      const label = value.trim();
      const found = store[collection].find((definition) => sameLabel(definition.label, label));
      if (found) addOnce(ids, found.id);
      else if (label !== "") addOnce(missing, label);
    } else {
      const found = store[collection].find((definition) => definition.id === value.id);
      if (found) addOnce(ids, found.id);
      else if (value.label.trim() !== "") addOnce(missing, value.label.trim());
    }
  }
  return { ids, missing };
}

function withoutRepeats<T>(items: readonly T[]): T[] {
  return [...new Set(items)];
}

function trimmedOrNull(text: string | null | undefined): string | null {
  const trimmed = (text ?? "").trim();
  return trimmed === "" ? null : trimmed;
}

export function normalizeProjectMetadata(metadata: ProjectMetadata): ProjectMetadata {
  return {
    ...metadata,
    tagIds: withoutRepeats(metadata.tagIds),
    pillarIds: withoutRepeats(metadata.pillarIds),
    notes: metadata.notes.trim(),
    resources: metadata.resources.map(
      (resource): ProjectResource => ({
        ...resource,
        label: resource.label.trim(),
        url: resource.url.trim(),
        provider: resource.provider.trim(),
        notes: resource.notes.trim(),
        sourceKey: trimmedOrNull(resource.sourceKey),
        evidence: trimmedOrNull(resource.evidence),
      }),
    ),
  };
}

export function normalizeMetadataStore(store: MetadataStore): MetadataStore {
  const normalizeList = (definitions: readonly MetadataDefinition[]) =>
    definitions.map((definition, position) => ({
      ...definition,
      label: definition.label.trim(),
      description: definition.description.trim(),
      color: definition.color.toLowerCase(),
      order: position,
    }));
  const projects: Record<string, ProjectMetadata> = {};
  for (const [key, record] of Object.entries(store.projects)) projects[key] = normalizeProjectMetadata(record);
  return {
    ...store,
    categories: normalizeList(store.categories),
    tags: normalizeList(store.tags),
    roles: normalizeList(store.roles),
    pillars: normalizeList(store.pillars),
    projects,
  };
}

export function metadataSearchText(store: MetadataStore): (metadata: ProjectMetadata) => string {
  const labels = (collection: DefinitionCollection) =>
    new Map(store[collection].map((definition) => [definition.id, definition.label]));
  const categories = labels("categories");
  const roles = labels("roles");
  const tags = labels("tags");
  const pillars = labels("pillars");
  const label = (map: Map<string, string>, id: string | null) => (id === null ? "" : (map.get(id) ?? ""));
  return (metadata) => {
    const parts = [
      label(categories, metadata.categoryId),
      label(roles, metadata.roleId),
      ...metadata.tagIds.map((id) => label(tags, id)),
      ...metadata.pillarIds.map((id) => label(pillars, id)),
    ];
    if (metadata.priority !== null) parts.push(`priority ${metadata.priority}`);
    parts.push(metadata.notes);
    for (const resource of metadata.resources) {
      parts.push(resource.label, resource.provider, resource.kind, resource.environment ?? "", resource.url, resource.notes);
    }
    return parts.join(" ").toLowerCase();
  };
}

export function isMetadataReady(store: MetadataStore | null | undefined): boolean {
  return store != null;
}

export function isMetadataReadOnly(store: MetadataStore | null | undefined, status: MetadataStorageStatus | null | undefined): boolean {
  return store != null && (status == null || status.readOnly);
}

export interface MetadataCalls {
  load(): Promise<MetadataStore>;
  save(store: MetadataStore): Promise<MetadataStore>;
  status(): Promise<MetadataStorageStatus>;
}

export const metadataCommands: MetadataCalls = {
  load: loadProjectMetadata,
  save: saveProjectMetadata,
  status: projectMetadataStorageStatus,
};

export interface MetadataLoadOutcome {
  store: MetadataStore;
  /** Null when the status could not be read; metadata then counts as read-only. */
  status: MetadataStorageStatus | null;
  statusError: string | null;
}

/**
 * Loads the store and then its storage status; a failed load joins both texts when both fail.
 * A loaded store is kept even when its status cannot be read, so the page still shows the
 * metadata (read-only, since the status is missing) instead of losing it.
 */
export async function loadMetadata(calls: MetadataCalls): Promise<MetadataLoadOutcome> {
  let store: MetadataStore;
  try {
    store = await calls.load();
  } catch (loadError) {
    const loadText = errorMessageOf(loadError);
    try {
      await calls.status();
    } catch (statusError) {
      throw new Error(`${loadText} Storage status could not be loaded: ${errorMessageOf(statusError)}`);
    }
    throw new Error(loadText);
  }
  try {
    return { store, status: await calls.status(), statusError: null };
  } catch (statusError) {
    return { store, status: null, statusError: errorMessageOf(statusError) };
  }
}

/** A failed save: `message` is the save's own text (what an editor shows), `notice` the page's message. */
export class MetadataSaveError extends Error {
  constructor(
    message: string,
    readonly notice: string,
    readonly status: MetadataStorageStatus | null,
  ) {
    super(message);
    this.name = "MetadataSaveError";
  }
}

export interface MetadataSaveOutcome {
  store: MetadataStore;
  /** Null when the status could not be refreshed after the save. */
  status: MetadataStorageStatus | null;
  statusError: string | null;
}

export async function saveMetadata(calls: MetadataCalls, store: MetadataStore): Promise<MetadataSaveOutcome> {
  let saved: MetadataStore;
  try {
    saved = await calls.save(store);
  } catch (saveError) {
    const saveText = errorMessageOf(saveError);
    try {
      const status = await calls.status();
      throw new MetadataSaveError(saveText, saveText, status);
    } catch (statusError) {
      if (statusError instanceof MetadataSaveError) throw statusError;
      throw new MetadataSaveError(saveText, `${saveText} Storage status could not be refreshed: ${errorMessageOf(statusError)}`, null);
    }
  }
  try {
    return { store: saved, status: await calls.status(), statusError: null };
  } catch (statusError) {
    return { store: saved, status: null, statusError: errorMessageOf(statusError) };
  }
}
