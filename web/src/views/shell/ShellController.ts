// The page's shared state and every operation that changes it. The shell
// component renders from the state and hands the operations to the views; the
// operations read the latest state here, never a render's copy, so an answer
// that arrives late is judged against what is true now.
//
// Stale answers are dropped by tickets: the account generation for GitHub
// data, the scan counter for full and incremental scans, the catalog sequence
// for catalog loads, and for start-up loads the shell's own lifetime.

import {
  availableProjectEditors,
  cancelProjectAppIconJobs,
  checkoutRepo,
  clearGithubToken,
  deleteRepo,
  generateProjectAppIcon,
  GitHubDeletionReauthorizationRequiredError,
  isDeletionReauthorizationError,
  NO_DELETION_PROGRESS,
  type DeletionProgress,
  launchProjectAgent,
  openLocalFolder,
  openProjectEditor,
  openProjectTodo,
  trashLocalProject,
  clearProjectLink,
  createIssue,
  errorText,
  fetchAllRepos,
  hasGithubToken,
  holdSubscription,
  listenLocalFsChanged,
  loadAgentToolSettings,
  loadMovedKeyRoots,
  loadOnboardingState,
  loadProjectCatalog,
  loadWorkspaceSettings,
  markMovedKeyRoots,
  openExternalUrl,
  previewProjectGroup,
  projectMetadataStorageStatus,
  saveAgentToolSettings,
  saveGithubToken,
  saveOnboardingState,
  saveWorkspaceSettings,
  scanBuilds,
  scanLocalDelta,
  setArchived,
  setPrivate,
  setProjectConfigEnabled,
  setProjectGroup,
  setProjectLink,
  setProjectProtection,
  workspaceRevision,
} from "../../api";
import type {
  AppIconGenerationResult,
  AgentToolSettings,
  AgentToolsView,
  LocalFsChangedEvent,
  LocalProjectRequest,
  MetadataStorageStatus,
  MetadataStore,
  OnboardingState,
  ProjectCatalog,
  ProjectGroupMember,
  ProjectGroupPreviewEntry,
  RepoRequest,
  RepositorySummary,
  WorkspaceScanResult,
  WorkspaceSettings,
} from "../../api/types";
import {
  CatalogSequence,
  LINK_NEEDS_ACCOUNT,
  readRowPreferences,
  ROW_PREFERENCES_KEY,
  togglePreference,
  type RowPreference,
  type RowPreferences,
} from "../../models/catalog";
import { agentLaunchKey, type AgentSessionChoice } from "../../models/agents";
import { appIconRequest, type AppIconTarget } from "../../models/appIcons";
import { linksOfOwner } from "../../models/catalog";
import { trashTargetName, type TrashTarget } from "../../models/confirmations";
import { AccountGeneration, GITHUB_WEB_HOST, localKey, matchProjects, runPool, toLocator, type PoolFailure, type PoolResult, type ProjectLocator, type ProjectRow } from "../../models/inventory";
import { isMetadataReadOnly, loadMetadata, MetadataSaveError, metadataCommands, saveMetadata, type MetadataLoadOutcome } from "../../models/metadata";
import {
  isMoved,
  isStoreMoved,
  moveFoldedMetadataKeys,
  moveFoldedPreferenceKeys,
  replayKeyMoves,
  wholeScannedRoots,
  withMovedMarks,
  type KeyMove,
} from "../../models/foldedKeys";
import { reduceRuns, sessionRunId, withoutAccountRuns, type RunEvent, type RunRecord } from "../../models/runs";
import { initialUpdaterState, isNavigationLocked, reduceUpdater, type UpdaterState } from "../../models/updater";
import { bulkReport, deletionReport, type BulkReport } from "./bulkReport";
import type { Message, Severity } from "./messages";
import {
  forgetItem,
  INVENTORY_CACHE_KEY,
  isRejectedTokenText,
  LEGACY_TOKEN_KEY,
  readInventoryCache,
  readLegacyToken,
  writeInventoryCache,
  type PageStorage,
} from "./pageStorage";
import { mergeScanDelta } from "./scanMerge";
import { UpdateFlow } from "./updateFlow";
import { InheritedJobs } from "./inheritedJobs";
import type { RunsTab } from "../runs/runsView";
import { FlowController } from "./FlowController";
import type { FlowState } from "./flowHost";

export const REVISION_POLL_MS = 300_000;
export const BULK_GITHUB_CONCURRENCY = 5;

export const ACCOUNT_CHANGED_BEFORE_START = "The GitHub account changed before this operation started";
export const ACCOUNT_CHANGED_BEFORE_FINISH = "The GitHub account changed before this operation finished";
const WATCHING_UNAVAILABLE = "Native workspace watching is unavailable; periodic reconciliation remains active. ";
const SCAN_CATALOG_FAILED = "Projects were scanned, but configuration preferences could not be refreshed: ";
const DELTA_CATALOG_FAILED = "Projects were rescanned, but configuration preferences could not be refreshed: ";
const DELTA_FAILED = "Incremental scan failed; refreshing all projects. ";
const GROUP_ACTIVITY_FAILED = "Activity history could not be refreshed: ";
const GROUP_REFRESH_FAILED = "The project files were saved, but the project list could not be refreshed. Use Refresh to reconcile it.";

/** The flows' part (Git initialisation, publishing, project commands) is FlowState. */
export interface ShellState extends FlowState {
  repos: RepositorySummary[] | null;
  inventoryReady: boolean;
  githubRefreshing: boolean;
  scan: WorkspaceScanResult | null;
  /** A full scan runs. */
  scanning: boolean;
  localActionsReady: boolean;
  workspaceSettings: WorkspaceSettings | null;
  onboarding: OnboardingState | null;
  onboardingOpen: boolean;
  catalog: ProjectCatalog | null;
  metadataStore: MetadataStore | null;
  storageStatus: MetadataStorageStatus | null;
  preferences: RowPreferences;
  applyingChanges: boolean;
  /** A metadata save runs. */
  metadataSaving: boolean;
  /** A link, protection, configuration switch or group save runs. */
  catalogSaving: boolean;
  workspaceDialogOpen: boolean;
  tokenDialogOpen: boolean;
  message: Message | null;
  view: ShellView;
  agentTools: AgentToolsView | null;
  agentToolsLoading: boolean;
  /** Null while unknown. */
  vscodeAvailable: boolean | null;
  vscodeDetecting: boolean;
  agentSettingsSaving: boolean;
  /** The settings view holds developer tool edits that are not saved. */
  toolDraftDirty: boolean;
  updaterState: UpdaterState;
  runs: RunRecord[];
  /** The repository being checked out. */
  checkoutName: string | null;
  vscodeLaunchProject: LocalProjectRequest | null;
  agentLaunchKey: string | null;
  todoLaunchProject: LocalProjectRequest | null;
  /** Running app-icon jobs: job id to project row id. */
  appIconJobs: ReadonlyMap<string, string>;
  runsTab: RunsTab;
  paletteOpen: boolean;
  requestedProjectAction: RequestedProjectAction | null;
}

/**
 * An operation that an update's install or restart must not cut short is running, or a form
 * holds work that a restart would lose.
 */
