// One metadata edit applied to many rows, and the organization editor's operations on the four
// vocabularies.

import type { DefinitionCollection, MetadataDefinition, MetadataStore, ProjectMetadata } from "../api/types";
import type { ProjectRow } from "./inventory";
import {
  definitionColor,
  findDefinitions,
  metadataFor,
  newDefinition,
  normalizeMetadataStore,
  resolveDefinition,
  resolveDefinitions,
  writeProjectMetadataInPlace,
  type DefinitionValue,
} from "./metadata";

export type SingleEdit<T> = { mode: "unchanged" } | { mode: "set"; value: T } | { mode: "clear" };
export type ListEdit =
  | { mode: "unchanged" }
  | { mode: "add" | "remove" | "replace"; values: string[] }
  | { mode: "clear" };

export interface BulkMetadataEdit {
  category: SingleEdit<string>;
  tags: ListEdit;
  role: SingleEdit<string>;
  priority: SingleEdit<number>;
  pillars: ListEdit;
  notes: SingleEdit<string>;
}

export const PRESERVED_DRAFT_WARNING =
  "This draft is preserved for copying. Close and reopen it after portfolio storage is refreshed to apply changes against the latest data.";

export function emptyBulkEdit(): BulkMetadataEdit {
  return {
    category: { mode: "unchanged" },
    tags: { mode: "unchanged" },
    role: { mode: "unchanged" },
    priority: { mode: "unchanged" },
    pillars: { mode: "unchanged" },
    notes: { mode: "unchanged" },
  };
}

export function isEmptyBulkEdit(edit: BulkMetadataEdit): boolean {
  return Object.values(edit).every((entry) => entry.mode === "unchanged");
}

function applySingle<T>(current: T | null, edit: SingleEdit<T>): T | null {
  if (edit.mode === "set") return edit.value;
  if (edit.mode === "clear") return null;
  return current;
}

function applyList(current: readonly string[], edit: ListEdit): string[] {
  switch (edit.mode) {
    case "unchanged":
      return [...current];
    case "add":
      return [...current, ...edit.values.filter((value, position) => !current.includes(value) && edit.values.indexOf(value) === position)];
    case "remove":
      return current.filter((value) => !edit.values.includes(value));
    case "replace":
      return [...new Set(edit.values)];
    case "clear":
      return [];
  }
}

export function applyBulkEdit(metadata: ProjectMetadata, edit: BulkMetadataEdit): ProjectMetadata {
  return {
    ...metadata,
    categoryId: applySingle(metadata.categoryId, edit.category),
    tagIds: applyList(metadata.tagIds, edit.tags),
    roleId: applySingle(metadata.roleId, edit.role),
    priority: applySingle(metadata.priority, edit.priority),
    pillarIds: applyList(metadata.pillarIds, edit.pillars),
    notes: edit.notes.mode === "clear" ? "" : (applySingle(metadata.notes, edit.notes) ?? ""),
    resources: structuredClone(metadata.resources),
  };
}

/** Reads every row's record before the first write, so no row starts from another row's result. */
export function applyBulkEditToRows(working: MetadataStore, login: string, rows: readonly ProjectRow[], edit: BulkMetadataEdit): void {
  const before = rows.map((row) => structuredClone(metadataFor(working, login, row)));
  rows.forEach((row, position) => writeProjectMetadataInPlace(working, login, row, applyBulkEdit(before[position], edit)));
}

/** What the bulk dialog's form holds: modes with typed or chosen values. */
export interface BulkEditForm {
  category: { mode: "unchanged" | "set" | "clear"; value: DefinitionValue };
  tags: { mode: ListEdit["mode"]; values: DefinitionValue[] };
  role: { mode: "unchanged" | "set" | "clear"; value: DefinitionValue };
  priority: { mode: "unchanged" | "set" | "clear"; value: number };
  pillars: { mode: ListEdit["mode"]; values: DefinitionValue[] };
  notes: { mode: "unchanged" | "set" | "clear"; value: string };
}

/** The form as every opening with a selection resets it. */
export function emptyBulkEditForm(): BulkEditForm {
  return {
    category: { mode: "unchanged", value: null },
    tags: { mode: "unchanged", values: [] },
    role: { mode: "unchanged", value: null },
    priority: { mode: "unchanged", value: 3 },
    pillars: { mode: "unchanged", values: [] },
    notes: { mode: "unchanged", value: "" },
  };
}

/** Apply stays disabled while every field is left alone. */
export function isBulkEditFormUnchanged(form: BulkEditForm): boolean {
  return Object.values(form).every((entry) => entry.mode === "unchanged");
}

function resolveListEdit(
  working: MetadataStore,
  collection: DefinitionCollection,
  entry: BulkEditForm["tags"],
  refusal: string,
): ListEdit | string {
  if (entry.mode === "unchanged" || entry.mode === "clear") return { mode: entry.mode };
  if (entry.mode === "remove") {
    const { ids, missing } = findDefinitions(working, collection, entry.values);
    return missing.length > 0 ? `${refusal}${missing.join(", ")}` : { mode: "remove", values: ids };
  }
  return { mode: entry.mode, values: resolveDefinitions(working, collection, entry.values) };
}

