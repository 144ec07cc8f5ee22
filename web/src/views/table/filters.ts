// What narrows the table: the match of one row against the table state, the toggle rules that
// cell chips and filter controls share, and the texts of the chips that show active filters.

import type { MetadataStore, ProjectMetadata, ProjectProtection } from "../../api/types";
import { gitHealthOf, matchesActionQueue } from "../../models/health";
import { STATUS_LABELS, type ProjectRow, type ProjectStatus } from "../../models/inventory";
import {
  NO_CATEGORY,
  NO_PILLAR,
  NO_ROLE,
  NO_TAG,
  type FacetFilters,
  type FlagFacet,
  type HealthFacet,
  type MetadataFilters,
  type TableViewState,
} from "../../models/tablePreferences";

/** What the filters read of one row, computed once per input change. */
export interface RowFacts {
  metadata: ProjectMetadata;
  protection: ProjectProtection | null;
  /** Lower-cased search fields. */
  searchFields: readonly string[];
}

export const HEALTH_FACET_LABELS: Readonly<Record<HealthFacet, string>> = {
  "git-error": "Git error",
  "no-commits": "No commits",
  dirty: "Dirty",
  ahead: "Ahead",
  behind: "Behind",
  "no-upstream": "No upstream",
};

export const FLAG_FACET_LABELS: Readonly<Record<FlagFacet, string>> = {
  protected: "Protected",
  archived: "Archived",
  fork: "Fork",
};

export const statusChipLabel = (status: ProjectStatus) => `Status: ${STATUS_LABELS[status]}`;
export const healthChipLabel = (facet: HealthFacet) => `Health: ${HEALTH_FACET_LABELS[facet]}`;

export function healthFacetHolds(row: ProjectRow, facet: HealthFacet): boolean {
  const health = gitHealthOf(row);
  switch (facet) {
    case "git-error":
      return health !== null && health.error !== null;
    case "no-commits":
      return health?.unborn === true;
    case "dirty":
    case "ahead":
    case "behind":
    case "no-upstream":
      // These facets hold exactly when the row is in the Action Center queue of the same name.
      return matchesActionQueue(row, null, facet);
  }
}

export function flagFacetHolds(row: ProjectRow, protection: ProjectProtection | null, flag: FlagFacet): boolean {
  switch (flag) {
    case "protected":
      return protection !== null;
    case "archived":
      return row.repo?.isArchived === true;
    case "fork":
      return row.repo?.isFork === true;
  }
}

function passesFacets(row: ProjectRow, facts: RowFacts, facets: FacetFilters): boolean {
  if (facets.statuses.length > 0 && !facets.statuses.includes(row.status)) return false;
  if (facets.health.length > 0 && !facets.health.some((facet) => healthFacetHolds(row, facet))) return false;
  if (facets.flags.length > 0 && !facets.flags.some((flag) => flagFacetHolds(row, facts.protection, flag))) return false;
  return true;
}

function passesSingle(value: string | null, listed: readonly string[], none: string): boolean {
  if (listed.length === 0) return true;
  return value === null ? listed.includes(none) : listed.includes(value);
}

function passesTags(tagIds: readonly string[], filters: MetadataFilters): boolean {
  if (filters.tagIds.length === 0) return true;
  const real = filters.tagIds.filter((id) => id !== NO_TAG);
  if (real.length > 0) {
    const matches = filters.tagMode === "all" ? real.every((id) => tagIds.includes(id)) : real.some((id) => tagIds.includes(id));
    if (matches) return true;
  }
  return filters.tagIds.includes(NO_TAG) && tagIds.length === 0;
}

export function passesOrganization(metadata: ProjectMetadata, filters: MetadataFilters): boolean {
  if (!passesSingle(metadata.categoryId, filters.categoryIds, NO_CATEGORY)) return false;
  if (!passesTags(metadata.tagIds, filters)) return false;
  if (!passesSingle(metadata.roleId, filters.roleIds, NO_ROLE)) return false;
  if (filters.priorities.length > 0 && !filters.priorities.includes(metadata.priority ?? 0)) return false;
  if (filters.pillarIds.length > 0) {
    const some = metadata.pillarIds.some((id) => filters.pillarIds.includes(id));
    if (!some && !(filters.pillarIds.includes(NO_PILLAR) && metadata.pillarIds.length === 0)) return false;
  }
  return true;
}

