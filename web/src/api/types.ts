// The records the page exchanges with the core, as one set for the whole page.
// A record lists the fields the page reads or sends; the core may send more, and
// those travel through untouched. Records that the page only holds and hands
// back whole are typed as plain JSON objects until a reader of their fields
// needs them.

export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

/** A local project: a workspace root's id and a folder directly below it. */
export interface LocalProjectRequest {
  rootId: string;
  folder: string;
}

/** A GitHub repository of an owner. */
export interface RepoRequest {
  owner: string;
  name: string;
}

// GitHub account and sign-in

export type DeviceFlowPurpose = "connect" | "delete-repositories";

export interface DeviceFlowStartResult {
  sessionId: string;
  userCode: string;
  verificationUri: string;
  expiresIn: number;
  retryAfterSeconds: number;
}

export type DeviceFlowStatus = "pending" | "completed" | "denied" | "expired" | "cancelled";

export interface DeviceFlowPollResult {
  status: DeviceFlowStatus;
  login: string | null;
  retryAfterSeconds: number | null;
}

// GitHub repositories

export type RepositorySummary = JsonObject;

export interface RepositoryInventory {
  login: string;
  repos: RepositorySummary[];
}

export interface CreateIssueRequest extends RepoRequest {
  title: string;
  body: string;
}

export interface CreatedIssue {
  number: number;
}

export interface SetPrivateRequest extends RepoRequest {
  isPrivate: boolean;
}

export interface SetArchivedRequest extends RepoRequest {
  archived: boolean;
}

export interface DeleteRepoRequest extends RepoRequest {
  /** The matched local Git project whose remotes are cleaned up, or null. */
  local: LocalProjectRequest | null;
}

export interface RepositoryDeletionResult {
  status: string;
  removedRemotes: string[];
  warning: string | null;
  authorizationMessage: string | null;
}

// Workspace

export interface WorkspaceRoot {
  id: string;
  label: string;
  path: string;
}

export interface WorkspaceSettings {
  schemaVersion: number;
  defaultRootId: string | null;
  roots: WorkspaceRoot[];
  warning?: string | null;
}

export type LocalProjectEntry = JsonObject;
export type WorkspaceRootError = JsonObject;

export interface WorkspaceScanResult {
  roots: WorkspaceRoot[];
  revision: string;
  entries: LocalProjectEntry[];
  rootErrors: WorkspaceRootError[];
  catalogChanged: boolean;
}

export interface WorkspaceScanDelta {
  upserts: LocalProjectEntry[];
  removed: LocalProjectRequest[];
  catalogChanged: boolean;
}

export interface OnboardingState {
  completed: boolean;
  warning?: string | null;
}

// Developer tools, editors, agents

export type AgentToolSettings = JsonObject;

export interface AgentToolsView {
  warning?: string | null;
}

export interface EditorOption {
  id: string;
  label: string;
}

export interface TodoOpenResult {
  created: boolean;
  editorLabel: string;
}

export type AgentLaunchAction = "new" | "resume" | "picker";

/** `sessionId` belongs to "resume" only and `name` to "new" only. */
export type LaunchProjectAgentRequest =
  | { local: LocalProjectRequest; agent: string; action: "new"; name: string | null }
  | { local: LocalProjectRequest; agent: string; action: "resume"; sessionId: string }
  | { local: LocalProjectRequest; agent: string; action: "picker" };

export interface AgentLaunchResult {
  agentLabel: string;
  terminalLabel: string;
  action: AgentLaunchAction;
  sessionName: string | null;
  warning: string | null;
}

// Git, publishing, project commands, app icons

export interface InspectProjectChangesRequest extends LocalProjectRequest {
  directoryIdentity?: string | null;
}

export type GitChangeSnapshot = JsonObject;

export interface GitInitResult {
  initialized: boolean;
}

export type SecretScanReport = JsonObject;

export interface PublishRequest extends LocalProjectRequest {
  name: string;
  description: string;
  isPrivate: boolean;
  useExistingRepository: boolean;
  overrideRisks: boolean;
  scanSnapshot: string | null;
}

export type PublishResult = JsonObject;

export interface RunProjectCommandRequest extends LocalProjectRequest {
  jobId: string;
  commandIndex: number;
  expectedFingerprint?: string | null;
  directoryIdentity?: string | null;
  /** The command's name for a destructive command the user confirmed, else null. */
  confirmation?: string | null;
}

export interface ProjectCommandRunResult {
  name: string;
  success: boolean;
  exitCode: number | null;
  cancelled: boolean;
  timedOut: boolean;
  warning: string | null;
}

export interface GenerateAppIconRequest {
  jobId: string;
  local: LocalProjectRequest;
  agent: string;
  expectedFingerprint?: string | null;
  directoryIdentity?: string | null;
  projectName: string;
  projectSummary?: string | null;
  language?: string | null;
}

export interface AppIconGenerationResult {
  warning?: string | null;
}

// Project groups

export interface ProjectGroupAssignment {
  id: string;
  label: string;
  role: "parent" | "component";
  /** The member's component label; null for the parent. */
  component: string | null;
  /** 0 for the parent. */
  order: number;
}

export interface ProjectGroupMember {
  local: LocalProjectRequest;
  /** The configuration fingerprint the page last saw, or null. */
  expectedFingerprint: string | null;
  /** Null for a preview; for the save, the identity the preview returned. */
  expectedProjectIdentity: string | null;
  group: ProjectGroupAssignment;
}

export interface ProjectGroupPreviewEntry {
  local: LocalProjectRequest;
  projectIdentity: string;
}

// Catalog and portfolio metadata

export type ProjectCatalog = JsonObject;

export interface SetProjectLinkRequest {
  owner: string;
  local: LocalProjectRequest;
  /** A repository name, or null for an explicit "no repository". */
  repository: string | null;
}

export interface ClearProjectLinkRequest {
  owner: string;
  local: LocalProjectRequest;
}

export interface SetProjectProtectionRequest {
  local: LocalProjectRequest | null;
  github: RepoRequest | null;
  isProtected: boolean;
  reason?: string | null;
}

export interface SetProjectConfigEnabledRequest {
  local: LocalProjectRequest;
  enabled: boolean;
}

export type MetadataStore = JsonObject;

export interface MetadataStorageStatus {
  readOnly: boolean;
  warning: string | null;
}

// Updates

export interface AppUpdateInfo {
  currentVersion: string;
  version: string;
  body: string | null;
  date: string | null;
}

export interface AppUpdateCheckResult {
  channelStatus: "published" | "notPublished" | "permissionRequired";
  update: AppUpdateInfo | null;
}

// Events

export interface LocalFsChangedEvent {
  generation: number;
  changes: LocalProjectRequest[];
  fullRescan: boolean;
}

export interface AppUpdateProgress {
  downloaded: number;
  total: number | null;
  finished: boolean;
}