/**
 * Resolves the form against the working store (typed new labels become definitions there) and
 * gives the edit, or the first message that stops the apply.
 */
export function resolveBulkEditForm(working: MetadataStore, form: BulkEditForm): BulkMetadataEdit | string {
  const single = (entry: BulkEditForm["category"], collection: DefinitionCollection, missing: string) => {
    if (entry.mode !== "set") return { mode: entry.mode } as SingleEdit<string>;
    const id = resolveDefinition(working, collection, entry.value);
    return id === null ? missing : ({ mode: "set", value: id } as SingleEdit<string>);
  };
  const category = single(form.category, "categories", "Choose or create a category");
  const role = single(form.role, "roles", "Choose or create a role");
  const tags = resolveListEdit(working, "tags", form.tags, "Remove mode only accepts existing tags: ");
  const pillars = resolveListEdit(working, "pillars", form.pillars, "Remove mode only accepts existing pillars: ");
  for (const problem of [category, role, tags, pillars]) if (typeof problem === "string") return problem;
  return {
    category: category as SingleEdit<string>,
    tags: tags as ListEdit,
    role: role as SingleEdit<string>,
    priority: form.priority.mode === "set" ? { mode: "set", value: form.priority.value } : { mode: form.priority.mode },
    pillars: pillars as ListEdit,
    notes: form.notes.mode === "set" ? { mode: "set", value: form.notes.value } : { mode: form.notes.mode },
  };
}

/**
 * Apply without the save: a deep copy of the store becomes the working store, the form is
 * resolved in it, every row edited and the result normalised. A refusal leaves the store as it
 * was and gives the message instead.
 */
export function applyBulkEditForm(
  store: MetadataStore,
  login: string,
  rows: readonly ProjectRow[],
  form: BulkEditForm,
): MetadataStore | string {
  const working = structuredClone(store);
  const edit = resolveBulkEditForm(working, form);
  if (typeof edit === "string") return edit;
  applyBulkEditToRows(working, login, rows, edit);
  return normalizeMetadataStore(working);
}

export function removeDefinition(store: MetadataStore, collection: DefinitionCollection, id: string): MetadataStore {
  const projects: Record<string, ProjectMetadata> = {};
  for (const [key, record] of Object.entries(store.projects)) {
    projects[key] = {
      ...record,
      categoryId: collection === "categories" && record.categoryId === id ? null : record.categoryId,
      roleId: collection === "roles" && record.roleId === id ? null : record.roleId,
      tagIds: collection === "tags" ? record.tagIds.filter((tag) => tag !== id) : record.tagIds,
      pillarIds: collection === "pillars" ? record.pillarIds.filter((pillar) => pillar !== id) : record.pillarIds,
    };
  }
  return { ...store, [collection]: store[collection].filter((definition) => definition.id !== id), projects };
}

export const VOCABULARIES: readonly { collection: DefinitionCollection; singular: string; tab: string }[] = [
  { collection: "categories", singular: "category", tab: "Categories" },
  { collection: "tags", singular: "tag", tab: "Tags" },
  { collection: "roles", singular: "role", tab: "Roles" },
  { collection: "pillars", singular: "pillar", tab: "Pillars" },
];

export function validateDefinitions(store: MetadataStore): string | null {
  for (const { collection, singular, tab } of VOCABULARIES) {
    const seen = new Set<string>();
    for (const definition of store[collection]) {
      const label = definition.label.trim();
      if (label === "") return `${singular} names cannot be empty`;
      if (seen.has(label.toLowerCase())) return `${tab} contain duplicate name “${label}”`;
      seen.add(label.toLowerCase());
      if (definitionColor(definition) !== definition.color) return `${label} must use a six-digit color`;
    }
  }
  return null;
}

/** "Add <singular>": a new definition named "New <singular>", numbered when that name is taken. */
export function addNamedDefinition(store: MetadataStore, collection: DefinitionCollection): MetadataStore {
  const singular = VOCABULARIES.find((vocabulary) => vocabulary.collection === collection)?.singular ?? collection;
  const taken = new Set(store[collection].map((definition) => definition.label.trim().toLowerCase()));
  const base = `New ${singular}`;
  let label = base;
  for (let number = 2; taken.has(label.toLowerCase()); number++) label = `${base} ${number}`;
  return { ...store, [collection]: [...store[collection], newDefinition(collection, label, store[collection])] };
}

/** Swaps a definition with its neighbour above (-1) or below (+1). */
export function moveDefinition(store: MetadataStore, collection: DefinitionCollection, position: number, step: -1 | 1): MetadataStore {
  const list: MetadataDefinition[] = [...store[collection]];
  const target = position + step;
  if (position < 0 || target < 0 || target >= list.length || position >= list.length) return store;
  [list[position], list[target]] = [list[target], list[position]];
  return { ...store, [collection]: list };
}

