// The table itself: a fixed-layout header with sort labels and resize handles, and a body
// that mounts only the rows near the viewport. Rows are memoised and do not render at all
// while a column is being dragged; the column elements carry the widths.

import { memo, useCallback, useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import Box from "@mui/material/Box";
import Checkbox from "@mui/material/Checkbox";
import Table from "@mui/material/Table";
import TableBody from "@mui/material/TableBody";
import TableCell from "@mui/material/TableCell";
import TableHead from "@mui/material/TableHead";
import TableRow from "@mui/material/TableRow";
import TableSortLabel from "@mui/material/TableSortLabel";
import { isEditableTarget, isMenuKey, keyboardMenuAnchor, pointerMenuAnchor } from "../../models/formats";
import type { GroupedRow } from "../../models/groups";
import { locatorKey, toLocator } from "../../models/inventory";
import { defaultSortDirection, type SortDirection, type SortKey } from "../../models/sorting";
import type { ColumnId, TableLayout } from "../../models/tablePreferences";
import { CellContent } from "./cells";
import type { ProjectRowContext } from "./rowContext";
import { COLUMNS, clampWidth, effectiveWidth, totalWidth, type LiveWidth } from "./columns";
import type { HeaderCheckState, RowDerived } from "./rows";

export const RESIZE_STEP = 10;
const NUMERIC_COLUMNS: ReadonlySet<ColumnId> = new Set(["size", "stars", "issues", "pushed"]);
const NO_WRAP_COLUMNS: ReadonlySet<ColumnId> = new Set(["size", "stars", "issues", "pushed", "actions"]);

/** What every row shares; the table hands each row its own part of it. */
export interface RowData extends Pick<ProjectRowContext, "preferencesEnabled" | "store" | "groupIndex" | "filters" | "now" | "flags" | "marks" | "actions"> {
  derivedById: ReadonlyMap<string, RowDerived>;
  selected: ReadonlySet<string>;
  favoriteIds: ReadonlySet<string>;
  pinnedIds: ReadonlySet<string>;
}

export interface TableGridProps {
  scrollRef: RefObject<HTMLDivElement | null>;
  rows: readonly GroupedRow[];
  columns: readonly ColumnId[];
  layout: TableLayout;
  live: LiveWidth | null;
  sort: SortKey;
  sortDirection: SortDirection;
  headerCheck: HeaderCheckState;
  emptyText: string;
  data: RowData;
  onSort: (key: SortKey) => void;
  onToggleAll: () => void;
  onLiveWidth: (live: LiveWidth | null) => void;
  onStoreWidth: (id: ColumnId, width: number) => void;
}

const cellSx = (id: ColumnId) => ({
  overflow: id === "actions" ? "visible" : "hidden",
  ...(NO_WRAP_COLUMNS.has(id) ? { whiteSpace: "nowrap" } : {}),
  ...(NUMERIC_COLUMNS.has(id) ? { color: "text.secondary", fontVariantNumeric: "tabular-nums" } : {}),
  ...(id === "issues" ? { pr: 2 } : {}),
});

interface DragState {
  id: ColumnId;
  startX: number;
  startWidth: number;
  width: number;
  frame: number | null;
}

/** Column dragging: pointer moves reach the display at most once per frame. */
function useColumnDrag(onLiveWidth: TableGridProps["onLiveWidth"], onStoreWidth: TableGridProps["onStoreWidth"], layout: TableLayout) {
  const drag = useRef<DragState | null>(null);
  const teardown = useRef<(() => void) | null>(null);
  const layoutRef = useRef(layout);
  layoutRef.current = layout;

  const end = useCallback(
    (store: boolean) => {
      const current = drag.current;
      teardown.current?.();
      teardown.current = null;
      drag.current = null;
      if (!current) return;
      if (current.frame !== null) cancelAnimationFrame(current.frame);
      onLiveWidth(null);
      if (store && current.width !== effectiveWidth(current.id, layoutRef.current.columnWidths, null)) {
        onStoreWidth(current.id, current.width);
      }
    },
    [onLiveWidth, onStoreWidth],
  );

  const start = useCallback(
    (id: ColumnId, event: ReactPointerEvent) => {
      end(false);
      event.preventDefault();
      event.stopPropagation();
      const startWidth = effectiveWidth(id, layoutRef.current.columnWidths, null);
      const state: DragState = { id, startX: event.clientX, startWidth, width: startWidth, frame: null };
      drag.current = state;
      onLiveWidth({ id, width: startWidth });
      const body = document.body.style;
      const saved = { cursor: body.cursor, userSelect: body.userSelect };
      body.cursor = "col-resize";
      body.userSelect = "none";
      const move = (moveEvent: PointerEvent) => {
        if (moveEvent.buttons === 0) {
          end(true);
          return;
        }
        state.width = clampWidth(id, state.startWidth + moveEvent.clientX - state.startX);
        if (state.frame === null) {
          state.frame = requestAnimationFrame(() => {
            state.frame = null;
            if (drag.current === state) onLiveWidth({ id, width: state.width });
          });
        }
      };
      const finish = () => end(true);
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", finish);
      window.addEventListener("pointercancel", finish);
      window.addEventListener("blur", finish);
      teardown.current = () => {
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", finish);
        window.removeEventListener("pointercancel", finish);
        window.removeEventListener("blur", finish);
        body.cursor = saved.cursor;
        body.userSelect = saved.userSelect;
      };
    },
    [end, onLiveWidth],
  );

  // A drag in progress ends with the table, without storing anything.
  useEffect(() => () => end(false), [end]);
  return start;
}

function ResizeHandle({
  id,
  width,
  last,
  onStart,
  onStep,
}: {
  id: ColumnId;
  width: number;
  last: boolean;
  onStart: (id: ColumnId, event: ReactPointerEvent) => void;
  onStep: (id: ColumnId, width: number) => void;
}) {
  const { label, minWidth, maxWidth } = COLUMNS[id];
  const onKeyDown = (event: ReactKeyboardEvent) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    event.stopPropagation();
    onStep(id, clampWidth(id, width + (event.key === "ArrowLeft" ? -RESIZE_STEP : RESIZE_STEP)));
  };
  return (
    <Box
      role="separator"
      tabIndex={0}
      aria-label={`Resize ${label} column`}
      aria-orientation="vertical"
      aria-valuemin={minWidth}
      aria-valuemax={maxWidth}
      aria-valuenow={width}
      onPointerDown={(event) => onStart(id, event)}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={onKeyDown}
      sx={{
        position: "absolute",
        top: 0,
        bottom: 0,
        right: last ? 0 : -4,
        width: 8,
        zIndex: 1,
        cursor: "col-resize",
        touchAction: "none",
        outline: "none",
        "&::after": {
          content: '""',
          position: "absolute",
          top: 6,
          bottom: 6,
          left: last ? 6 : 3,
          width: 2,
          bgcolor: "transparent",
        },
        "&:hover::after, &:focus-visible::after": { bgcolor: "primary.main" },
      }}
    />
  );
}

