// The "projects" view: every row of the merged inventory in one filterable, selectable table
// with the summary cards and the Action Center's queues above it. The shell remounts it per
// login, so selection and table state never outlive an account.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import FormControlLabel from "@mui/material/FormControlLabel";
import MenuItem from "@mui/material/MenuItem";
import Paper from "@mui/material/Paper";
import Switch from "@mui/material/Switch";
import TextField from "@mui/material/TextField";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";
import IconButton from "@mui/material/IconButton";
import Tooltip from "@mui/material/Tooltip";
import ArchiveIcon from "@mui/icons-material/Archive";
import HistoryIcon from "@mui/icons-material/History";
import VisibilityOffIcon from "@mui/icons-material/VisibilityOff";
import type { MetadataStore, ProjectCatalog, ProjectMetadata } from "../../api/types";
import { isEditableTarget } from "../../models/formats";
import { countActionQueues, type ActionQueue } from "../../models/health";
import { isPublishable, needsGit, type ProjectRow } from "../../models/inventory";
import { defaultSortDirection, type SortKey } from "../../models/sorting";
import { defaultTableViewState, type ColumnId, type TableLayout, type TableViewState } from "../../models/tablePreferences";
import { ActionCenter } from "./ActionCenter";
import type { CellFilters, RowActions } from "./cells";
import { totalWidth, visibleColumns, withGroupCollapsed, withStoredWidth, type LiveWidth } from "./columns";
import { OrganizationChipsRow, OrganizationFilters, StatusChipsRow } from "./FilterControls";
import { countOrganization, setShowArchived, setShowForks } from "./filters";
import {
  carrySelection,
  countText,
  deriveRows,
  headerCheckState,
  runPipeline,
  selectedRepositoryNames,
  toggleDisplayed,
  toggleOne,
} from "./rows";
import { deleteActiveView, saveNewView, selectView, stateToSave, toggleDefaultView, updateActiveView } from "./savedViews";
import { SavedViewControls } from "./SavedViewControls";
import { SearchField } from "./SearchField";
import { SummaryCards } from "./SummaryCards";
import { TableGrid } from "./TableGrid";
import { TableLayoutButton } from "./TableLayoutPopover";
import { TableTooltipLayer } from "./TableTooltips";
import { useTablePreferences } from "./useTablePreferences";
import { shellWindowServices, widenWindow, WIDENING_DELAY_MS } from "./widening";

export interface ProjectTableProps {
  /** The merged rows, in inventory order. */
  projects: ProjectRow[];
  /** The GitHub login, empty without one; pins and favourites need it. */
  login: string;
  /** GitHub work is not possible now (an operation or an inventory load runs, or none loaded yet). */
  busy: boolean;
  /** The last scan succeeded and no scan runs. */
  localActionsReady: boolean;
  favoriteIds: ReadonlySet<string>;
  pinnedIds: ReadonlySet<string>;
  /** The empty store while none is loaded. */
  metadataStore: MetadataStore;
  metadataReady: boolean;
  metadataReadOnly: boolean;
  metadataReadOnlyReason: string | null;
  /** The empty catalog while none is loaded. */
  catalog: ProjectCatalog;
  onToggleFavorite: (row: ProjectRow) => void;
  onTogglePinned: (row: ProjectRow) => void;
  onOpenExternal: (url: string) => void | Promise<void>;
  /** Archives (true) or unarchives the named repositories; the shell reports the outcome. */
  onArchive: (names: string[], archived: boolean) => void | Promise<void>;
  /** Makes the named repositories private (true) or public; the shell reports the outcome. */
  onVisibility: (names: string[], isPrivate: boolean) => void | Promise<void>;
  /** Hands the selected folders that need Git to the Git initialisation dialog. */
  onInitializeGit?: (rows: ProjectRow[]) => void;
  /** Opens the Runs view on its recent tab. */
  onOpenRuns?: () => void;
  /** Opens the publish flow for the selected publishable folders. */
  onPublish?: (rows: ProjectRow[], isPrivate: boolean) => void;
  /** A local operation runs (changes applied, a scan, a project command). */
  localMutationBusy?: boolean;
}

