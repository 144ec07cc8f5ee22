// The "projects" view: every row of the merged inventory in one filterable, selectable table
// with the summary cards and the Action Center's queues above it. The shell remounts it per
// login, so selection and table state never outlive an account.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import Tooltip from "@mui/material/Tooltip";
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
import AccountTreeOutlinedIcon from "@mui/icons-material/AccountTreeOutlined";
import ArchiveIcon from "@mui/icons-material/Archive";
import EditOutlinedIcon from "@mui/icons-material/EditOutlined";
import HistoryIcon from "@mui/icons-material/History";
import VisibilityOffIcon from "@mui/icons-material/VisibilityOff";
import { isDeletionReauthorizationError, type DeletionProgress } from "../../api";
import type {
  AgentToolsView,
  AppIconGenerationResult,
  LocalProjectRequest,
  MetadataStore,
  ProjectCatalog,
  ProjectConfigCommand,
  ProjectGroupMember,
  ProjectGroupPreviewEntry,
  ProjectMetadata,
  RepoRequest,
} from "../../api/types";
import type { EffectiveProjectConfig } from "../../models/effectiveConfig";
import { assessGroupSelection } from "../../models/groups";
import { isEditableTarget } from "../../models/formats";
import { countActionQueues, type ActionQueue } from "../../models/health";
import { borders, surfaces } from "../../theme";
import { isPublishable, locatorKey, needsGit, resolveLocalExactly, resolveLocator, toLocator, type ProjectLocator, type ProjectRow } from "../../models/inventory";
import { BulkMetadataDialog } from "../project/BulkMetadataDialog";
import { OrganizationEditor } from "../project/OrganizationEditor";
import { OrganizeDialog } from "../project/OrganizeDialog";
import { ProjectGroupEditor } from "../project/ProjectGroupEditor";
import { ProjectResourcesDialog } from "../project/ProjectResourcesDialog";
import { ProjectWorkspacePage } from "../project/ProjectWorkspacePage";
import type { ReadmeCache } from "../project/ReadmeView";
import { PendingQuickIssue } from "../quickIssue/QuickIssueDialog";
import type { RequestedProjectAction } from "../shell/ShellController";
import { defaultSortDirection, type SortKey } from "../../models/sorting";
import { defaultTableViewState, type ColumnId, type TableLayout, type TableViewState } from "../../models/tablePreferences";
import { bulkDeleteState, bulkTrashState, type LaunchMarks, type RowFlags } from "../../models/rowActions";
import type { AgentSessionChoice } from "../../models/agents";
import { appIconEligibility, managedAgents, type AppIconTarget } from "../../models/appIcons";
import { sessionsFor } from "../../models/catalog";
import { remainingDeletionTargets, trashTargetOf, type TrashTarget } from "../../models/confirmations";
import { appIconButtonDisabledReason, appIconButtonLabel, CREATE_APP_ICONS_TOOLTIP } from "../../models/health";
import type { AccountGeneration } from "../../models/inventory";
import { AppIconDialog } from "../project/AppIconDialog";
import { DeletionConfirmation, TrashConfirmation } from "./Confirmations";
import DeleteForeverOutlinedIcon from "@mui/icons-material/DeleteForeverOutlined";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutline";
import { ActionCenter } from "./ActionCenter";
import { ActionsPanel } from "./RowMenus";
import type { ActionsPanelRequest, CellFilters, RowActions } from "./rowContext";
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
  /** A metadata save runs. */
  metadataSaving: boolean;
  /** The catalog has not loaded, or a project-settings save runs. */
  catalogBusy: boolean;
  /** A local change runs: changes applied, a full scan or a project command. */
  localMutationBusy: boolean;
  readmeCache: ReadmeCache;
  /** Each of these shows its own failure and rejects, so the dialog that called stays open. */
  onSaveMetadata: (store: MetadataStore) => Promise<void>;
  onSetProjectLink: (local: LocalProjectRequest, repository: string | null) => Promise<void>;
  onClearProjectLink: (local: LocalProjectRequest) => Promise<void>;
  onSaveProjectProtection: (local: LocalProjectRequest | null, github: RepoRequest | null, isProtected: boolean, reason: string | null) => Promise<void>;
  onSetProjectConfigEnabled: (local: LocalProjectRequest, enabled: boolean) => Promise<void>;
  onPreviewProjectGroup: (batch: ProjectGroupMember[]) => Promise<ProjectGroupPreviewEntry[]>;
  onSetProjectGroup: (batch: ProjectGroupMember[]) => Promise<void>;
  // Local tools, checkout, the destructive operations and app icons
  checkoutConfigured: boolean;
  checkoutName: string | null;
  agentTools: AgentToolsView | null;
  agentLaunchKey: string | null;
  todoLaunchProject: LocalProjectRequest | null;
  vscodeAvailable: boolean | null;
  vscodeLaunchProject: LocalProjectRequest | null;
  appIconActiveProjectIds: ReadonlySet<string>;
  accountGeneration: AccountGeneration;
  onOpenFolder: (local: LocalProjectRequest) => void | Promise<void>;
  onOpenInVscode: (local: LocalProjectRequest) => void | Promise<void>;
  onLaunchAgent: (local: LocalProjectRequest, agent: string, choice: AgentSessionChoice) => void | Promise<void>;
  onOpenTodo: (local: LocalProjectRequest, editor: string) => void | Promise<void>;
  onCheckout: (name: string) => void | Promise<void>;
  /** Answers the ids of the rows moved. */
  onTrashLocal: (targets: TrashTarget[]) => Promise<string[]>;
  /** Rejects with a reauthorization error for the names that need one. */
  onDelete: (names: string[], earlier?: DeletionProgress) => Promise<void>;
  onGenerateAppIcon: (target: AppIconTarget, agent: string, jobId: string) => Promise<AppIconGenerationResult>;
  onCancelAppIconJobs: (jobIds: string[]) => Promise<unknown>;
  onAppIconsChanged: (created: LocalProjectRequest[]) => Promise<void>;
  /** Hands folders that need Git to the Git initialisation dialog. */
  onInitializeGit: (rows: ProjectRow[]) => void;
  /** Opens the Runs view on its recent tab. */
  onOpenRuns: () => void;
  /** Opens the publish flow for publishable folders. */
  onPublish: (rows: ProjectRow[], isPrivate: boolean) => void;
  /** The run path of project commands: a destructive one asks for its typed confirmation first. */
  onRunProjectCommand: (row: ProjectRow, command: ProjectConfigCommand) => void;
  /** Rejects with the sentence the quick-issue dialog shows. */
  onCreateIssue: (repositoryName: string, title: string, body: string) => Promise<void>;
  /** Root id, NUL, folder, NUL, command index of the running project command. */
  projectCommandRunKey: string | null;
  /** An action on one project handed over by the palette or the Runs page; handled once. */
  requestedProjectAction: RequestedProjectAction | null;
  onRequestedProjectHandled: (message: string | null) => void;
}