export function isAppMutationBusy(state: ShellState): boolean {
  return (
    isLocalMutationBusy(state) ||
    state.agentSettingsSaving ||
    state.toolDraftDirty ||
    state.workspaceDialogOpen ||
    state.tokenDialogOpen ||
    state.checkoutName !== null ||
    state.vscodeLaunchProject !== null ||
    state.agentLaunchKey !== null ||
    state.todoLaunchProject !== null ||
    state.gitInit !== null ||
    state.publish !== null ||
    state.publishRetry !== null ||
    state.publishRetryLoading
  );
}

/** A local operation runs: changes applied, a full scan, a project command or an app-icon job. */
export function isLocalMutationBusy(state: ShellState): boolean {
  return state.applyingChanges || state.scanning || state.projectCommandRunKey !== null || state.appIconJobs.size > 0;
}

export type ShellView = "projects" | "settings" | "statistics" | "runs";

/** A project action the projects view carries out for the palette or the Runs page. */
export interface RequestedProjectAction {
  action: "details" | "inspect-changes" | "organize" | "resources" | "app-icon";
  locator: ProjectLocator;
}

function initialState(storage: PageStorage): ShellState {
  const cached = readInventoryCache(storage);
  return {
    login: cached?.login ?? "",
    repos: cached?.repos ?? null,
    hasToken: null,
    inventoryReady: false,
    githubRefreshing: false,
    scan: null,
    scanning: false,
    localActionsReady: false,
    workspaceSettings: null,
    onboarding: null,
    onboardingOpen: false,
    catalog: null,
    metadataStore: null,
    storageStatus: null,
    preferences: readRowPreferences(storage),
    applyingChanges: false,
    metadataSaving: false,
    catalogSaving: false,
    workspaceDialogOpen: false,
    tokenDialogOpen: false,
    message: null,
    view: "projects",
    agentTools: null,
    agentToolsLoading: false,
    vscodeAvailable: null,
    vscodeDetecting: false,
    agentSettingsSaving: false,
    toolDraftDirty: false,
    updaterState: initialUpdaterState(),
    runs: [],
    checkoutName: null,
    vscodeLaunchProject: null,
    agentLaunchKey: null,
    todoLaunchProject: null,
    appIconJobs: new Map(),
    runsTab: "active",
    paletteOpen: false,
    gitInit: null,
    publish: null,
    publishRetry: null,
    publishRetryLoading: false,
    projectCommandRunKey: null,
    requestedProjectAction: null,
  };
}

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

function readChanges(value: unknown): LocalProjectRequest[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (change): change is LocalProjectRequest =>
      typeof change === "object" && change !== null && typeof change.rootId === "string" && typeof change.folder === "string",
  );
}

export class ShellController {
  readonly generation = new AccountGeneration();
  private state: ShellState;
  private readonly listeners = new Set<() => void>();
  private messageSerial = 0;

  // Counters and marks that are never shown.
  private lifetime = 0;
  private knownRevision: string | null = null;
  private scanRequest = 0;
  private fullScanRunning = false;
  private forceRescan = false;
  private lastEventGeneration = 0;
  private revisionErrorShown = false;
  private revisionCheckRunning = false;
  private readonly catalogSequence = new CatalogSequence();
  private inventoryLoad: number | null = null;
  private eventQueue: Promise<unknown> = Promise.resolve();
  private vscodeRequest = 0;
  // The moves of lower-case keys (see models/foldedKeys): each metadata load and the preferences
  // read at start-up are judged once per root, with the scan then present.
  private metadataLoads = 0;
  private metadataMoveJudged: { load: number; roots: Set<string> } = { load: 0, roots: new Set() };
  private readonly marksMoveJudged = new Set<string>();
  /**
   * The roots whose metadata keys are settled on this machine, which the core keeps beside the
   * roots themselves: null until read. Settling writes nothing to the metadata store, which other
   * machines share; only a move that changes a record does.
   */
  private settledRoots: Set<string> | null = null;
  private settledRootsReading = false;
  private settledRootsErrorShown = false;
  /** Metadata moves handed to a save or left for the next one; every later save carries them too. */
  private readonly metadataMoves: KeyMove[][] = [];
  /** Roots whose moves wait for a save; the first save that succeeds settles them. */
  private readonly rootsAwaitingSave = new Set<string>();
  readonly updates = new UpdateFlow({
    updaterState: () => this.state.updaterState,
    dispatch: (event) => this.set({ updaterState: reduceUpdater(this.state.updaterState, event) }),
    appMutationBusy: () => isAppMutationBusy(this.state),
    recordRun: (event) => this.recordRun(event),
  });
  /** The palette's, the Runs page's and the bulk bar's flows; their state lives here. */
  readonly flows: FlowController = new FlowController(this, (patch) => this.set(patch));
  /** What a page before this one started and the core still runs. */
  private readonly inheritedJobs = new InheritedJobs({
    getState: () => this.state,
    set: (patch) => this.set(patch),
    recordRun: (event) => this.recordRun(event),
    rowOfLocal: (local) => this.rowOfLocal(local),
    deltaScan: (changes) => this.deltaScan(changes),
    reloadCatalog: () => this.reloadCatalog(),
    notify: (message, severity) => this.notify(message, severity),
  });

  constructor(private readonly storage: PageStorage) {
    this.state = initialState(storage);
  }

