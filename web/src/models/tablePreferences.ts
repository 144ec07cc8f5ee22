// The project table's remembered state and saved views, per login, in browser storage. Reading
// always goes through normalisation, so a record from an older page or a damaged one still
// yields a usable state.

import type { MetadataStore } from "../api/types";
import { isValidGroupId } from "./groups";
import { ACTION_QUEUE_VALUES, type ActionQueue } from "./health";
import { PROJECT_STATUSES, type ProjectStatus } from "./inventory";
import { SORT_KEYS, type SortDirection, type SortKey } from "./sorting";

export type ColumnId =
  | "details"
  | "selection"
  | "projectIcon"
  | "project"
  | "category"
  | "status"
  | "language"
  | "health"
  | "size"
  | "stars"
  | "issues"
  | "added"
  | "pushed"
  | "actions";

export const COLUMN_IDS: readonly ColumnId[] = [
  "details",
  "selection",
  "projectIcon",
  "project",
  "category",
  "status",
  "language",
  "health",
  "size",
  "stars",
  "issues",
  "added",
  "pushed",
  "actions",
];

export const ALWAYS_VISIBLE_COLUMNS: ReadonlySet<ColumnId> = new Set(["details", "selection", "project", "actions"]);
const HIDDEN_BY_DEFAULT: readonly ColumnId[] = ["projectIcon", "issues"];
const MIN_COLUMN_WIDTH = 44;
const MAX_COLUMN_WIDTH = 900;
const MAX_COLLAPSED_GROUPS = 256;
const MAX_SEARCH_LENGTH = 500;
export const MAX_VIEW_NAME_LENGTH = 80;
export const MAX_VIEWS = 50;

export const HEALTH_FACETS = ["git-error", "no-commits", "dirty", "ahead", "behind", "no-upstream"] as const;
export const FLAG_FACETS = ["protected", "archived", "fork"] as const;
export type HealthFacet = (typeof HEALTH_FACETS)[number];
export type FlagFacet = (typeof FLAG_FACETS)[number];

export const NO_CATEGORY = "__uncategorized__";
export const NO_TAG = "__untagged__";
export const NO_ROLE = "__no_role__";
export const NO_PILLAR = "__no_pillar__";

export interface TableLayout {
  density: "compact" | "comfortable";
  languageDisplayMode: "text" | "icon";
  projectGrouping: "grouped" | "flat";
  collapsedGroupIds: string[];
  columnOrder: ColumnId[];
  hiddenColumns: ColumnId[];
  columnWidths: Partial<Record<ColumnId, number>>;
}

export interface MetadataFilters {
  categoryIds: string[];
  tagIds: string[];
  tagMode: "all" | "any";
  roleIds: string[];
  priorities: number[];
  pillarIds: string[];
}

export interface FacetFilters {
  statuses: ProjectStatus[];
  health: HealthFacet[];
  flags: FlagFacet[];
}

export interface TableViewState {
  search: string;
  visibility: "all" | "public" | "private";
  showArchived: boolean;
  showForks: boolean;
  sort: SortKey;
  sortDirection: SortDirection;
  metadataFilters: MetadataFilters;
  facetFilters: FacetFilters;
  actionFilter: ActionQueue;
  layout: TableLayout;
}

export interface SavedView {
  id: string;
  name: string;
  state: TableViewState;
  updatedAt: number;
}

export interface TablePreferences {
  schemaVersion: 1;
  activeViewId: string | null;
  defaultViewId: string | null;
  activeState: TableViewState;
  views: SavedView[];
}

export function defaultTableLayout(): TableLayout {
  return {
    density: "compact",
    languageDisplayMode: "text",
    projectGrouping: "grouped",
    collapsedGroupIds: [],
    columnOrder: [...COLUMN_IDS],
    hiddenColumns: [...HIDDEN_BY_DEFAULT],
    columnWidths: {},
  };
}

export function defaultTableViewState(): TableViewState {
  return {
    search: "",
    visibility: "all",
    showArchived: true,
    showForks: true,
    sort: "pushed",
    sortDirection: "desc",
    metadataFilters: { categoryIds: [], tagIds: [], tagMode: "all", roleIds: [], priorities: [], pillarIds: [] },
    facetFilters: { statuses: [], health: [], flags: [] },
    actionFilter: "all",
    layout: defaultTableLayout(),
  };
}