function LocalBulkButtons({
  projects,
  selected,
  onInitializeGit,
  onPublish,
  busy,
  localMutationBusy,
  localActionsReady,
}: Pick<ProjectTableProps, "projects" | "onInitializeGit" | "onPublish" | "busy" | "localMutationBusy" | "localActionsReady"> & {
  selected: ReadonlySet<string>;
}) {
  const chosen = projects.filter((row) => selected.has(row.id));
  const needing = chosen.filter(needsGit);
  const publishable = chosen.filter(isPublishable);
  const localBlocked = localMutationBusy === true || !localActionsReady;
  return (
    <>
      {onInitializeGit && needing.length > 0 && (
        <Button size="small" variant="outlined" disabled={localBlocked} onClick={() => onInitializeGit(needing)}>
          {`Initialize Git (${needing.length})`}
        </Button>
      )}
      {onPublish &&
        publishable.length > 0 &&
        ([true, false] as const).map((isPrivate) => (
          <Button key={String(isPrivate)} size="small" variant="outlined" disabled={busy || localBlocked} onClick={() => onPublish(publishable, isPrivate)}>
            {`Publish ${isPrivate ? "private" : "public"} (${publishable.length})…`}
          </Button>
        ))}
    </>
  );
}

const SORT_OPTIONS: readonly [SortKey, string][] = [
  ["added", "Recently added"],
  ["pushed", "Last push"],
  ["name", "Name"],
  ["category", "Category"],
  ["size", "Size"],
  ["stars", "Stars"],
  ["health", "Health"],
  ["language", "Language"],
  ["issues", "Open issues"],
  ["favorite", "Favorites first"],
  ["local", "Local first"],
];

const RELATIVE_TIME_REFRESH_MS = 60_000;

function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), RELATIVE_TIME_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