export function normalizedSearch(search: string): string {
  return search.trim().toLowerCase();
}

/** `search` is the trimmed, lower-cased text (`normalizedSearch`). */
export function passesFilters(row: ProjectRow, facts: RowFacts, state: TableViewState, search: string): boolean {
  if (state.visibility === "public" && !(row.repo && !row.repo.isPrivate)) return false;
  if (state.visibility === "private" && !row.repo?.isPrivate) return false;
  if (!state.showArchived && row.repo?.isArchived) return false;
  if (!state.showForks && row.repo?.isFork) return false;
  if (!matchesActionQueue(row, facts.metadata, state.actionFilter)) return false;
  if (!passesFacets(row, facts, state.facetFilters)) return false;
  if (!passesOrganization(facts.metadata, state.metadataFilters)) return false;
  if (search !== "" && !facts.searchFields.some((field) => field.includes(search))) return false;
  return true;
}

// Toggle rules. `additive` means Control or Command was held.

export function toggleInList<T>(list: readonly T[], value: T, additive: boolean): T[] {
  if (list.includes(value)) return list.filter((item) => item !== value);
  return additive ? [...list, value] : [value];
}

type ListFilter = "categoryIds" | "roleIds" | "pillarIds";

export function toggleOrganization(state: TableViewState, list: ListFilter, id: string, additive: boolean): TableViewState {
  const filters = state.metadataFilters;
  return { ...state, metadataFilters: { ...filters, [list]: toggleInList(filters[list], id, additive) } };
}

export function toggleTag(state: TableViewState, tagId: string, additive: boolean): TableViewState {
  const filters = state.metadataFilters;
  return {
    ...state,
    metadataFilters: {
      ...filters,
      tagIds: toggleInList(filters.tagIds, tagId, additive),
      tagMode: additive ? filters.tagMode : "all",
    },
  };
}

/** The "+n" chip: the remaining tags of a row toggle together. */
export function toggleTagGroup(state: TableViewState, tagIds: readonly string[], additive: boolean): TableViewState {
  const filters = state.metadataFilters;
  let next: string[];
  if (tagIds.every((id) => filters.tagIds.includes(id))) next = filters.tagIds.filter((id) => !tagIds.includes(id));
  else if (additive) next = [...filters.tagIds, ...tagIds.filter((id) => !filters.tagIds.includes(id))];
  else next = [...tagIds];
  return { ...state, metadataFilters: { ...filters, tagIds: next, tagMode: additive ? filters.tagMode : "all" } };
}

export function toggleStatus(state: TableViewState, status: ProjectStatus, additive: boolean): TableViewState {
  return { ...state, facetFilters: { ...state.facetFilters, statuses: toggleInList(state.facetFilters.statuses, status, additive) } };
}

export function toggleHealth(state: TableViewState, facet: HealthFacet, additive: boolean): TableViewState {
  return { ...state, facetFilters: { ...state.facetFilters, health: toggleInList(state.facetFilters.health, facet, additive) } };
}

export function toggleFlag(state: TableViewState, flag: FlagFacet, additive: boolean): TableViewState {
  const flags = toggleInList(state.facetFilters.flags, flag, additive);
  const on = flags.includes(flag);
  return {
    ...state,
    facetFilters: { ...state.facetFilters, flags },
    showArchived: flag === "archived" && on ? true : state.showArchived,
    showForks: flag === "fork" && on ? true : state.showForks,
  };
}

export function toggleVisibility(state: TableViewState, value: "public" | "private"): TableViewState {
  return { ...state, visibility: state.visibility === value ? "all" : value };
}

/** The "Archived" and "Forks" switches: turning one off also drops its flag filter. */
export function setShowArchived(state: TableViewState, show: boolean): TableViewState {
  const flags = show ? state.facetFilters.flags : state.facetFilters.flags.filter((flag) => flag !== "archived");
  return { ...state, showArchived: show, facetFilters: { ...state.facetFilters, flags } };
}

export function setShowForks(state: TableViewState, show: boolean): TableViewState {
  const flags = show ? state.facetFilters.flags : state.facetFilters.flags.filter((flag) => flag !== "fork");
  return { ...state, showForks: show, facetFilters: { ...state.facetFilters, flags } };
}