function LocalBulkButtons({
  rows,
  onInitializeGit,
  onPublish,
  busy,
  localMutationBusy,
  localActionsReady,
}: Pick<ProjectTableProps, "onInitializeGit" | "onPublish" | "busy" | "localMutationBusy" | "localActionsReady"> & {
  /** The selected rows, in the order they were selected. */
  rows: readonly ProjectRow[];
}) {
  const needing = rows.filter(needsGit);
  const publishable = rows.filter(isPublishable);
  const localBlocked = localMutationBusy || !localActionsReady;
  return (
    <>
      {needing.length > 0 && (
        <Button size="small" variant="outlined" disabled={localBlocked} onClick={() => onInitializeGit(needing)}>
          {`Initialize Git (${needing.length})`}
        </Button>
      )}
      {publishable.length > 0 &&
        ([true, false] as const).map((isPrivate) => (
          <Button key={String(isPrivate)} size="small" variant="outlined" disabled={busy || localBlocked} onClick={() => onPublish(publishable, isPrivate)}>
            {`Publish ${isPrivate ? "private" : "public"} (${publishable.length})…`}
          </Button>
        ))}
    </>
  );
}

const GROUP_TOOLTIP = "Create or edit a parent/component group for the selected local projects";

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

// The default layout is wider than common windows. Overlay scrollbars show only while the table
// scrolls, so nothing would tell that columns lie to the right: the table's own bars stay drawn.
const ALWAYS_SHOWN_SCROLLBARS = {
  "&::-webkit-scrollbar": { width: 12, height: 12 },
  "&::-webkit-scrollbar-track, &::-webkit-scrollbar-corner": { backgroundColor: surfaces.sunken },
  "&::-webkit-scrollbar-thumb": {
    backgroundColor: borders.strong,
    backgroundClip: "content-box",
    border: "3px solid transparent",
    borderRadius: 6,
  },
  "&::-webkit-scrollbar-thumb:hover": { backgroundColor: "rgba(255,255,255,0.28)" },
} as const;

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
  const [opened, setOpened] = useState<ProjectLocator | null>(null);
  const [inspectRequest, setInspectRequest] = useState(0);
  const [organizeTarget, setOrganizeTarget] = useState<ProjectLocator | null>(null);
  const [resourcesTarget, setResourcesTarget] = useState<ProjectLocator | null>(null);
  const [bulkMetadataOpen, setBulkMetadataOpen] = useState(false);
  const [labelsOpen, setLabelsOpen] = useState(false);
  const [groupEditorOpen, setGroupEditorOpen] = useState(false);
  const [actionsPanel, setActionsPanel] = useState<ActionsPanelRequest | null>(null);
  const [trashTargets, setTrashTargets] = useState<TrashTarget[] | null>(null);
  const [deleteNames, setDeleteNames] = useState<string[] | null>(null);
  const [appIconTargets, setAppIconTargets] = useState<AppIconTarget[] | null>(null);
  const [quickIssueRepo, setQuickIssueRepo] = useState<string | null>(null);
  const returnTo = useRef<{ locator: ProjectLocator; top: number; left: number } | null>(null);
  const regionRef = useRef<HTMLDivElement>(null);
  const draft = useRef<string | null>(null);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  // The body's virtualiser reads the scroll element after its own mount, before the parent's
  // ref is set; coming back from a project page the rows are already there and nothing else
  // would render again, so the element's arrival renders once more.
  const [, setScrollMounts] = useState(0);
  const attachScroll = useCallback((element: HTMLDivElement | null) => {
    scrollRef.current = element;
    if (element) setScrollMounts((count) => count + 1);
  }, []);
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

  const openProject = (row: ProjectRow, inspect: boolean) => {
    const scroll = scrollRef.current;
    returnTo.current = { locator: toLocator(row), top: scroll?.scrollTop ?? 0, left: scroll?.scrollLeft ?? 0 };
    setInspectRequest((current) => (inspect ? current + 1 : 0));
    setOpened(toLocator(row));
  };
  const openProjectRef = useRef(openProject);
  openProjectRef.current = openProject;
  // The dialog gets what the rows are when it opens and keeps it while it runs.
  const openAppIcons = (rows: readonly ProjectRow[]) => {
    const targets = rows.flatMap((row) => {
      const config = derived.byId.get(row.id)?.config;
      return config ? [{ project: row, config }] : [];
    });
    if (targets.length > 0) setAppIconTargets(targets);
  };
  const openAppIconsRef = useRef(openAppIcons);
  openAppIconsRef.current = openAppIcons;
  const actions = useMemo<RowActions>(
    () => ({
      toggleSelected: (id) => setSelected((current) => toggleOne(current, id)),
      changeState,
      toggleCollapsed: (groupId) => changeLayout((layout) => withGroupCollapsed(layout, groupId)),
      togglePinned: (row) => latest.current.onTogglePinned(row),
      toggleFavorite: (row) => latest.current.onToggleFavorite(row),
      openExternal: (url) => void latest.current.onOpenExternal(url),
      openProject: (row) => openProjectRef.current(row, false),
      inspectChanges: (row) => openProjectRef.current(row, true),
      organize: (row) => setOrganizeTarget(toLocator(row)),
      manageResources: (row) => setResourcesTarget(toLocator(row)),
      archive: (name, archived) => void latest.current.onArchive([name], archived),
      visibility: (name, isPrivate) => void latest.current.onVisibility([name], isPrivate),
      openActionsPanel: setActionsPanel,
      openFolder: (local) => void latest.current.onOpenFolder(local),
      openInVscode: (local) => void latest.current.onOpenInVscode(local),
      launchAgent: (local, agent, choice) => void latest.current.onLaunchAgent(local, agent, choice),
      openTodo: (local, editor) => void latest.current.onOpenTodo(local, editor),
      checkout: (name) => void latest.current.onCheckout(name),
      trash: (row) => {
        const target = trashTargetOf(row);
        if (target) setTrashTargets([target]);
      },
      deleteRepository: (name) => setDeleteNames([name]),
      createAppIcon: (row) => openAppIconsRef.current([row]),
      quickIssue: (row) => setQuickIssueRepo(row.repo?.name ?? null),
      runProjectCommand: (row, command) => latest.current.onRunProjectCommand(row, command),
      initializeGit: (row) => latest.current.onInitializeGit([row]),
      publish: (row, isPrivate) => latest.current.onPublish([row], isPrivate),
    }),
    [changeState, changeLayout],
  );
  const marks = useMemo<LaunchMarks>(
    () => ({
      catalogBusy: props.catalogBusy,
      checkoutConfigured: props.checkoutConfigured,
      checkoutName: props.checkoutName,
      vscodeAvailable: props.vscodeAvailable,
      vscodeLaunchProject: props.vscodeLaunchProject,
      agentTools: props.agentTools,
      agentLaunchKey: props.agentLaunchKey,
      todoLaunchProject: props.todoLaunchProject,
      appIconActiveProjectIds: props.appIconActiveProjectIds,
      projectCommandRunKey: props.projectCommandRunKey,
    }),
    [
      props.catalogBusy,
      props.checkoutConfigured,
      props.checkoutName,
      props.vscodeAvailable,
      props.vscodeLaunchProject,
      props.agentTools,
      props.agentLaunchKey,
      props.todoLaunchProject,
      props.appIconActiveProjectIds,
      props.projectCommandRunKey,
    ],
  );
  const flags = useMemo<RowFlags>(
    () => ({
      busy: props.busy,
      localActionsReady: props.localActionsReady,
      localMutationBusy: props.localMutationBusy,
      metadataReady,
      metadataReadOnly: props.metadataReadOnly,
      metadataSaving: props.metadataSaving,
    }),
    [props.busy, props.localActionsReady, props.localMutationBusy, metadataReady, props.metadataReadOnly, props.metadataSaving],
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

  const requested = props.requestedProjectAction;
  useEffect(() => {
    if (requested === null) return;
    // An app icon is made for exactly the folder of the run, never a namesake.
    const row = (requested.action === "app-icon" ? resolveLocalExactly : resolveLocator)(latest.current.projects, requested.locator);
    if (row === null) {
      latest.current.onRequestedProjectHandled("The project for this run is no longer available.");
      return;
    }
    if (requested.action === "app-icon") {
      // The row may have changed since the action was offered: it opens only while still eligible.
      const reason = appIconReasonsRef.current.get(row.id) ?? null;
      if (reason !== null) {
        latest.current.onRequestedProjectHandled(reason);
        return;
      }
      openAppIconsRef.current([row]);
    } else if (requested.action === "details" || requested.action === "inspect-changes") openProjectRef.current(row, requested.action === "inspect-changes");
    else if (requested.action === "organize") setOrganizeTarget(toLocator(row));
    else setResourcesTarget(toLocator(row));
    latest.current.onRequestedProjectHandled(null);
  }, [requested]);

  const openedProject = opened ? resolveLocator(projects, opened) : null;
  // A project that vanished while its page was open closes the page quietly.
  if (opened !== null && openedProject === null) setOpened(null);

  const closeProject = () => {
    setOpened(null);
    setInspectRequest(0);
  };
  // After the page is gone: the table's scroll offsets come back and the row it was opened from
  // takes focus, or the region when that row is no longer shown.
  useEffect(() => {
    if (opened !== null || returnTo.current === null) return;
    const target = returnTo.current;
    const frame = requestAnimationFrame(() => {
      returnTo.current = null;
      const scroll = scrollRef.current;
      if (scroll) scroll.scrollTo(target.left, target.top);
      const key = locatorKey(target.locator);
      const row = [...(scroll?.querySelectorAll<HTMLElement>("tr[data-project-row-key]") ?? [])].find((element) => element.dataset.projectRowKey === key);
      (row ?? regionRef.current)?.focus({ preventScroll: true });
    });
    return () => cancelAnimationFrame(frame);
  }, [opened]);

  const configs = useMemo(() => {
    const map = new Map<string, EffectiveProjectConfig>();
    for (const [id, facts] of derived.byId) map.set(id, facts.config);
    return map;
  }, [derived]);
  const selectedRows = useMemo(() => {
    const order = [...selected];
    return projects.filter((row) => selected.has(row.id)).sort((a, b) => order.indexOf(a.id) - order.indexOf(b.id));
  }, [projects, selected]);
  const groupAssessment = useMemo(() => assessGroupSelection(selectedRows, configs, derived.groupIndex), [selectedRows, configs, derived.groupIndex]);
  const metadataEditable = metadataReady && !props.metadataReadOnly && !props.metadataSaving;
  const groupDisabled = !groupAssessment.allowed || props.catalogBusy || props.localMutationBusy || !props.localActionsReady;
  const organizeRow = organizeTarget ? resolveLocator(projects, organizeTarget) : null;
  const resourcesRow = resourcesTarget ? resolveLocator(projects, resourcesTarget) : null;

  const appIconReasons = useMemo(() => {
    const reasons = new Map<string, string | null>();
    for (const row of projects) {
      if (reasons.has(row.id)) continue;
      const config = derived.byId.get(row.id)?.config ?? null;
      reasons.set(row.id, appIconEligibility(row, config, props.localActionsReady, props.localMutationBusy, props.appIconActiveProjectIds).reason);
    }
    return reasons;
  }, [projects, derived, props.localActionsReady, props.localMutationBusy, props.appIconActiveProjectIds]);
  const appIconReasonsRef = useRef(appIconReasons);
  appIconReasonsRef.current = appIconReasons;
  const eligibleIconRows = useMemo(() => projects.filter((row, index) => appIconReasons.get(row.id) === null && projects.findIndex((other) => other.id === row.id) === index), [projects, appIconReasons]);
  const appIconButton = {
    runningJobs: props.appIconActiveProjectIds.size,
    eligibleCount: eligibleIconRows.length,
    agentToolsLoaded: props.agentTools !== null,
    hasManagedAgent: managedAgents(props.agentTools).length > 0,
  };
  const selectedLocalRows = selectedRows.filter((row) => row.local !== null);
  const selectedRepositoryRows = selectedRows.filter((row) => row.repo !== null);
  const bulkTrash = bulkTrashState(flags, marks, selectedLocalRows, selectedLocalRows.filter((row) => derived.byId.get(row.id)?.protection).length);
  const bulkDelete = bulkDeleteState(flags, marks, selectedRepositoryRows.filter((row) => derived.byId.get(row.id)?.protection).length);
  const trashSelected = () => setTrashTargets(selectedLocalRows.flatMap((row) => trashTargetOf(row) ?? []));
  const onTrashConfirmed = async (targets: TrashTarget[]) => {
    const moved = await props.onTrashLocal(targets);
    if (moved.length > 0) setSelected((current) => new Set([...current].filter((id) => !moved.includes(id))));
  };
  const onDeleteConfirmed = async (names: string[], earlier?: DeletionProgress) => {
    const lower = (list: readonly string[]) => new Set(list.map((name) => name.toLowerCase()));
    const gone = lower(names);
    const requested = latest.current.projects.filter((row) => row.repo !== null && gone.has(row.repo.name.toLowerCase()));
    // By now the inventory may have dropped the repositories, and the selection carried a matched
    // folder over to its local row: each requested row leaves under its old id and under the id
    // it carries now.
    const leave = (rows: readonly ProjectRow[]) => {
      const leaving = new Set(rows.map((row) => row.id));
      for (const id of carrySelection(rows, latest.current.projects, leaving)) leaving.add(id);
      setSelected((current) => new Set([...current].filter((id) => !leaving.has(id))));
    };
    try {
      await props.onDelete(names, earlier);
    } catch (error) {
      // Names that need a new authorization reject the batch after the others were done: those
      // leave as after any batch, the pending ones stay selected for the retry.
      if (isDeletionReauthorizationError(error)) {
        const pending = lower(remainingDeletionTargets(names, error.targets));
        leave(requested.filter((row) => !pending.has(row.repo?.name.toLowerCase() ?? "")));
      }
      throw error;
    }
    leave(requested);
  };

  const panelRow = actionsPanel ? (projects.find((row) => row.id === actionsPanel.row.id) ?? null) : null;
  const dialogs = (
    <>
      {actionsPanel && panelRow && (
        <ActionsPanel
          request={{ ...actionsPanel, row: panelRow }}
          context={{
            flags,
            marks,
            sessions: panelRow.local ? sessionsFor(catalog, panelRow.local) : [],
            appIconReason: appIconReasons.get(panelRow.id) ?? null,
            actions,
            preferencesEnabled: login !== "",
            pinned: pinnedIds.has(panelRow.id),
            favorite: favoriteIds.has(panelRow.id),
            store: metadataStore,
            resources: derived.byId.get(panelRow.id)?.metadata.resources ?? [],
            commands: derived.byId.get(panelRow.id)?.config.commands ?? [],
            projectCommandRunKey: props.projectCommandRunKey,
          }}
          onClose={() => setActionsPanel(null)}
        />
      )}
      <PendingQuickIssue repoName={quickIssueRepo} onClose={() => setQuickIssueRepo(null)} onCreateIssue={props.onCreateIssue} />
      <OrganizeDialog
        project={organizeRow}
        login={login}
        store={metadataStore}
        readOnly={props.metadataReadOnly}
        projectConfig={organizeRow ? (configs.get(organizeRow.id) ?? null) : null}
        onClose={() => setOrganizeTarget(null)}
        onSave={props.onSaveMetadata}
      />
      <ProjectResourcesDialog
        project={resourcesRow}
        login={login}
        store={metadataStore}
        readOnly={props.metadataReadOnly}
        onClose={() => setResourcesTarget(null)}
        onSave={props.onSaveMetadata}
        onOpenExternal={(url) => void props.onOpenExternal(url)}
      />
      <BulkMetadataDialog
        rows={bulkMetadataOpen ? selectedRows : null}
        login={login}
        store={metadataStore}
        readOnly={props.metadataReadOnly}
        onSave={props.onSaveMetadata}
        onClose={() => setBulkMetadataOpen(false)}
      />
      <OrganizationEditor
        open={labelsOpen}
        store={metadataStore}
        readOnly={props.metadataReadOnly}
        onSave={props.onSaveMetadata}
        onClose={() => setLabelsOpen(false)}
      />
      <TrashConfirmation targets={trashTargets} onClose={() => setTrashTargets(null)} onConfirm={(targets) => void onTrashConfirmed(targets)} />
      <DeletionConfirmation names={deleteNames} accountGeneration={props.accountGeneration} onDelete={onDeleteConfirmed} onClose={() => setDeleteNames(null)} />
      <AppIconDialog
        open={appIconTargets !== null}
        targets={appIconTargets ?? []}
        agents={props.agentTools?.agents ?? []}
        onGenerate={props.onGenerateAppIcon}
        onCancel={props.onCancelAppIconJobs}
        onFinished={props.onAppIconsChanged}
        onClose={() => setAppIconTargets(null)}
      />
      <ProjectGroupEditor
        projects={groupEditorOpen ? selectedRows : null}
        configs={configs}
        groupIndex={derived.groupIndex}
        assessment={groupEditorOpen ? groupAssessment : null}
        busy={props.catalogBusy || props.localMutationBusy || !props.localActionsReady}
        onClose={() => setGroupEditorOpen(false)}
        onPreview={props.onPreviewProjectGroup}
        onSave={async (batch) => {
          await props.onSetProjectGroup(batch);
          setSelected(new Set());
        }}
      />
    </>
  );

  if (openedProject !== null) {
    return (
      <>
        <ProjectWorkspacePage
          project={openedProject}
          projects={projects}
          login={login}
          catalog={catalog}
          metadataStore={metadataStore}
          metadataReady={metadataReady}
          metadataReadOnly={props.metadataReadOnly || props.metadataSaving}
          catalogBusy={props.catalogBusy}
          actionsBusy={props.localMutationBusy}
          localActionsReady={props.localActionsReady}
          inspectChangesRequest={inspectRequest}
          config={configs.get(openedProject.id) ?? null}
          groupIndex={derived.groupIndex}
          readmeCache={props.readmeCache}
          onBack={closeProject}
          onSetLink={props.onSetProjectLink}
          onClearLink={props.onClearProjectLink}
          onSaveProtection={props.onSaveProjectProtection}
          onSetProjectConfigEnabled={props.onSetProjectConfigEnabled}
          onEditMetadata={(row) => setOrganizeTarget(toLocator(row))}
          onManageResources={(row) => setResourcesTarget(toLocator(row))}
          onOpenProject={(row) => openProject(row, false)}
          agentTools={props.agentTools}
          agentLaunchKey={props.agentLaunchKey}
          todoLaunchProject={props.todoLaunchProject}
          onLaunchAgent={props.onLaunchAgent}
          onOpenTodo={props.onOpenTodo}
          publishBusy={props.busy || props.localMutationBusy}
          onInitializeGit={(row) => props.onInitializeGit([row])}
          onPublish={(row, isPrivate) => props.onPublish([row], isPrivate)}
        />
        {dialogs}
      </>
    );
  }

  const readOnlyText = `Portfolio data is read-only. ${
    props.metadataReadOnlyReason ?? "Refresh after the configured cloud storage becomes available again."
  }`;

  return (
    <Box
      ref={regionRef}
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
          appIcons={{
            label: appIconButtonLabel(appIconButton),
            reason: appIconButtonDisabledReason(appIconButton),
            tooltip: CREATE_APP_ICONS_TOOLTIP,
            running: appIconButton.runningJobs > 0,
            onCreate: () => openAppIcons(eligibleIconRows),
          }}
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
            <OrganizationFilters
              state={state}
              store={metadataStore}
              counts={organizationCounts}
              onChange={changeState}
              manageDisabled={props.metadataReadOnly || props.metadataSaving}
              onManageLabels={() => setLabelsOpen(true)}
            />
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
          <Tooltip title="Open recent runs and completed project activity.">
            <IconButton size="small" aria-label="Open recent runs" onClick={props.onOpenRuns}>
              <HistoryIcon fontSize="small" />
            </IconButton>
          </Tooltip>
          <Typography variant="body2" color="text.secondary" data-project-count="">
            {countText(pipeline.laidOut.length, pipeline.passing.length, projects.length)}
          </Typography>
          <Box sx={{ flex: 1 }} />
          {selected.size > 0 && (
            <Box role="group" aria-label="Bulk actions" sx={{ display: "flex", alignItems: "center", gap: 1 }}>
              <Chip size="small" color="primary" label={`${selected.size} selected`} />
              <Button size="small" variant="outlined" disabled={!metadataEditable} startIcon={<EditOutlinedIcon />} onClick={() => setBulkMetadataOpen(true)}>
                Edit metadata…
              </Button>
              <Tooltip title={groupAssessment.reason ?? GROUP_TOOLTIP}>
                <span>
                  <Button size="small" variant="outlined" disabled={groupDisabled} startIcon={<AccountTreeOutlinedIcon />} onClick={() => setGroupEditorOpen(true)}>
                    Group projects…
                  </Button>
                </span>
              </Tooltip>
              <LocalBulkButtons {...props} rows={selectedRows} />
              {selectedLocalRows.length > 0 && (
                <Tooltip title={bulkTrash.text}>
                  <span>
                    <Button size="small" variant="outlined" color="error" disabled={bulkTrash.disabled} startIcon={<DeleteOutlineIcon />} onClick={trashSelected}>
                      Move to Trash…
                    </Button>
                  </span>
                </Tooltip>
              )}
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
              {repositoryNames.length > 0 && (
                <Tooltip title={bulkDelete.text}>
                  <span>
                    <Button
                      size="small"
                      variant="outlined"
                      color="error"
                      disabled={bulkDelete.disabled}
                      startIcon={<DeleteForeverOutlinedIcon />}
                      onClick={() => setDeleteNames([...repositoryNames])}
                    >
                      Delete from GitHub…
                    </Button>
                  </span>
                </Tooltip>
              )}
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
          ref={attachScroll}
          data-project-table-scroll=""
          onContextMenu={(event) => {
            if (!isEditableTarget(event.target)) event.preventDefault();
          }}
          sx={{ flex: 1, minHeight: 0, overflow: "auto", borderTop: 1, borderColor: "divider", ...ALWAYS_SHOWN_SCROLLBARS }}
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
              flags,
              marks,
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
      {dialogs}
    </Box>
  );
}