/** Widens the window when the table overflows it; waits for the inputs to settle first. */
function useWindowWidening(scrollRef: React.RefObject<HTMLDivElement | null>, inputs: readonly unknown[]) {
  useEffect(() => {
    const element = scrollRef.current;
    if (!element) return;
    const overflow = () => Math.max(0, Math.ceil(element.scrollWidth - element.clientWidth));
    if (overflow() <= 1) return;
    let current = true;
    const timer = setTimeout(() => {
      const measured = overflow();
      if (measured <= 1) return;
      void widenWindow(shellWindowServices, {
        overflow: measured,
        viewport: { width: window.innerWidth, height: window.innerHeight },
        isCurrent: () => current,
        log: (message) => console.warn(message),
      });
    }, WIDENING_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
    // The inputs are the column widths, the density and the number of displayed rows.
  }, inputs);
}

type BulkAction = "archive" | "private";

const BULK_BUTTONS: readonly [BulkAction, string, typeof ArchiveIcon][] = [
  ["archive", "Archive", ArchiveIcon],
  ["private", "Make private", VisibilityOffIcon],
];

export function ProjectTable(props: ProjectTableProps) {
  const { projects, login, metadataStore, metadataReady, catalog, favoriteIds, pinnedIds } = props;
  const [state, setState] = useState<TableViewState>(defaultTableViewState);
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [seenProjects, setSeenProjects] = useState(projects);
  if (seenProjects !== projects) {
    setSeenProjects(projects);
    setSelected((current) => carrySelection(seenProjects, projects, current));
  }
  const [live, setLive] = useState<LiveWidth | null>(null);
  const [searchFieldKey, setSearchFieldKey] = useState(0);
  const [bulkRunning, setBulkRunning] = useState<BulkAction | null>(null);
  const draft = useRef<string | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const now = useMinuteClock();

  const preferences = useTablePreferences(window.localStorage, login, metadataStore, metadataReady, state, setState);
  const store = metadataReady ? metadataStore : null;

  const derived = useMemo(() => deriveRows(projects, store, catalog, login), [projects, store, catalog, login]);
  const pipeline = useMemo(
    () => runPipeline(projects, derived, state, favoriteIds, pinnedIds),
    [projects, derived, state, favoriteIds, pinnedIds],
  );
  const metadataById = useMemo(() => {
    const map = new Map<string, ProjectMetadata>();
    for (const [id, facts] of derived.byId) map.set(id, facts.metadata);
    return map;
  }, [derived]);
  const queueCounts = useMemo(() => countActionQueues(projects, metadataById), [projects, metadataById]);
  const organizationCounts = useMemo(
    () => countOrganization(projects.map((row) => metadataById.get(row.id) as ProjectMetadata)),
    [projects, metadataById],
  );

  const changeState = useCallback((update: (state: TableViewState) => TableViewState) => setState(update), []);
  const changeLayout = useCallback(
    (update: (layout: TableLayout) => TableLayout) => setState((current) => ({ ...current, layout: update(current.layout) })),
    [],
  );

  // Callbacks reach rows through one stable object, so a new callback from the shell does not
  // render every row again.
  const latest = useRef(props);
  latest.current = props;
  const actions = useMemo<RowActions>(
    () => ({
      toggleSelected: (id) => setSelected((current) => toggleOne(current, id)),
      changeState,
      toggleCollapsed: (groupId) => changeLayout((layout) => withGroupCollapsed(layout, groupId)),
      togglePinned: (row) => latest.current.onTogglePinned(row),
      toggleFavorite: (row) => latest.current.onToggleFavorite(row),
      openExternal: (url) => void latest.current.onOpenExternal(url),
    }),
    [changeState, changeLayout],
  );
  const filters = useMemo<CellFilters>(
    () => ({ metadata: state.metadataFilters, facets: state.facetFilters, visibility: state.visibility }),
    [state.metadataFilters, state.facetFilters, state.visibility],
  );

  const columns = useMemo(() => visibleColumns(state.layout), [state.layout]);
  const displayedIds = useMemo(() => pipeline.laidOut.map((placement) => placement.project.id), [pipeline]);
  const repositoryNames = useMemo(() => selectedRepositoryNames(projects, selected), [projects, selected]);

  useWindowWidening(scrollRef, [totalWidth(columns, state.layout.columnWidths, live), state.layout.density, displayedIds.length]);

  const applySearch = useCallback((text: string) => setState((current) => (current.search === text ? current : { ...current, search: text })), []);
  const noteDraft = useCallback((text: string) => {
    draft.current = text;
  }, []);

  /** The state a saved-view operation stores; a pending search draft becomes the table's search too. */
  const takeStateToSave = () => {
    const saved = stateToSave(state, draft.current);
    if (saved !== state) setState(saved);
    return saved;
  };
  const kept = preferences.preferences;
  const viewActions = kept && {
    onSelect: (id: string | null) => {
      const change = selectView(kept, id, preferences.definitions);
      if (!change) return;
      if (change.state) {
        setState(change.state);
        draft.current = null;
        setSearchFieldKey((key) => key + 1);
      }
      preferences.write(change.preferences);
    },
    onSaveNew: (name: string) => {
      const next = saveNewView(kept, name, takeStateToSave(), crypto.randomUUID(), Date.now());
      if (next) preferences.write(next);
    },
    onUpdate: () => {
      const next = updateActiveView(kept, takeStateToSave(), Date.now());
      if (next) preferences.write(next);
    },
    onToggleDefault: () => {
      const next = toggleDefaultView(kept);
      if (next) preferences.write(next);
    },
    onDelete: () => {
      const next = deleteActiveView(kept);
      if (next) preferences.write(next);
    },
  };

  const chooseQueue = useCallback((actionFilter: ActionQueue) => setState((current) => ({ ...current, actionFilter })), []);
  const chooseSort = (key: SortKey) => setState((current) => ({ ...current, sort: key, sortDirection: defaultSortDirection(key) }));
  const sortByHeader = (key: SortKey) =>
    setState((current) =>
      current.sort === key
        ? { ...current, sortDirection: current.sortDirection === "asc" ? "desc" : "asc" }
        : { ...current, sort: key, sortDirection: defaultSortDirection(key) },
    );
  const storeWidth = useCallback((id: ColumnId, width: number) => changeLayout((layout) => withStoredWidth(layout, id, width)), [changeLayout]);

  const runBulk = async (action: BulkAction) => {
    setBulkRunning(action);
    try {
      if (action === "archive") await props.onArchive(repositoryNames, true);
      else await props.onVisibility(repositoryNames, true);
    } finally {
      setBulkRunning(null);
    }
  };

  const readOnlyText = `Portfolio data is read-only. ${
    props.metadataReadOnlyReason ?? "Refresh after the configured cloud storage becomes available again."
  }`;

  return (
    <Box
      role="region"
      aria-label="Projects"
      tabIndex={-1}
      sx={{ height: "100%", minHeight: 0, display: "flex", flexDirection: "column", gap: 1.5, p: 2, outline: "none" }}
    >
      <SummaryCards projects={projects} />
      {props.metadataReadOnly && <Alert severity="warning">{readOnlyText}</Alert>}
      {props.localActionsReady && metadataReady && (
        <ActionCenter
          counts={queueCounts}
          selected={state.actionFilter}
          onChange={chooseQueue}
        />
      )}
      <Paper variant="outlined" sx={{ flex: 1, minHeight: 240, display: "flex", flexDirection: "column", overflow: "hidden" }}>
        <Box role="toolbar" aria-label="Project table tools" sx={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 1, p: 1.5 }}>
          <SearchField key={searchFieldKey} value={state.search} onApply={applySearch} onDraft={noteDraft} />
          <ToggleButtonGroup
            exclusive
            size="small"
            value={state.visibility}
            onChange={(_, visibility: TableViewState["visibility"] | null) => {
              if (visibility) setState((current) => ({ ...current, visibility }));
            }}
          >
            <ToggleButton value="all">All</ToggleButton>
            <ToggleButton value="public">Public</ToggleButton>
            <ToggleButton value="private">Private</ToggleButton>
          </ToggleButtonGroup>
          <FormControlLabel
            control={
              <Switch size="small" checked={state.showArchived} onChange={(event) => setState((current) => setShowArchived(current, event.target.checked))} />
            }
            label="Archived"
          />
          <FormControlLabel
            control={<Switch size="small" checked={state.showForks} onChange={(event) => setState((current) => setShowForks(current, event.target.checked))} />}
            label="Forks"
          />
          {metadataReady && (
            <OrganizationFilters state={state} store={metadataStore} counts={organizationCounts} onChange={changeState} />
          )}
          <TextField
            select
            size="small"
            label="Sort"
            value={state.sort}
            onChange={(event) => chooseSort(event.target.value as SortKey)}
            sx={{ minWidth: 150 }}
          >
            {SORT_OPTIONS.map(([value, label]) => (
              <MenuItem key={value} value={value}>
                {label}
              </MenuItem>
            ))}
          </TextField>
          {kept && viewActions && <SavedViewControls preferences={kept} {...viewActions} />}
          <TableLayoutButton layout={state.layout} onChange={(layout) => changeLayout(() => layout)} />
          {props.onOpenRuns && (
            <Tooltip title="Open recent runs and completed project activity.">
              <IconButton size="small" aria-label="Open recent runs" onClick={props.onOpenRuns}>
                <HistoryIcon fontSize="small" />
              </IconButton>
            </Tooltip>
          )}
          <Typography variant="body2" color="text.secondary" data-project-count="">
            {countText(pipeline.laidOut.length, pipeline.passing.length, projects.length)}
          </Typography>
          <Box sx={{ flex: 1 }} />
          {selected.size > 0 && (
            <Box role="group" aria-label="Bulk actions" sx={{ display: "flex", alignItems: "center", gap: 1 }}>
              <Chip size="small" color="primary" label={`${selected.size} selected`} />
              <LocalBulkButtons {...props} selected={selected} />
              {repositoryNames.length > 0 &&
                BULK_BUTTONS.map(([action, label, Icon]) => (
                  <Button
                    key={action}
                    size="small"
                    variant="outlined"
                    disabled={props.busy}
                    startIcon={bulkRunning === action ? <CircularProgress size={16} /> : <Icon />}
                    onClick={() => void runBulk(action)}
                  >
                    {label}
                  </Button>
                ))}
            </Box>
          )}
        </Box>
        {preferences.error !== null && (
          <Alert severity="error" onClose={preferences.clearError} sx={{ mx: 1.5, mb: 1 }}>
            {preferences.error}
          </Alert>
        )}
        <StatusChipsRow facets={state.facetFilters} onChange={changeState} />
        {metadataReady && <OrganizationChipsRow state={state} store={metadataStore} onChange={changeState} />}
        <Box
          ref={scrollRef}
          data-project-table-scroll=""
          onContextMenu={(event) => {
            if (!isEditableTarget(event.target)) event.preventDefault();
          }}
          sx={{ flex: 1, minHeight: 0, overflow: "auto", borderTop: 1, borderColor: "divider" }}
        >
          <TableGrid
            scrollRef={scrollRef}
            rows={pipeline.laidOut}
            columns={columns}
            layout={state.layout}
            live={live}
            sort={state.sort}
            sortDirection={state.sortDirection}
            headerCheck={headerCheckState(displayedIds, selected)}
            emptyText={projects.length === 0 ? "No projects loaded — set a token and refresh." : "No projects match the filters."}
            data={{
              derivedById: derived.byId,
              selected,
              favoriteIds,
              pinnedIds,
              preferencesEnabled: login !== "",
              store: metadataStore,
              groupIndex: derived.groupIndex,
              filters,
              now,
              actions,
            }}
            onSort={sortByHeader}
            onToggleAll={() => setSelected((current) => toggleDisplayed(displayedIds, current))}
            onLiveWidth={setLive}
            onStoreWidth={storeWidth}
          />
          <TableTooltipLayer containerRef={scrollRef} />
        </Box>
      </Paper>
    </Box>
  );
}