  readonly getState = (): ShellState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<ShellState>): void {
    // Runs over another account's repositories disappear with that account, wherever the login changes.
    if (patch.login !== undefined && patch.login !== this.state.login) {
      patch = { ...patch, runs: withoutAccountRuns(patch.runs ?? this.state.runs) };
    }
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  readonly notify = (message: string, severity: Severity = "success"): void => {
    this.messageSerial += 1;
    this.set({ message: { message, severity, serial: this.messageSerial } });
  };

  readonly clearMessage = (serial: number): void => {
    if (this.state.message?.serial === serial) this.set({ message: null });
  };

  private fail(error: unknown): void {
    this.notify(errorText(error), "error");
  }

  /** Loads everything and keeps it current until the returned function ends it. */
  start(): () => void {
    const life = ++this.lifetime;
    const alive = () => this.lifetime === life;

    void this.loadAgentTools();
    void this.detectVscode();
    void this.updates.check(true);
    // The rows name the projects of the jobs a page before this one left running.
    void this.fullScan().then(() => {
      if (alive()) void this.inheritedJobs.start();
    });
    void this.startupOnboarding(alive);
    void this.startupWorkspaceSettings(alive);
    const poll = window.setInterval(() => void this.checkRevision(), REVISION_POLL_MS);
    const onFocus = () => void this.checkRevision();
    window.addEventListener("focus", onFocus);
    const release = holdSubscription(
      listenLocalFsChanged((event) => this.onLocalFsChanged(event.payload)),
      (error) => this.notify(WATCHING_UNAVAILABLE + errorText(error), "warning"),
    );
    void this.startupMetadata(alive);
    void this.startupCatalog(alive);
    void this.startupGithub(alive);

    return () => {
      this.lifetime += 1;
      this.inheritedJobs.stop();
      window.clearInterval(poll);
      window.removeEventListener("focus", onFocus);
      release();
    };
  }

  private async startupOnboarding(alive: () => boolean): Promise<void> {
    try {
      const onboarding = await loadOnboardingState();
      if (!alive()) return;
      this.set({ onboarding, onboardingOpen: onboarding.completed === false });
      if (onboarding.warning) this.notify(onboarding.warning, "warning");
    } catch (error) {
      if (alive()) this.fail(error);
    }
  }

  private async startupWorkspaceSettings(alive: () => boolean): Promise<void> {
    try {
      const workspaceSettings = await loadWorkspaceSettings();
      if (!alive()) return;
      this.set({ workspaceSettings });
      if (workspaceSettings.warning) this.notify(workspaceSettings.warning, "warning");
    } catch (error) {
      if (alive()) this.fail(error);
    }
  }

  private async startupMetadata(alive: () => boolean): Promise<void> {
    try {
      const outcome = await this.loadMetadata();
      if (!alive()) return;
      if (outcome.statusError !== null) this.notify(outcome.statusError, "error");
      else if (outcome.status?.warning) this.notify(outcome.status.warning, "warning");
    } catch (error) {
      if (alive()) this.fail(error);
    }
  }

  private async startupCatalog(alive: () => boolean): Promise<void> {
    try {
      await this.reloadCatalog();
    } catch (error) {
      if (alive()) this.fail(error);
    }
  }

  // GitHub access at start-up, with the migration of a token older versions kept in the clear.
  private async startupGithub(alive: () => boolean): Promise<void> {
    let g = this.generation.current();
    const legacy = readLegacyToken(this.storage);
    let present = false;
    try {
      if (legacy !== null) {
        g = this.generation.advance();
        const login = await saveGithubToken(legacy);
        if (!alive() || !this.generation.isCurrent(g)) return;
        forgetItem(this.storage, LEGACY_TOKEN_KEY);
        this.set({ login });
        present = true;
      } else {
        present = (await hasGithubToken()) === true;
      }
    } catch (error) {
      if (!alive() || !this.generation.isCurrent(g)) return;
      const text = errorText(error);
      if (legacy !== null) {
        // A token the core refused would be refused on every start; only a
        // migration that could not be tried keeps it for the next one.
        if (isRejectedTokenText(text)) forgetItem(this.storage, LEGACY_TOKEN_KEY);
        try {
          present = (await hasGithubToken()) === true;
        } catch {
          present = false;
        }
        if (!alive() || !this.generation.isCurrent(g)) return;
      }
      if (!present) this.notify(text, "error");
    }
    if (!alive() || !this.generation.isCurrent(g)) return;
    this.set({ hasToken: present });
    if (present) {
      void this.loadInventory(g);
    } else {
      this.forgetAccount();
    }
  }

  private forgetAccount(): void {
    forgetItem(this.storage, INVENTORY_CACHE_KEY);
    this.set({ hasToken: false, login: "", repos: null, inventoryReady: true });
  }

  readonly loadInventory = async (g: number = this.generation.current()): Promise<boolean> => {
    if (!this.generation.isCurrent(g)) return false;
    this.inventoryLoad = g;
    this.set({ githubRefreshing: true, inventoryReady: false });
    try {
      const inventory = await fetchAllRepos();
      if (!this.generation.isCurrent(g)) return false;
      this.set({ login: inventory.login, repos: inventory.repos, inventoryReady: true });
      writeInventoryCache(this.storage, inventory.login, inventory.repos);
      return true;
    } catch (error) {
      if (this.generation.isCurrent(g)) this.fail(error);
      return false;
    } finally {
      if (this.inventoryLoad === g) {
        this.inventoryLoad = null;
        this.set(this.generation.isCurrent(g) ? { githubRefreshing: false } : { githubRefreshing: false, inventoryReady: true });
      }
    }
  };

  // Account changes

  /** Adopts a connected account under `generation` (a new one when none is handed in). */
  readonly connected = async (login: string, generation?: number): Promise<void> => {
    const g = generation ?? this.generation.advance();
    if (!this.generation.isCurrent(g)) return;
    forgetItem(this.storage, LEGACY_TOKEN_KEY);
    forgetItem(this.storage, INVENTORY_CACHE_KEY);
    this.set({ login, repos: null, hasToken: true, inventoryReady: false });
    const loaded = await this.loadInventory(g);
    if (loaded && this.generation.isCurrent(g)) this.set({ tokenDialogOpen: false });
  };

  /** The onboarding's browser sign-in: a new generation, then as connected. */
  readonly githubConnected = (login: string): Promise<void> => this.connected(login, this.generation.advance());

  /** A token typed into the connection dialog; a failure rejects to the dialog. */
  readonly saveToken = async (token: string): Promise<void> => {
    const g = this.generation.advance();
    const login = await saveGithubToken(token);
    if (this.generation.isCurrent(g)) await this.connected(login, g);
  };

  readonly signOut = async (): Promise<void> => {
    const g = this.generation.advance();
    forgetItem(this.storage, LEGACY_TOKEN_KEY);
    await clearGithubToken();
    if (!this.generation.isCurrent(g)) return;
    this.inventoryLoad = null;
    this.set({ githubRefreshing: false, tokenDialogOpen: false });
    this.forgetAccount();
  };

  // Scans

  // A scan that found changed configuration files refreshes the catalog they feed.
  private async reloadCatalogAfterScan(n: number, failurePrefix: string): Promise<void> {
    try {
      await this.reloadCatalog();
    } catch (error) {
      if (n === this.scanRequest) this.notify(failurePrefix + errorText(error), "warning");
    }
  }

  readonly fullScan = async (retry = false): Promise<boolean> => {
    const hadRevision = this.knownRevision !== null;
    const n = ++this.scanRequest;
    this.fullScanRunning = true;
    this.set({ scanning: true, localActionsReady: false });
    try {
      const result = await scanBuilds();
      if (result.catalogChanged) await this.reloadCatalogAfterScan(n, SCAN_CATALOG_FAILED);
      if (n !== this.scanRequest) return false;
      this.knownRevision = result.revision;
      this.forceRescan = false;
      this.set({ scan: result, localActionsReady: true });
      this.moveFoldedKeys();
      return true;
    } catch (error) {
      if (n !== this.scanRequest) return false;
      if (retry) this.forceRescan = true;
      this.set({ localActionsReady: hadRevision });
      this.fail(error);
      return false;
    } finally {
      if (n === this.scanRequest) {
        this.fullScanRunning = false;
        this.set({ scanning: false });
      }
    }
  };

  readonly deltaScan = async (changes: readonly LocalProjectRequest[]): Promise<boolean> => {
    if (this.knownRevision === null || changes.length === 0) return this.fullScan();
    const fullWasRunning = this.fullScanRunning;
    const n = ++this.scanRequest;
    try {
      const delta = await scanLocalDelta(changes);
      if (delta.catalogChanged) await this.reloadCatalogAfterScan(n, DELTA_CATALOG_FAILED);
      if (n !== this.scanRequest) return false;
      const { scan } = this.state;
      this.set(scan ? { scan: mergeScanDelta(scan, delta), localActionsReady: true } : { localActionsReady: true });
    } catch (error) {
      if (n !== this.scanRequest) return false;
      this.notify(DELTA_FAILED + errorText(error), "warning");
      return this.fullScan(true);
    }
    // The delta made the running full scan's answer stale; its folders may have changed since.
    return fullWasRunning ? this.fullScan(true) : true;
  };

  private onLocalFsChanged(payload: LocalFsChangedEvent | null): void {
    const generation = payload?.generation;
    if (typeof generation !== "number" || !Number.isFinite(generation)) return;
    if (generation < this.lastEventGeneration) return;
    this.lastEventGeneration = generation;
    const fullRescan = payload?.fullRescan === true;
    const changes = readChanges(payload?.changes);
    const run = () => (fullRescan ? this.fullScan() : this.deltaScan(changes));
    this.eventQueue = this.eventQueue.then(run, run);
  }

  readonly checkRevision = async (): Promise<void> => {
    if (this.revisionCheckRunning) return;
    this.revisionCheckRunning = true;
    try {
      const revision = await workspaceRevision();
      this.revisionErrorShown = false;
      if (this.forceRescan || (this.knownRevision !== null && this.knownRevision !== revision)) void this.fullScan();
    } catch (error) {
      if (!this.revisionErrorShown) this.fail(error);
      this.revisionErrorShown = true;
    } finally {
      this.revisionCheckRunning = false;
    }
  };

  // Catalog and metadata

  /** Answers the loaded catalog; it replaces the shown one only when nothing newer came meanwhile. */
  readonly reloadCatalog = async (): Promise<ProjectCatalog> => {
    const ticket = this.catalogSequence.beginLoad();
    const catalog = await loadProjectCatalog();
    if (this.catalogSequence.loadMayApply(ticket)) this.set({ catalog });
    return catalog;
  };

  /** The answer of a catalog change; an older load still in flight can no longer overwrite it. */
  readonly applyCatalog = (catalog: ProjectCatalog): void => {
    this.catalogSequence.change();
    this.set({ catalog });
  };

  readonly loadMetadata = async (): Promise<MetadataLoadOutcome> => {
    this.set({ storageStatus: null });
    try {
      const outcome = await loadMetadata(metadataCommands);
      this.metadataLoads += 1;
      this.set({ metadataStore: outcome.store, storageStatus: outcome.status });
      this.moveFoldedKeys();
      return outcome;
    } catch (error) {
      this.set({ metadataStore: null });
      throw error;
    }
  };

  readonly refreshAll = (): void => {
    if (this.state.hasToken === true) void this.loadInventory();
    void this.fullScan();
    this.reloadCatalog().catch((error: unknown) => this.fail(error));
    void this.loadAgentTools();
    void this.detectVscode();
    this.loadMetadata().then(
      (outcome) => {
        if (outcome.statusError !== null) this.notify(outcome.statusError, "error");
      },
      (error: unknown) => this.fail(error),
    );
  };

  /** Saves the whole store; a failure is shown and rejects with the save's own text. */
  readonly saveMetadataStore = async (store: MetadataStore): Promise<void> => {
    this.set({ metadataSaving: true });
    try {
      // An editor opened before a move sends a copy without it.
      const outcome = await saveMetadata(metadataCommands, this.metadataMoves.reduce(replayKeyMoves, store));
      this.set({ metadataStore: outcome.store, storageStatus: outcome.status });
      if (this.rootsAwaitingSave.size > 0) {
        const saved = [...this.rootsAwaitingSave];
        this.rootsAwaitingSave.clear();
        this.settleRoots(saved);
      }
      if (outcome.statusError !== null) {
        try {
          this.set({ storageStatus: await projectMetadataStorageStatus() });
        } catch (error) {
          this.fail(error);
        }
      }
    } catch (error) {
      if (error instanceof MetadataSaveError) {
        if (error.status !== null) this.set({ storageStatus: error.status });
        this.notify(error.notice, "error");
        throw new Error(error.message);
      }
      this.fail(error);
      throw new Error(errorText(error));
    } finally {
      this.set({ metadataSaving: false });
    }
  };

  // Moving lower-case keys

  private moveFoldedKeys(): void {
    const { scan } = this.state;
    if (scan === null) return;
    const roots = wholeScannedRoots(scan);
    this.moveFoldedMarks(scan.entries, roots);
    if (this.settledRoots === null) this.readSettledRoots();
    else this.moveFoldedMetadata(scan.entries, roots);
  }

  /**
   * Reads the settled roots once, then judges what waited for them. While they cannot be read,
   * no key moves: a root settled earlier could give an absent folder's record to its sibling.
   */
  private readSettledRoots(): void {
    if (this.settledRootsReading) return;
    this.settledRootsReading = true;
    loadMovedKeyRoots().then(
      (rootIds) => {
        this.settledRoots = new Set(rootIds);
        this.moveFoldedKeys();
      },
      (error: unknown) => {
        this.settledRootsReading = false;
        if (!this.settledRootsErrorShown) this.fail(error);
        this.settledRootsErrorShown = true;
      },
    );
  }

  private moveFoldedMarks(entries: WorkspaceScanResult["entries"], scanned: readonly string[]): void {
    const { preferences } = this.state;
    const roots = scanned.filter((rootId) => !isMoved(preferences, "marks", rootId) && !this.marksMoveJudged.has(rootId));
    if (roots.length === 0) return;
    for (const rootId of roots) this.marksMoveJudged.add(rootId);
    this.storePreferences(withMovedMarks(moveFoldedPreferenceKeys(preferences, entries, roots), "marks", roots));
  }

  /**
   * Moves the keys of the roots neither this machine nor the store (an earlier build marked roots
   * there) has settled, and settles them. A root an earlier page of this profile marked as moved
   * in the preferences only settles: its keys are already the folders' own. Only a move that
   * changes a record is saved.
   */
  private moveFoldedMetadata(entries: WorkspaceScanResult["entries"], scanned: readonly string[]): void {
    const { metadataStore: store, storageStatus, preferences } = this.state;
    const settled = this.settledRoots;
    if (store === null || settled === null) return;
    if (this.metadataMoveJudged.load !== this.metadataLoads) this.metadataMoveJudged = { load: this.metadataLoads, roots: new Set() };
    const judged = this.metadataMoveJudged.roots;
    const roots = scanned.filter((rootId) => !settled.has(rootId) && !isStoreMoved(store, rootId) && !judged.has(rootId));
    if (roots.length === 0) return;
    for (const rootId of roots) judged.add(rootId);
    const { store: moved, moves } = moveFoldedMetadataKeys(
      store,
      entries,
      roots.filter((rootId) => !isMoved(preferences, "metadata", rootId)),
    );
    if (moves.length === 0) {
      this.settleRoots(roots);
      return;
    }
    if (isMetadataReadOnly(store, storageStatus)) {
      // Shown as moved; the store keeps its keys until a load finds it writable.
      this.set({ metadataStore: moved });
      return;
    }
    this.metadataMoves.push(moves);
    for (const rootId of roots) this.rootsAwaitingSave.add(rootId);
    // A failure is shown by the save; the next load tries again.
    this.saveMetadataStore(moved).catch(() => {});
  }

  /** Settles roots on this machine; a refusal is shown, and the next start judges them again. */
  private settleRoots(rootIds: readonly string[]): void {
    for (const rootId of rootIds) this.settledRoots?.add(rootId);
    markMovedKeyRoots(rootIds).catch((error: unknown) => this.fail(error));
  }

  /**
   * Keeps the moved preferences for this session even when the storage refuses them. Nothing the
   * user did failed, and a start that cannot store the marks moves again by the same rule, so the
   * refusal is not shown; the next toggle of a mark reports it.
   */
  private storePreferences(preferences: RowPreferences): void {
    if (preferences === this.state.preferences) return;
    this.set({ preferences });
    try {
      this.storage.setItem(ROW_PREFERENCES_KEY, JSON.stringify(preferences));
    } catch {
      // Kept in this session only.
    }
  }

  private async catalogMutation(call: () => Promise<ProjectCatalog>): Promise<void> {
    this.set({ catalogSaving: true });
    try {
      this.applyCatalog(await call());
    } catch (error) {
      this.fail(error);
      throw new Error(errorText(error));
    } finally {
      this.set({ catalogSaving: false });
    }
  }

  readonly setProjectLink = (local: LocalProjectRequest, repository: string | null): Promise<void> => {
    const owner = this.state.login;
    if (owner === "") return Promise.reject(new Error(LINK_NEEDS_ACCOUNT));
    return this.catalogMutation(() => setProjectLink({ owner, local, repository }));
  };

  readonly clearProjectLink = (local: LocalProjectRequest): Promise<void> => {
    const owner = this.state.login;
    if (owner === "") return Promise.reject(new Error(LINK_NEEDS_ACCOUNT));
    return this.catalogMutation(() => clearProjectLink({ owner, local }));
  };

  readonly saveProjectProtection = (
    local: LocalProjectRequest | null,
    github: RepoRequest | null,
    isProtected: boolean,
    reason: string | null,
  ): Promise<void> => this.catalogMutation(() => setProjectProtection({ local, github, isProtected, reason }));

  readonly setProjectConfigEnabled = (local: LocalProjectRequest, enabled: boolean): Promise<void> =>
    this.catalogMutation(() => setProjectConfigEnabled({ local, enabled }));

  readonly previewProjectGroup = (batch: readonly ProjectGroupMember[]): Promise<ProjectGroupPreviewEntry[]> => previewProjectGroup(batch);

  readonly setProjectGroup = async (batch: readonly ProjectGroupMember[]): Promise<void> => {
    this.set({ catalogSaving: true });
    try {
      let changed: LocalProjectRequest[];
      try {
        changed = await setProjectGroup(batch);
      } catch (error) {
        this.fail(error);
        throw new Error(errorText(error));
      }
      const notes: string[] = [];
      try {
        await this.reloadCatalog();
      } catch (error) {
        notes.push(GROUP_ACTIVITY_FAILED + errorText(error));
      }
      const refreshed = (await this.deltaScan(readChanges(changed))) || (await this.fullScan());
      if (!refreshed) notes.push(GROUP_REFRESH_FAILED);
      const label = batch[0]?.group.label ?? "Project group";
      const text = `${label} saved across ${batch.length} project${batch.length === 1 ? "" : "s"}.`;
      this.notify(notes.length > 0 ? `${text} ${notes.join(" ")}` : text, notes.length > 0 ? "warning" : "success");
    } finally {
      this.set({ catalogSaving: false });
    }
  };

  // Settings, onboarding and links

  readonly openExternal = async (url: string): Promise<void> => {
    try {
      await openExternalUrl(url);
    } catch (error) {
      this.fail(error);
    }
  };

  readonly openProfile = (): void => {
    void this.openExternal(`https://${GITHUB_WEB_HOST}/${this.state.login}`);
  };

  /** Rejects to the dialog that saved; a failed scan afterwards reports itself. */
  readonly saveWorkspace = async (settings: WorkspaceSettings): Promise<void> => {
    const saved = await saveWorkspaceSettings(settings);
    this.set({ workspaceSettings: saved });
    void this.fullScan();
  };

  readonly saveOnboarding = async (onboarding: OnboardingState): Promise<void> => {
    const saved = await saveOnboardingState(onboarding);
    this.set(saved.completed ? { onboarding: saved, onboardingOpen: false } : { onboarding: saved });
  };

  readonly setOnboardingOpen = (onboardingOpen: boolean): void => this.set({ onboardingOpen });
  readonly setTokenDialogOpen = (tokenDialogOpen: boolean): void => this.set({ tokenDialogOpen });
  readonly setWorkspaceDialogOpen = (workspaceDialogOpen: boolean): void => this.set({ workspaceDialogOpen });

  // Views

  /** The update's navigation lock keeps the page off the projects and runs views. */
  readonly showView = (view: ShellView): void => {
    if ((view === "projects" || view === "runs") && isNavigationLocked(this.state.updaterState)) return;
    this.set(view === "projects" ? { view } : { view, paletteOpen: false });
  };

  readonly openRuns = (runsTab: RunsTab): void => {
    if (isNavigationLocked(this.state.updaterState)) return;
    this.set({ view: "runs", runsTab, paletteOpen: false });
  };

  readonly setRunsTab = (runsTab: RunsTab): void => this.set({ runsTab });

  /** Opens the palette over the projects view; the navigation lock keeps it shut. */
  readonly openPalette = (): void => {
    if (isNavigationLocked(this.state.updaterState)) return;
    this.set({ view: "projects", paletteOpen: true });
  };

  readonly closePalette = (): void => this.set({ paletteOpen: false });

  /** Hands the projects view an action on one project and shows that view. */
  readonly requestProjectAction = (request: RequestedProjectAction): void => {
    if (isNavigationLocked(this.state.updaterState)) return;
    this.set({ requestedProjectAction: request, view: "projects" });
  };

  /** The projects view carried the request out; a text it gives back is shown as a warning. */
  readonly projectActionHandled = (message: string | null): void => {
    this.set({ requestedProjectAction: null });
    if (message !== null) this.notify(message, "warning");
  };

  // Developer tools

  readonly loadAgentTools = async (): Promise<void> => {
    this.set({ agentToolsLoading: true });
    try {
      const agentTools = await loadAgentToolSettings();
      this.set({ agentTools });
      if (agentTools.warning) this.notify(agentTools.warning, "warning");
    } catch (error) {
      this.fail(error);
    } finally {
      this.set({ agentToolsLoading: false });
    }
  };

  readonly detectVscode = async (): Promise<void> => {
    const n = ++this.vscodeRequest;
    this.set({ vscodeDetecting: true });
    try {
      const editors = await availableProjectEditors();
      if (n === this.vscodeRequest) this.set({ vscodeAvailable: editors.some((editor) => editor.id === "vscode") });
    } catch (error) {
      if (n === this.vscodeRequest) {
        this.set({ vscodeAvailable: false });
        this.fail(error);
      }
    } finally {
      if (n === this.vscodeRequest) this.set({ vscodeDetecting: false });
    }
  };

  /** Shows a failure and rejects with its text, so the settings view can show it too. */
  readonly saveAgentTools = async (settings: AgentToolSettings): Promise<void> => {
    this.set({ agentSettingsSaving: true });
    try {
      const agentTools = await saveAgentToolSettings(settings);
      this.set({ agentTools });
      this.notify("Developer tool settings saved", "success");
    } catch (error) {
      this.fail(error);
      throw new Error(errorText(error));
    } finally {
      this.set({ agentSettingsSaving: false });
    }
  };

  readonly setToolDraftDirty = (toolDraftDirty: boolean): void => {
    if (this.state.toolDraftDirty !== toolDraftDirty) this.set({ toolDraftDirty });
  };

  // Runs and updates

  private recordRun(event: RunEvent): void {
    this.set({ runs: reduceRuns(this.state.runs, event) });
  }

  /** Every operation of the page reports its run here, into the one list the Runs page reads. */
  readonly onRunEvent = (event: RunEvent): void => this.recordRun(event);

  readonly checkForUpdates = (): Promise<void> => this.updates.check(false);
  readonly installUpdate = (): Promise<void> => this.updates.install();
  readonly restartForUpdate = (): Promise<void> => this.updates.restart();

  // Favourite and pinned marks

  private toggleMark(row: ProjectRow, mark: keyof RowPreference): void {
    const { login, preferences } = this.state;
    if (login === "") return;
    let refused: unknown = null;
    const storage = {
      getItem: (key: string) => this.storage.getItem(key),
      setItem: (key: string, value: string) => {
        try {
          this.storage.setItem(key, value);
        } catch (error) {
          refused = error;
        }
      },
    };
    // A storage that refuses the write still lets the mark change for this session.
    this.set({ preferences: togglePreference(storage, preferences, login, row, mark) });
    if (refused !== null) this.fail(refused);
  }

  readonly toggleFavorite = (row: ProjectRow): void => this.toggleMark(row, "favorite");
  readonly togglePinned = (row: ProjectRow): void => this.toggleMark(row, "pinned");

  // Bulk repository operations

  private async bulkRepositories(
    names: readonly string[],
    verb: string,
    call: (owner: string, name: string) => Promise<unknown>,
    update: (repo: RepositorySummary) => RepositorySummary,
    reportOf: (result: PoolResult<string>) => BulkReport = (result) => bulkReport(verb, result),
  ): Promise<PoolResult<string> | null> {
    const g = this.generation.current();
    const owner = this.state.login;
    this.set({ applyingChanges: true });
    try {
      const result = await runPool(
        names,
        async (name) => {
          if (!this.generation.isCurrent(g)) throw new Error(ACCOUNT_CHANGED_BEFORE_START);
          await call(owner, name);
          if (!this.generation.isCurrent(g)) throw new Error(ACCOUNT_CHANGED_BEFORE_FINISH);
        },
        BULK_GITHUB_CONCURRENCY,
      );
      if (!this.generation.isCurrent(g)) return null;
      const { repos, login } = this.state;
      if (repos !== null) {
        const changed = repos.map((repo) => (result.ok.some((name) => sameName(name, repo.name)) ? update(repo) : repo));
        this.set({ repos: changed });
        writeInventoryCache(this.storage, login, changed);
      }
      const report = reportOf(result);
      this.notify(report.message, report.severity);
      try {
        await this.reloadCatalog();
      } catch (error) {
        if (this.generation.isCurrent(g)) this.notify(`${verb} finished, but recent activity could not be refreshed: ${errorText(error)}`, "warning");
      }
      return result;
    } finally {
      this.set({ applyingChanges: false });
    }
  }

  readonly archive = async (names: readonly string[], archived: boolean): Promise<void> => {
    await this.bulkRepositories(
      names,
      archived ? "Archived" : "Unarchived",
      (owner, name) => setArchived({ owner, name, archived }),
      (repo) => ({ ...repo, isArchived: archived }),
    );
  };

  readonly visibility = async (names: readonly string[], isPrivate: boolean): Promise<void> => {
    await this.bulkRepositories(
      names,
      isPrivate ? "Made private" : "Made public",
      (owner, name) => setPrivate({ owner, name, isPrivate }),
      (repo) => ({ ...repo, isPrivate }),
    );
  };

  // Local project operations. Each keeps at most one operation of its kind running: its busy
  // mark is set before the first await and a second call meanwhile is ignored.

  /** The rows the page shows, from the same inputs. */
  private projectRows(): ProjectRow[] {
    const { scan, repos, login, workspaceSettings, catalog } = this.state;
    const links = catalog ? linksOfOwner(catalog, login) : [];
    return matchProjects(scan?.entries ?? [], repos ?? [], login, scan !== null, workspaceSettings?.defaultRootId ?? null, links);
  }

  private rowOfLocal(local: LocalProjectRequest): ProjectRow | null {
    return this.projectRows().find((row) => row.local?.rootId === local.rootId && row.local.folder === local.folder) ?? null;
  }

  private runProject(local: LocalProjectRequest) {
    const row = this.rowOfLocal(local);
    return { project: row ? toLocator(row) : null, projectName: row?.name ?? local.folder };
  }

  private finishRun(id: string, status: RunRecord["status"], summary: string, details: string[] = []): void {
    this.recordRun({ type: "finished", id, status, summary, details });
  }

  readonly onOpenFolder = async (local: LocalProjectRequest): Promise<void> => {
    try {
      await openLocalFolder(local);
    } catch (error) {
      this.fail(error);
    }
  };

  readonly onOpenInVscode = async (local: LocalProjectRequest): Promise<void> => {
    if (this.state.vscodeLaunchProject !== null) return;
    const target = { rootId: local.rootId, folder: local.folder };
    this.set({ vscodeLaunchProject: target });
    const id = sessionRunId("editor");
    this.recordRun({
      type: "started",
      run: {
        id,
        kind: "editor",
        title: "Open Visual Studio Code",
        ...this.runProject(target),
        target: target.folder,
        summary: "Opening the project in Visual Studio Code",
        retry: { type: "editor", local: target, editor: "vscode" },
      },
    });
    try {
      await openProjectEditor(target, "vscode");
      this.finishRun(id, "succeeded", "Opened the project in Visual Studio Code");
      this.notify(`Opened ${target.folder} in Visual Studio Code`, "success");
    } catch (error) {
      this.finishRun(id, "failed", "Visual Studio Code could not be opened", [errorText(error)]);
      this.fail(error);
    } finally {
      this.set({ vscodeLaunchProject: null });
    }
  };

  readonly onLaunchAgent = async (local: LocalProjectRequest, agent: string, choice: AgentSessionChoice): Promise<void> => {
    if (this.state.agentLaunchKey !== null) return;
    const target = { rootId: local.rootId, folder: local.folder };
    this.set({ agentLaunchKey: agentLaunchKey(target, agent, choice) });
    const id = sessionRunId("agent");
    this.recordRun({
      type: "started",
      run: {
        id,
        kind: "agent",
        title: choice.action === "resume" ? "Resume coding agent" : "Open coding agent",
        ...this.runProject(target),
        target: target.folder,
        summary: "Launching the configured coding agent in its terminal",
        retry: { type: "agent", local: target, agent, selection: choice },
      },
    });
    try {
      const answer = await launchProjectAgent(
        choice.action === "new"
          ? { local: target, agent, action: "new", name: choice.name }
          : choice.action === "resume"
            ? { local: target, agent, action: "resume", sessionId: choice.sessionId }
            : { local: target, agent, action: "picker" },
      );
      let note: string | null = null;
      try {
        await this.reloadCatalog();
      } catch (error) {
        note = `Vantorel could not refresh the session history: ${errorText(error)}`;
      }
      const summary =
        answer.action === "new"
          ? `Opened new ${answer.agentLabel} session “${answer.sessionName ?? ""}” in ${answer.terminalLabel}`
          : answer.action === "resume"
            ? `Resumed ${answer.agentLabel} session “${answer.sessionName ?? ""}” in ${answer.terminalLabel}`
            : `Opened the ${answer.agentLabel} session picker in ${answer.terminalLabel}`;
      const detail = answer.warning || note;
      this.finishRun(id, "succeeded", summary, detail ? [detail] : []);
      if (detail) this.notify(`${summary}. ${detail}`, "warning");
      else this.notify(summary, "success");
    } catch (error) {
      this.finishRun(id, "failed", "The coding agent could not be opened", [errorText(error)]);
      this.fail(error);
    } finally {
      this.set({ agentLaunchKey: null });
    }
  };

  readonly onOpenTodo = async (local: LocalProjectRequest, editor: string): Promise<void> => {
    if (this.state.todoLaunchProject !== null) return;
    const target = { rootId: local.rootId, folder: local.folder };
    this.set({ todoLaunchProject: target });
    const id = sessionRunId("todo");
    this.recordRun({
      type: "started",
      run: {
        id,
        kind: "todo",
        title: "Open project TODO.md",
        ...this.runProject(target),
        target: target.folder,
        summary: "Opening the project TODO.md in the configured editor",
        retry: { type: "todo", local: target, editor },
      },
    });
    try {
      const answer = await openProjectTodo(target, editor);
      const text = answer.created ? `Created TODO.md and opened it in ${answer.editorLabel}` : `Opened TODO.md in ${answer.editorLabel}`;
      this.finishRun(id, "succeeded", text);
      this.notify(text, "success");
      try {
        await this.reloadCatalog();
      } catch (error) {
        this.notify(`TODO.md opened, but activity could not be refreshed: ${errorText(error)}`, "warning");
      }
    } catch (error) {
      this.finishRun(id, "failed", "TODO.md could not be opened", [errorText(error)]);
      this.fail(error);
    } finally {
      this.set({ todoLaunchProject: null });
    }
  };

  /** Answers the ids of the projects moved. */
  readonly onTrashLocal = async (targets: readonly TrashTarget[]): Promise<string[]> => {
    const keys = new Set(targets.map((target) => localKey(target)));
    if (keys.size !== targets.length) {
      this.notify("Case-distinct folders currently share one selection identity and cannot be moved to Trash together safely.", "error");
      return [];
    }
    const count = targets.length;
    const one = count === 1 ? targets[0] : null;
    const row = one ? (this.projectRows().find((candidate) => candidate.id === one.projectId) ?? null) : null;
    const id = sessionRunId("trash");
    this.recordRun({
      type: "started",
      run: {
        id,
        kind: "trash",
        title: one ? "Move project to Trash" : `Move ${count} projects to Trash`,
        project: row ? toLocator(row) : null,
        projectName: row?.name ?? one?.folder ?? null,
        target: one ? one.folder : `${count} projects`,
        summary: "Moving local project folders to the system Trash",
        progress: { value: 0, total: count, label: "Projects moved" },
      },
    });
    this.set({ applyingChanges: true });
    try {
      let done = 0;
      const result = await runPool(
        targets,
        async (target) => {
          try {
            const present = this.state.scan?.entries.some((entry) => entry.rootId === target.rootId && entry.folder === target.folder) ?? false;
            if (!present) throw new Error("The selected local project is unavailable");
            await trashLocalProject(target);
          } finally {
            done += 1;
            this.recordRun({ type: "updated", id, update: { progress: { value: done, total: count, label: "Projects moved" } } });
          }
        },
        1,
      );
      const { scan } = this.state;
      if (scan && result.ok.length > 0) {
        const moved = new Set(result.ok.map((target) => JSON.stringify([target.rootId, target.folder])));
        this.set({ scan: { ...scan, entries: scan.entries.filter((entry) => !moved.has(JSON.stringify([entry.rootId, entry.folder]))) } });
      }
      const ok = result.ok.length;
      const movedText = `${ok} project${ok === 1 ? "" : "s"}`;
      this.finishRun(
        id,
        result.failed.length > 0 ? "failed" : "succeeded",
        result.failed.length > 0 ? `Moved ${movedText}; ${result.failed.length} failed` : `Moved ${movedText} to Trash`,
        result.failed.map((failure) => `${trashTargetName(failure.name)}: ${failure.error}`),
      );
      const report = bulkReport("Moved to Trash", result, "folder", trashTargetName);
      this.notify(report.message, report.severity);
      if (ok > 0) await this.fullScan();
      try {
        await this.reloadCatalog();
      } catch (error) {
        this.notify(`The Trash operation finished, but recent activity could not be refreshed: ${errorText(error)}`, "warning");
      }
      return result.ok.map((target) => target.projectId);
    } catch (error) {
      this.finishRun(id, "failed", "The Trash operation failed", [errorText(error)]);
      throw error;
    } finally {
      this.set({ applyingChanges: false });
    }
  };

  /** Rejects to the quick-issue dialog, which shows the failure and keeps its texts. */
  readonly createIssue = async (name: string, title: string, body: string): Promise<void> => {
    const owner = this.state.login;
    if (owner === "") throw new Error("GitHub account is unavailable");
    const g = this.generation.current();
    this.set({ applyingChanges: true });
    try {
      const created = await createIssue({ owner, name, title, body });
      if (!this.generation.isCurrent(g)) return;
      const { repos, login } = this.state;
      if (repos !== null) {
        const counted = repos.map((repo) =>
          sameName(repo.name, name) && repo.openIssuesCount !== null ? { ...repo, openIssuesCount: repo.openIssuesCount + 1 } : repo,
        );
        this.set({ repos: counted });
        writeInventoryCache(this.storage, login, counted);
      }
      this.notify(`Created ${name} issue #${created.number}`, "success");
    } finally {
      this.set({ applyingChanges: false });
    }
  };

  readonly onCheckout = async (name: string): Promise<void> => {
    const { login, checkoutName, workspaceSettings } = this.state;
    if (login === "" || checkoutName !== null) return;
    if (!workspaceSettings?.defaultRootId) {
      this.set({ workspaceDialogOpen: true });
      this.notify("Configure a workspace folder and checkout destination before checking out a repository", "warning");
      return;
    }
    this.set({ checkoutName: name });
    const row = this.projectRows().find((candidate) => candidate.repo !== null && sameName(candidate.repo.name, name)) ?? null;
    const id = sessionRunId("checkout");
    this.recordRun({
      type: "started",
      run: {
        id,
        kind: "checkout",
        title: "Check out repository",
        project: row ? toLocator(row) : null,
        projectName: row?.name ?? name,
        target: name,
        summary: "Checking out the repository into the configured workspace",
        retry: { type: "checkout", owner: login, repository: name },
      },
    });
    try {
      await checkoutRepo({ owner: login, name });
      await this.fullScan();
      this.finishRun(id, "succeeded", `Checked out ${name}`);
      this.notify(`Checked out ${name}`, "success");
    } catch (error) {
      this.finishRun(id, "failed", `Could not check out ${name}`, [errorText(error)]);
      this.fail(error);
    } finally {
      this.set({ checkoutName: null });
    }
  };

  // App icons

  private appIconRunId = (jobId: string) => `app-icon:${jobId}`;

  /** Answers the core's result; rejects with the failure, so the dialog shows it in its row. */
  readonly onGenerateAppIcon = async (target: AppIconTarget, agent: string, jobId: string): Promise<AppIconGenerationResult> => {
    const jobs = this.state.appIconJobs;
    if (jobs.has(jobId)) throw new Error("This app-icon job is already running");
    if ([...jobs.values()].includes(target.project.id)) throw new Error("An app-icon job is already running for this project");
    this.set({ appIconJobs: new Map([...jobs, [jobId, target.project.id]]) });
    const id = this.appIconRunId(jobId);
    this.recordRun({
      type: "started",
      run: {
        id,
        kind: "app-icon",
        title: "Create app icon",
        project: toLocator(target.project),
        projectName: target.project.name,
        target: target.project.name,
        summary: `Generating and validating an icon with ${agent === "copilot" ? "GitHub Copilot" : "Claude"}`,
        cancellable: true,
        retry: { type: "app-icon", project: toLocator(target.project) },
      },
    });
    try {
      const result = await generateProjectAppIcon(appIconRequest(target, agent, jobId));
      this.finishRun(id, "succeeded", "Generated, validated, and installed the project icon", result.warning ? [result.warning] : []);
      return result;
    } catch (error) {
      if (/cancelled|canceled/i.test(errorText(error))) this.finishRun(id, "cancelled", "App-icon generation was cancelled");
      else this.finishRun(id, "failed", "App-icon generation failed", ["The managed agent did not produce an installable icon. Start a new attempt to view the current error."]);
      throw new Error(errorText(error));
    } finally {
      const left = new Map(this.state.appIconJobs);
      left.delete(jobId);
      this.set({ appIconJobs: left });
    }
  };

  readonly onCancelAppIconJobs = async (jobIds: readonly string[]): Promise<number> => {
    for (const jobId of jobIds) {
      this.recordRun({ type: "updated", id: this.appIconRunId(jobId), update: { status: "cancelling", summary: "Stopping the managed icon-generation process" } });
    }
    try {
      return await cancelProjectAppIconJobs(jobIds);
    } catch (error) {
      for (const jobId of jobIds) {
        this.recordRun({ type: "updated", id: this.appIconRunId(jobId), update: { status: "running", summary: "The stop request failed; icon generation may still be running" } });
      }
      throw new Error(errorText(error));
    }
  };

  /** The Runs page's Cancel of a run other than the page's own project command. */
  readonly cancelJobRun = (run: RunRecord): void => {
    const jobId = run.kind === "app-icon" && run.id.startsWith("app-icon:") ? run.id.slice("app-icon:".length) : null;
    if (jobId !== null && this.state.appIconJobs.has(jobId)) {
      this.onCancelAppIconJobs([jobId]).catch((error: unknown) => this.fail(error));
      return;
    }
    this.inheritedJobs.cancel(run);
  };

  readonly onAppIconsChanged = async (locals: readonly LocalProjectRequest[]): Promise<void> => {
    if (!(await this.deltaScan(locals))) throw new Error("The icons were installed, but the project list could not be refreshed");
    try {
      await this.reloadCatalog();
      this.notify(`${locals.length} app icon${locals.length === 1 ? "" : "s"} created`, "success");
    } catch (error) {
      this.notify(`The icons were installed, but activity history could not be refreshed: ${errorText(error)}`, "warning");
    }
  };

  // Deletion

  /**
   * Rejects with a reauthorization error naming every repository that needs one and carrying the
   * batch so far, which the deletion after the new authorization gets back as `earlier`.
   */
  readonly onDelete = async (names: readonly string[], earlier: DeletionProgress = NO_DELETION_PROGRESS): Promise<void> => {
    const g = this.generation.current();
    const rows = this.projectRows();
    const localOf = (name: string): LocalProjectRequest | null => {
      const row = rows.find((candidate) => candidate.repo !== null && sameName(candidate.repo.name, name));
      return row?.local?.isGit ? { rootId: row.local.rootId, folder: row.local.folder } : null;
    };
    const answers = new Map<string, { removed: number; warning: string | null }>();
    const sent: LocalProjectRequest[] = [];
    const isPending = (failure: PoolFailure<string>) => isDeletionReauthorizationError(failure.cause);
    let progress = earlier;
    const result = await this.bulkRepositories(
      names,
      "Deleted",
      async (owner, name) => {
        const local = localOf(name);
        const answer = await deleteRepo({ owner, name, local });
        if (local) sent.push(local);
        answers.set(name, { removed: answer.removedRemotes?.length ?? 0, warning: answer.warning });
      },
      (repo) => repo,
      (passed) => {
        const report = deletionReport(names, passed, isPending, earlier);
        progress = report.progress;
        return report.report;
      },
    );
    if (result === null || !this.generation.isCurrent(g)) return;
    const deleted = new Set(result.ok.map((name) => name.toLowerCase()));
    const { repos, login } = this.state;
    if (repos !== null) {
      const left = repos.filter((repo) => !deleted.has(repo.name.toLowerCase()));
      this.set({ repos: left });
      writeInventoryCache(this.storage, login, left);
    }
    const removed = [...answers.values()].reduce((sum, answer) => sum + answer.removed, 0);
    const warnings = [...answers.entries()].flatMap(([name, answer]) => (answer.warning ? [`${name}: ${answer.warning}`] : []));
    if (progress.failures.length === 0 && result.failed.length === 0 && (removed > 0 || warnings.length > 0)) {
      const n = result.ok.length;
      const text =
        `Deleted ${n} GitHub ${n === 1 ? "repository" : "repositories"}.` +
        (removed > 0 ? ` Removed ${removed} matching local Git ${removed === 1 ? "remote" : "remotes"}.` : "") +
        (warnings.length > 0 ? ` ${warnings[0]}` : "");
      this.notify(text, warnings.length > 0 ? "warning" : "success");
    }
    if (sent.length > 0) void this.deltaScan(sent);
    const needAuthorization = result.failed.filter(isPending);
    if (needAuthorization.length > 0) {
      throw new GitHubDeletionReauthorizationRequiredError(
        needAuthorization[0].error,
        needAuthorization.map((failure) => failure.name),
        progress,
      );
    }
  };

}