interface RowViewProps extends Omit<ProjectRowContext, "row"> {
  index: number;
  rowKey: string;
  columns: readonly ColumnId[];
  resizing: boolean;
  measure: (element: HTMLTableRowElement | null) => void;
}

function RowView(props: RowViewProps) {
  const { placement, columns, derived, actions } = props;
  const row = placement.project;
  const context: ProjectRowContext = { ...props, row };
  return (
    <TableRow
      ref={props.measure}
      hover
      selected={props.selected}
      tabIndex={0}
      aria-label={`Open project workspace for ${row.name}`}
      onClick={() => actions.openProject(row)}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        if (isMenuKey(event)) {
          event.preventDefault();
          const anchorPosition = keyboardMenuAnchor(event.currentTarget.getBoundingClientRect());
          actions.openActionsPanel({ row, title: "Project actions", anchorPosition });
        } else if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          actions.openProject(row);
        }
      }}
      onContextMenu={(event) => {
        if (isEditableTarget(event.target)) return;
        event.preventDefault();
        actions.openActionsPanel({ row, title: "Project actions", anchorPosition: pointerMenuAnchor(event) });
      }}
      data-index={props.index}
      data-project-row-key={props.rowKey}
      sx={{
        opacity: row.repo?.isArchived ? 0.55 : 1,
        ...(derived.protection ? { boxShadow: "inset 3px 0 0 #d29922" } : {}),
        "&:focus-visible": { outline: 2, outlineColor: "primary.main", outlineOffset: -2 },
      }}
    >
      {columns.map((id) => {
        const definition = COLUMNS[id];
        const indented = id === "project" && placement.depth === 1;
        return (
          <TableCell
            key={id}
            align={definition.align}
            padding={definition.padding}
            sx={{
              ...cellSx(id),
              ...(indented ? { pl: 4, borderLeft: 2, borderLeftColor: "divider" } : {}),
            }}
          >
            {id === "selection" ? (
              <Checkbox
                size="small"
                checked={props.selected}
                inputProps={{ "aria-label": `Select ${row.name}` }}
                onClick={(event) => event.stopPropagation()}
                onChange={() => actions.toggleSelected(row.id)}
              />
            ) : (
              <CellContent column={id} context={context} />
            )}
          </TableCell>
        );
      })}
    </TableRow>
  );
}

const MemoRow = memo(RowView, (previous, next) => {
  if (next.resizing) return true;
  for (const key of Object.keys(next) as (keyof RowViewProps)[]) {
    if (key === "resizing" || key === "measure" || key === "index" || key === "placement") continue;
    if (previous[key] !== next[key]) return false;
  }
  // Each layout pass makes new placement records; what they hold is what counts.
  const [a, b] = [previous.placement, next.placement];
  if (a.project !== b.project || a.group !== b.group || a.membership !== b.membership || a.depth !== b.depth) return false;
  // The index only positions the row for measuring; a changed one needs the new attribute.
  return previous.index === next.index;
});

