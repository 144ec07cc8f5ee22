// The row pipeline of the project table: per-row facts computed once per input change, then
// filter, sort and lay out; and the selection rules that work on the laid-out rows.

import type { MetadataStore, ProjectCatalog, ProjectConfigGroup } from "../../api/types";
import { protectionFor } from "../../models/catalog";
import { effectiveConfigFor, type EffectiveProjectConfig } from "../../models/effectiveConfig";
import { buildGroupIndex, groupSearchText, layoutGroupedRows, type GroupedRow, type GroupIndex } from "../../models/groups";
import { gitHealthSearchText } from "../../models/health";
import { resolveLocator, STATUS_LABELS, toLocator, type ProjectRow } from "../../models/inventory";
import { metadataSearchText } from "../../models/metadata";
import { compareRows } from "../../models/sorting";
import type { TableViewState } from "../../models/tablePreferences";
import { normalizedSearch, passesFilters, type RowFacts } from "./filters";

export interface RowDerived extends RowFacts {
  config: EffectiveProjectConfig;
}

export interface DerivedRows {
  byId: Map<string, RowDerived>;
  groupIndex: GroupIndex;
  /** Row id to its category's label, for rows whose category is defined. */
  categoryLabels: Map<string, string>;
}

/**
 * Facts of every row. Until the metadata store is ready every row reads the default record,
 * so `store` is null then.
 */
export function deriveRows(
  projects: readonly ProjectRow[],
  store: MetadataStore | null,
  catalog: ProjectCatalog,
  login: string,
): DerivedRows {
  const searchOf = store ? metadataSearchText(store) : null;
  const categoryNames = new Map((store?.categories ?? []).map((definition) => [definition.id, definition.label]));
  const configs = new Map<string, EffectiveProjectConfig>();
  const declarations = new Map<string, ProjectConfigGroup | null>();
  for (const row of projects) {
    // Two case-distinct folders share one id; the first keeps it, as every lookup by id does.
    if (configs.has(row.id)) continue;
    const config = effectiveConfigFor(store, catalog, login, row);
    configs.set(row.id, config);
    declarations.set(row.id, config.group);
  }
  const groupIndex = buildGroupIndex(projects, declarations);
  const byId = new Map<string, RowDerived>();
  const categoryLabels = new Map<string, string>();
  for (const row of projects) {
    if (byId.has(row.id)) continue;
    const config = configs.get(row.id) as EffectiveProjectConfig;
    const metadata = config.metadata;
    const fields = [
      row.name,
      row.local?.folder ?? "",
      row.local?.rootLabel ?? "",
      row.repo?.description ?? "",
      row.local?.remote ?? "",
      STATUS_LABELS[row.status],
      gitHealthSearchText(row),
      groupSearchText(groupIndex, row.id),
      searchOf ? searchOf(metadata) : "",
    ];
    byId.set(row.id, {
      config,
      metadata,
      protection: protectionFor(catalog, login, row),
      searchFields: fields.filter((field) => field !== "").map((field) => field.toLowerCase()),
    });
    const label = metadata.categoryId === null ? undefined : categoryNames.get(metadata.categoryId);
    if (label !== undefined) categoryLabels.set(row.id, label);
  }
  return { byId, groupIndex, categoryLabels };
}

export interface Pipeline {
  /** The projects that pass the filters, sorted. */
  passing: ProjectRow[];
  /** What the body shows, in order. */
  laidOut: GroupedRow[];
}

export function runPipeline(
  projects: readonly ProjectRow[],
  derived: DerivedRows,
  state: TableViewState,
  favoriteIds: ReadonlySet<string>,
  pinnedIds: ReadonlySet<string>,
): Pipeline {
  const search = normalizedSearch(state.search);
  const passing = projects.filter((row) => {
    const facts = derived.byId.get(row.id);
    return facts !== undefined && passesFilters(row, facts, state, search);
  });
  passing.sort((a, b) =>
    compareRows(a, b, state.sort, favoriteIds, pinnedIds, state.sortDirection, derived.categoryLabels),
  );
  const laidOut = layoutGroupedRows(passing, derived.groupIndex, {
    grouped: state.layout.projectGrouping === "grouped",
    collapsedGroupIds: state.layout.collapsedGroupIds,
  });
  return { passing, laidOut };
}

export function countText(displayed: number, passing: number, total: number): string {
  if (displayed === passing) return `${passing} of ${total}`;
  return `${displayed} ${displayed === 1 ? "row" : "rows"} · ${passing} projects`;
}

/**
 * Carries the selection over a change of the project list: a row found again by its locator
 * keeps its selection under its new id (a folder that became matched), an id that still exists
 * stays, the rest goes.
 */
export function carrySelection(
  previous: readonly ProjectRow[],
  next: readonly ProjectRow[],
  selected: ReadonlySet<string>,
): Set<string> {
  const previousById = new Map<string, ProjectRow>();
  for (const row of previous) if (!previousById.has(row.id)) previousById.set(row.id, row);
  const nextIds = new Set(next.map((row) => row.id));
  const carried = new Set<string>();
  for (const id of selected) {
    const before = previousById.get(id);
    const found = before ? resolveLocator(next, toLocator(before)) : null;
    if (found) carried.add(found.id);
    else if (nextIds.has(id)) carried.add(id);
  }
  return carried;
}

export type HeaderCheckState = "none" | "some" | "all" | "disabled";

export function headerCheckState(displayedIds: readonly string[], selected: ReadonlySet<string>): HeaderCheckState {
  if (displayedIds.length === 0) return "disabled";
  const count = displayedIds.filter((id) => selected.has(id)).length;
  if (count === displayedIds.length) return "all";
  return count === 0 ? "none" : "some";
}

/** The header checkbox: clears the displayed rows when all were selected, else adds them; others stay. */
export function toggleDisplayed(displayedIds: readonly string[], selected: ReadonlySet<string>): Set<string> {
  const next = new Set(selected);
  if (headerCheckState(displayedIds, selected) === "all") for (const id of displayedIds) next.delete(id);
  else for (const id of displayedIds) next.add(id);
  return next;
}

export function toggleOne(selected: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(selected);
  if (!next.delete(id)) next.add(id);
  return next;
}

/** The distinct repository names of the selected rows, compared ignoring case. */
export function selectedRepositoryNames(projects: readonly ProjectRow[], selected: ReadonlySet<string>): string[] {
  const seen = new Set<string>();
  const names: string[] = [];
  for (const row of projects) {
    if (!row.repo || !selected.has(row.id)) continue;
    const key = row.repo.name.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    names.push(row.repo.name);
  }
  return names;
}