export function activeFacetCount(facets: FacetFilters): number {
  return facets.statuses.length + facets.health.length + facets.flags.length;
}

export function clearFacets(state: TableViewState): TableViewState {
  return { ...state, facetFilters: { statuses: [], health: [], flags: [] } };
}

export function activeOrganizationCount(filters: MetadataFilters): number {
  return filters.categoryIds.length + filters.tagIds.length + filters.roleIds.length + filters.priorities.length + filters.pillarIds.length;
}

export function clearOrganization(state: TableViewState): TableViewState {
  return {
    ...state,
    metadataFilters: { categoryIds: [], tagIds: [], tagMode: "all", roleIds: [], priorities: [], pillarIds: [] },
  };
}

// The organization filter popover and chips.

export type OrganizationList = "categoryIds" | "tagIds" | "roleIds" | "pillarIds";

export const ORGANIZATION_LISTS: readonly {
  list: OrganizationList;
  collection: "categories" | "tags" | "roles" | "pillars";
  title: string;
  none: string;
  noneLabel: string;
  chipPrefix: string;
}[] = [
  { list: "categoryIds", collection: "categories", title: "Categories", none: NO_CATEGORY, noneLabel: "Uncategorized", chipPrefix: "Category: " },
  { list: "tagIds", collection: "tags", title: "Tags", none: NO_TAG, noneLabel: "Untagged", chipPrefix: "Tag: " },
  { list: "roleIds", collection: "roles", title: "Roles", none: NO_ROLE, noneLabel: "No role", chipPrefix: "Role: " },
  { list: "pillarIds", collection: "pillars", title: "Pillars", none: NO_PILLAR, noneLabel: "No pillar", chipPrefix: "Pillar: " },
];

export const PRIORITY_VALUES: readonly number[] = [0, 5, 4, 3, 2, 1];
export const priorityLabel = (priority: number) => (priority === 0 ? "No priority" : `Priority ${priority}`);

/** A value's label: its definition's, the sentinel's own, else the bare id of a vanished one. */
export function organizationLabel(store: MetadataStore, list: OrganizationList, id: string): string {
  const info = ORGANIZATION_LISTS.find((entry) => entry.list === list);
  if (!info) return id;
  if (id === info.none) return info.noneLabel;
  return store[info.collection].find((definition) => definition.id === id)?.label ?? id;
}

/** How a closed list shows its selection. */
export function selectionSummary(labels: readonly string[]): string {
  return labels.length <= 2 ? labels.join(", ") : `${labels.length} selected`;
}

export interface OrganizationCounts {
  /** Per list, value id (or sentinel) to the number of projects. */
  lists: Record<OrganizationList, Map<string, number>>;
  priorities: Map<number, number>;
}

/** Counts over every project of the inventory, independent of the filters. */
export function countOrganization(metadata: Iterable<ProjectMetadata>): OrganizationCounts {
  const lists: OrganizationCounts["lists"] = {
    categoryIds: new Map(),
    tagIds: new Map(),
    roleIds: new Map(),
    pillarIds: new Map(),
  };
  const priorities = new Map<number, number>();
  const add = <K>(map: Map<K, number>, key: K) => map.set(key, (map.get(key) ?? 0) + 1);
  for (const record of metadata) {
    add(lists.categoryIds, record.categoryId ?? NO_CATEGORY);
    add(lists.roleIds, record.roleId ?? NO_ROLE);
    const tags = new Set(record.tagIds);
    if (tags.size === 0) add(lists.tagIds, NO_TAG);
    for (const id of tags) add(lists.tagIds, id);
    const pillars = new Set(record.pillarIds);
    if (pillars.size === 0) add(lists.pillarIds, NO_PILLAR);
    for (const id of pillars) add(lists.pillarIds, id);
    add(priorities, record.priority ?? 0);
  }
  return { lists, priorities };
}

// Filter chips in cells.

export function chipTooltip(filterName: string, active: boolean, detail: string | null = null): string {
  const text = active ? `${filterName} is active. Click to remove it.` : `Filter only ${filterName}. Hold Command or Control to add it.`;
  return detail ? `${detail} ${text}` : text;
}

export function chipAccessibleName(filterName: string, active: boolean): string {
  return active ? `Remove active ${filterName} filter` : `Filter projects by ${filterName}`;
}
