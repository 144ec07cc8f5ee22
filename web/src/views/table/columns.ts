// The table's fixed column catalogue and the width rules every header, handle and column
// element shares.

import { ALWAYS_VISIBLE_COLUMNS, type ColumnId, type TableLayout } from "../../models/tablePreferences";
import type { SortKey } from "../../models/sorting";

export interface ColumnDefinition {
  id: ColumnId;
  label: string;
  sortKey: SortKey | null;
  defaultWidth: number;
  minWidth: number;
  maxWidth: number;
  align: "left" | "center" | "right";
  padding: "normal" | "checkbox" | "none";
}

const column = (
  id: ColumnId,
  label: string,
  sortKey: SortKey | null,
  [defaultWidth, minWidth, maxWidth]: [number, number, number],
  align: ColumnDefinition["align"] = "left",
  padding: ColumnDefinition["padding"] = "normal",
): ColumnDefinition => ({ id, label, sortKey, defaultWidth, minWidth, maxWidth, align, padding });

export const COLUMNS: Readonly<Record<ColumnId, ColumnDefinition>> = {
  details: column("details", "Details", null, [42, 38, 80], "left", "checkbox"),
  selection: column("selection", "Selection", null, [42, 38, 80], "left", "checkbox"),
  projectIcon: column("projectIcon", "Icon", null, [58, 48, 96], "center"),
  project: column("project", "Project", "name", [470, 260, 900]),
  category: column("category", "Category", "category", [170, 130, 320]),
  status: column("status", "Status", null, [170, 110, 300]),
  language: column("language", "Language", "language", [105, 90, 260]),
  health: column("health", "Health", "health", [170, 120, 360]),
  size: column("size", "Size", "size", [90, 65, 180], "right"),
  stars: column("stars", "Stars", "stars", [75, 60, 140], "right"),
  issues: column("issues", "Issues", "issues", [76, 62, 140], "right"),
  added: column("added", "Added", "added", [95, 72, 180], "right"),
  pushed: column("pushed", "Pushed", "pushed", [95, 72, 180], "right"),
  actions: column("actions", "Actions", null, [86, 78, 120], "center", "none"),
};

export const isHideable = (id: ColumnId): boolean => !ALWAYS_VISIBLE_COLUMNS.has(id);

export function visibleColumns(layout: TableLayout): ColumnId[] {
  const hidden = new Set(layout.hiddenColumns);
  return layout.columnOrder.filter((id) => !hidden.has(id));
}

export interface LiveWidth {
  id: ColumnId;
  width: number;
}

export function clampWidth(id: ColumnId, width: number): number {
  const { minWidth, maxWidth } = COLUMNS[id];
  return Math.round(Math.min(maxWidth, Math.max(minWidth, width)));
}

export function effectiveWidth(id: ColumnId, widths: TableLayout["columnWidths"], live: LiveWidth | null): number {
  const width = live !== null && live.id === id ? live.width : (widths[id] ?? COLUMNS[id].defaultWidth);
  return clampWidth(id, width);
}

export function totalWidth(ids: readonly ColumnId[], widths: TableLayout["columnWidths"], live: LiveWidth | null): number {
  return ids.reduce((sum, id) => sum + effectiveWidth(id, widths, live), 0);
}

/**
 * The widths a finished drag or a key press stores. A width equal to the effective one is not
 * stored, so a click on a handle leaves the record as it was.
 */
export function withStoredWidth(layout: TableLayout, id: ColumnId, width: number): TableLayout {
  const next = clampWidth(id, width);
  if (next === effectiveWidth(id, layout.columnWidths, null)) return layout;
  return { ...layout, columnWidths: { ...layout.columnWidths, [id]: next } };
}

export function withColumnMoved(layout: TableLayout, id: ColumnId, step: -1 | 1): TableLayout {
  const order = [...layout.columnOrder];
  const at = order.indexOf(id);
  const to = at + step;
  if (at < 0 || to < 0 || to >= order.length) return layout;
  [order[at], order[to]] = [order[to], order[at]];
  return { ...layout, columnOrder: order };
}

export function withColumnShown(layout: TableLayout, id: ColumnId, shown: boolean): TableLayout {
  if (!isHideable(id)) return layout;
  const hidden = layout.hiddenColumns.filter((hiddenId) => hiddenId !== id);
  return { ...layout, hiddenColumns: shown ? hidden : [...hidden, id] };
}

export function withGroupCollapsed(layout: TableLayout, groupId: string): TableLayout {
  const collapsed = layout.collapsedGroupIds.includes(groupId)
    ? layout.collapsedGroupIds.filter((id) => id !== groupId)
    : [...layout.collapsedGroupIds, groupId];
  return { ...layout, collapsedGroupIds: collapsed };
}