function estimateRowHeight(density: TableLayout["density"]): number {
  return density === "comfortable" ? 72 : 56;
}

export function TableGrid(props: TableGridProps) {
  const { rows, columns, layout, live, data } = props;
  const startDrag = useColumnDrag(props.onLiveWidth, props.onStoreWidth, layout);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => props.scrollRef.current,
    estimateSize: () => estimateRowHeight(layout.density),
    overscan: 6,
    getItemKey: (index) => locatorKey(toLocator(rows[index].project)),
  });
  const items = virtualizer.getVirtualItems();
  const total = virtualizer.getTotalSize();
  const before = items.length > 0 ? items[0].start : 0;
  const after = items.length > 0 ? total - items[items.length - 1].end : 0;
  const width = totalWidth(columns, layout.columnWidths, live);
  const collapsed = new Set(layout.collapsedGroupIds);
  const grouping = layout.projectGrouping === "grouped";

  return (
    <Table
      stickyHeader
      size={layout.density === "compact" ? "small" : "medium"}
      sx={{
        tableLayout: "fixed",
        width,
        minWidth: width,
        ...(layout.density === "comfortable" ? { "& .MuiTableBody-root .MuiTableCell-root": { py: 1.5 } } : {}),
      }}
    >
      <colgroup>
        {columns.map((id) => (
          <col key={id} style={{ width: effectiveWidth(id, layout.columnWidths, live) }} />
        ))}
      </colgroup>
      <TableHead>
        <TableRow>
          {columns.map((id, position) => {
            const definition = COLUMNS[id];
            const active = props.sort === definition.sortKey;
            return (
              <TableCell
                key={id}
                aria-label={`${definition.label} column`}
                align={definition.align}
                padding={definition.padding}
                // Each handle straddles its right border, so every header cell stacks above its
                // right neighbour for the handle's outer half to take the pointer.
                sx={{ zIndex: 3 + columns.length - position, whiteSpace: "nowrap", ...(id === "issues" ? { pr: 2 } : {}) }}
              >
                {id === "selection" ? (
                  <Checkbox
                    size="small"
                    checked={props.headerCheck === "all"}
                    indeterminate={props.headerCheck === "some"}
                    disabled={props.headerCheck === "disabled"}
                    inputProps={{ "aria-label": "Select all visible projects" }}
                    onChange={props.onToggleAll}
                  />
                ) : id === "details" ? null : definition.sortKey ? (
                  <TableSortLabel
                    active={active}
                    direction={active ? props.sortDirection : defaultSortDirection(definition.sortKey)}
                    onClick={() => props.onSort(definition.sortKey as SortKey)}
                  >
                    {definition.label}
                  </TableSortLabel>
                ) : (
                  definition.label
                )}
                <ResizeHandle
                  id={id}
                  width={effectiveWidth(id, layout.columnWidths, live)}
                  last={position === columns.length - 1}
                  onStart={startDrag}
                  onStep={props.onStoreWidth}
                />
              </TableCell>
            );
          })}
        </TableRow>
      </TableHead>
      <TableBody>
        {rows.length === 0 ? (
          <TableRow>
            <TableCell colSpan={columns.length} align="center" sx={{ py: 4, color: "text.secondary" }}>
              {props.emptyText}
            </TableCell>
          </TableRow>
        ) : (
          <>
            {before > 0 && <tr aria-hidden="true" style={{ height: before }} />}
            {items.map((item) => {
              const placement = rows[item.index];
              const row = placement.project;
              const group = placement.group;
              return (
                <MemoRow
                  key={item.key as string}
                  rowKey={item.key as string}
                  index={item.index}
                  measure={virtualizer.measureElement}
                  placement={placement}
                  columns={columns}
                  grouping={grouping}
                  collapsed={group !== null && collapsed.has(group.id)}
                  languageMode={layout.languageDisplayMode}
                  derived={data.derivedById.get(row.id) as RowDerived}
                  selected={data.selected.has(row.id)}
                  favorite={data.favoriteIds.has(row.id)}
                  pinned={data.pinnedIds.has(row.id)}
                  preferencesEnabled={data.preferencesEnabled}
                  store={data.store}
                  groupIndex={data.groupIndex}
                  filters={data.filters}
                  now={data.now}
                  flags={data.flags}
                  marks={data.marks}
                  actions={data.actions}
                  resizing={live !== null}
                />
              );
            })}
            {after > 0 && <tr aria-hidden="true" style={{ height: after }} />}
          </>
        )}
      </TableBody>
    </Table>
  );
}