export function defaultTablePreferences(): TablePreferences {
  return { schemaVersion: 1, activeViewId: null, defaultViewId: null, activeState: defaultTableViewState(), views: [] };
}

type Plain = Record<string, unknown>;

function asObject(value: unknown): Plain {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Plain) : {};
}

/** The text elements of a list, without repeats. */
function textList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return [...new Set(value.filter((item): item is string => typeof item === "string"))];
}

function knownValues<T extends string>(value: unknown, known: readonly T[]): T[] {
  return textList(value).filter((item): item is T => (known as readonly string[]).includes(item));
}

function isColumnId(text: string): text is ColumnId {
  return (COLUMN_IDS as readonly string[]).includes(text);
}

function insertBefore(order: ColumnId[], column: ColumnId, anchor: ColumnId) {
  order.splice(order.indexOf(column), 1);
  order.splice(order.indexOf(anchor), 0, column);
}

function insertAfter(order: ColumnId[], column: ColumnId, anchor: ColumnId) {
  order.splice(order.indexOf(column), 1);
  order.splice(order.indexOf(anchor) + 1, 0, column);
}

export function normalizeTableLayout(value: unknown): TableLayout {
  const stored = asObject(value);
  const storedOrder = textList(stored.columnOrder).filter(isColumnId);
  const contained = new Set(storedOrder);
  const order = [...storedOrder, ...COLUMN_IDS.filter((id) => !contained.has(id))];
  // Columns new to this record go to their home positions; the user's placement of the others stays.
  if (!contained.has("projectIcon")) insertBefore(order, "projectIcon", "project");
  if (!contained.has("category")) insertAfter(order, "category", "project");
  if (!contained.has("status")) insertAfter(order, "status", "category");
  if (!contained.has("added")) insertBefore(order, "added", "pushed");

  const hidden = textList(stored.hiddenColumns).filter(
    (id): id is ColumnId => isColumnId(id) && !ALWAYS_VISIBLE_COLUMNS.has(id),
  );
  for (const id of HIDDEN_BY_DEFAULT) {
    if (!contained.has(id) && !hidden.includes(id)) hidden.push(id);
  }

  const storedWidths = asObject(stored.columnWidths);
  const columnWidths: Partial<Record<ColumnId, number>> = {};
  for (const id of COLUMN_IDS) {
    const width = storedWidths[id];
    if (typeof width === "number" && Number.isFinite(width)) {
      columnWidths[id] = Math.round(Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, width)));
    }
  }

  return {
    density: stored.density === "comfortable" ? "comfortable" : "compact",
    languageDisplayMode: stored.languageDisplayMode === "icon" ? "icon" : "text",
    projectGrouping: stored.projectGrouping === "flat" ? "flat" : "grouped",
    collapsedGroupIds: textList(stored.collapsedGroupIds).filter(isValidGroupId).slice(0, MAX_COLLAPSED_GROUPS),
    columnOrder: order,
    hiddenColumns: hidden,
    columnWidths,
  };
}

function definedIds(value: unknown, store: MetadataStore | null | undefined, collection: keyof Pick<MetadataStore, "categories" | "tags" | "roles" | "pillars">, none: string): string[] {
  const known = new Set((store?.[collection] ?? []).map((definition) => definition.id));
  return textList(value).filter((id) => id === none || known.has(id));
}

export function normalizeTableViewState(value: unknown, store: MetadataStore | null | undefined): TableViewState {
  const stored = asObject(value);
  const storedFacets = asObject(stored.facetFilters);
  const facetFilters: FacetFilters = {
    statuses: knownValues(storedFacets.statuses, PROJECT_STATUSES),
    health: knownValues(storedFacets.health, HEALTH_FACETS),
    flags: knownValues(storedFacets.flags, FLAG_FACETS),
  };
  const switchValue = (flag: FlagFacet, storedValue: unknown) =>
    facetFilters.flags.includes(flag) ? true : typeof storedValue === "boolean" ? storedValue : true;
  const filters = asObject(stored.metadataFilters);
  const priorities = Array.isArray(filters.priorities)
    ? [
        ...new Set(
          filters.priorities.filter(
            (item): item is number => typeof item === "number" && Number.isInteger(item) && item >= 0 && item <= 5,
          ),
        ),
      ]
    : [];
  return {
    search: typeof stored.search === "string" ? [...stored.search].slice(0, MAX_SEARCH_LENGTH).join("") : "",
    visibility: stored.visibility === "public" || stored.visibility === "private" ? stored.visibility : "all",
    showArchived: switchValue("archived", stored.showArchived),
    showForks: switchValue("fork", stored.showForks),
    sort: typeof stored.sort === "string" && (SORT_KEYS as readonly string[]).includes(stored.sort) ? (stored.sort as SortKey) : "pushed",
    sortDirection: stored.sortDirection === "asc" || stored.sortDirection === "desc" ? stored.sortDirection : "desc",
    metadataFilters: {
      categoryIds: definedIds(filters.categoryIds, store, "categories", NO_CATEGORY),
      tagIds: definedIds(filters.tagIds, store, "tags", NO_TAG),
      tagMode: filters.tagMode === "any" ? "any" : "all",
      roleIds: definedIds(filters.roleIds, store, "roles", NO_ROLE),
      priorities,
      pillarIds: definedIds(filters.pillarIds, store, "pillars", NO_PILLAR),
    },
    facetFilters,
    actionFilter:
      typeof stored.actionFilter === "string" && (ACTION_QUEUE_VALUES as readonly string[]).includes(stored.actionFilter)
        ? (stored.actionFilter as ActionQueue)
        : "all",
    layout: normalizeTableLayout(stored.layout),
  };
}

export function normalizeTablePreferences(value: unknown, store: MetadataStore | null | undefined): TablePreferences {
  const stored = asObject(value);
  const views: SavedView[] = [];
  for (const candidate of Array.isArray(stored.views) ? stored.views : []) {
    const view = asObject(candidate);
    if (typeof view.id !== "string" || typeof view.name !== "string" || view.name.trim() === "") continue;
    views.push({
      id: view.id,
      name: [...view.name.trim()].slice(0, MAX_VIEW_NAME_LENGTH).join(""),
      state: normalizeTableViewState(view.state, store),
      updatedAt: typeof view.updatedAt === "number" && Number.isFinite(view.updatedAt) ? view.updatedAt : 0,
    });
  }
  const kept = views.slice(0, MAX_VIEWS);
  const keptId = (id: unknown) => (typeof id === "string" && kept.some((view) => view.id === id) ? id : null);
  return {
    schemaVersion: 1,
    activeViewId: keptId(stored.activeViewId),
    defaultViewId: keptId(stored.defaultViewId),
    activeState: normalizeTableViewState(stored.activeState, store),
    views: kept,
  };
}

export function tablePreferencesKey(login: string): string {
  const account = login.trim().toLowerCase();
  return `vantorel.table-preferences.v1.${account === "" ? "anonymous" : encodeURIComponent(account)}`;
}

export interface TableStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function loadTablePreferences(storage: TableStorage, login: string, store: MetadataStore | null | undefined): TablePreferences {
  let text: string | null;
  try {
    text = storage.getItem(tablePreferencesKey(login));
  } catch {
    return defaultTablePreferences();
  }
  if (text === null) return defaultTablePreferences();
  try {
    return normalizeTablePreferences(JSON.parse(text), store);
  } catch {
    return defaultTablePreferences();
  }
}

/** Normalises and writes the record; a failing write is thrown to the caller. */
export function saveTablePreferences(
  storage: TableStorage,
  login: string,
  preferences: TablePreferences,
  store: MetadataStore | null | undefined,
): TablePreferences {
  const normalized = normalizeTablePreferences(preferences, store);
  storage.setItem(tablePreferencesKey(login), JSON.stringify(normalized));
  return normalized;
}

export function startupViewState(preferences: TablePreferences): TableViewState {
  const defaultView = preferences.views.find((view) => view.id === preferences.defaultViewId);
  return defaultView ? defaultView.state : preferences.activeState;
}
