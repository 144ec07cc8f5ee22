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
  purpose: DeviceFlowPurpose;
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

/** One repository of the signed-in account; every member is always present. */
export interface RepositorySummary {
  name: string;
  description: string | null;
  isPrivate: boolean;
  isArchived: boolean;
  isFork: boolean;
  /** Kilobytes, as GitHub counts them. */
  diskUsage: number;
  stargazerCount: number;
  openIssuesCount: number | null;
  /** "" when GitHub gave no push time. */
  pushedAt: string;
  url: string;
  homepageUrl: string | null;
  language: string | null;
  languageColor: string | null;
}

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

export interface GitRemote {
  name: string;
  url: string;
}

export interface GitHealth {
  branch: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  dirty: boolean;
  detached: boolean;
  unborn: boolean;
  error: string | null;
}

/** A website or deployment target found in a project folder; the page passes it on whole. */
export type ResourceSuggestion = JsonObject;

export interface ProjectConfigIssue {
  code: string;
  severity: "error" | "warning";
  field: string | null;
  message: string;
  line: number | null;
  column: number | null;
}

export interface ProjectConfigDefaults {
  category: string | null;
  role: string | null;
  priority: number | null;
  tags: string[];
  pillars: string[];
}

export interface ProjectConfigGroup {
  id: string;
  label: string;
  role: "parent" | "component";
  component: string | null;
  order: number;
}

export interface ProjectConfigCommand {
  index: number;
  name: string;
  argv: string[];
  destructive: boolean;
}

/** The state of a project folder's `.vantorel.yaml`. */
export interface ProjectConfigState {
  state: "loaded" | "invalid" | "unsupported";
  source: string;
  schemaVersion: number | null;
  defaults: ProjectConfigDefaults | null;
  group: ProjectConfigGroup | null;
  commands: ProjectConfigCommand[];
  iconDataUrl: string | null;
  fingerprint: string | null;
  issues: ProjectConfigIssue[];
}

/** One project folder of a workspace root, as the scan inspected it. */
export interface LocalProjectEntry {
  rootId: string;
  rootLabel: string;
  folder: string;
  isGit: boolean;
  remote: string | null;
  remotes: GitRemote[];
  remoteError: string | null;
  gitHealth: GitHealth | null;
  hasReadme: boolean;
  language: string | null;
  languageColor: string | null;
  sourceSizeBytes: number;
  sizeIncomplete: boolean;
  resourceSuggestions: ResourceSuggestion[];
  projectConfig: ProjectConfigState | null;
  projectIconDataUrl: string | null;
  projectIconWarning: string | null;
  discoveredAt: number | null;
  discoverySource: string | null;
  directoryIdentity: string | null;
}

export interface WorkspaceRootError {
  rootId: string;
  label: string;
  message: string;
}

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

export type OnboardingStep = "welcome" | "workspace" | "github" | "done";

export type OnboardingGitHubMode = "connected" | "local" | "migrated";

/** Completed exactly when the step is "done" and exactly when a GitHub mode is recorded. */
export interface OnboardingState {
  schemaVersion: number;
  step: OnboardingStep;
  completed: boolean;
  githubMode: OnboardingGitHubMode | null;
  warning?: string | null;
}

// Developer tools, editors, agents

export interface AgentToolSettings {
  schemaVersion: number;
  /** Empty when no terminal is chosen. */
  terminalId: string;
  todoEditorId: string;
  /** Extra arguments in shell-word syntax. */
  copilotArgs: string;
  claudeArgs: string;
}

export interface EditorOption {
  id: string;
  label: string;
}

export interface AgentOption {
  id: string;
  label: string;
  available: boolean;
  managedAvailable: boolean;
}

export interface AgentToolsView {
  settings: AgentToolSettings;
  terminals: EditorOption[];
  agents: AgentOption[];
  todoEditors: EditorOption[];
  platform: string;
  warning?: string | null;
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

export interface SecretFinding {
  file: string;
  /** Null when the finding has no line (history findings, environment files, LFS pointers). */
  line: number | null;
  rule: string;
  /** Already redacted by the core: never the matched text. */
  match: string;
  severity: "critical" | "warning";
  where: "worktree" | "history";
  canOverride: boolean;
}

/** What a publish would send, as the core scanned it; `snapshot` goes back with the publish. */
export interface SecretScanReport {
  files: number;
  skipped: number;
  skippedFiles: string[];
  historyScanned: boolean;
  findings: SecretFinding[];
  snapshot: string;
}

export interface PublishRequest extends LocalProjectRequest {
  name: string;
  description: string;
  isPrivate: boolean;
  useExistingRepository: boolean;
  overrideRisks: boolean;
  scanSnapshot: string | null;
}

export interface PublishResult {
  ok: boolean;
  /** The repository's web address. */
  url: string;
  /** What was done, in order; a line beginning "Warning:" reports a problem that did not stop the publish. */
  steps: string[];
}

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

/** A project command that runs now; `name` is null until the run has loaded its command. */
export interface ActiveProjectCommand extends LocalProjectRequest {
  jobId: string;
  commandIndex: number;
  name: string | null;
  /** A cancellation was asked for and the run is ending. */
  cancelling: boolean;
  /** Milliseconds since the epoch. */
  startedAt: number;
}

export interface ActiveAppIconJob extends LocalProjectRequest {
  jobId: string;
  agent: string;
  cancelling: boolean;
  startedAt: number;
}

export interface ActiveJobs {
  projectCommands: ActiveProjectCommand[];
  appIconJobs: ActiveAppIconJob[];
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
  jobId: string;
  agent: string;
  agentLabel: string;
  /** Relative to the project folder. */
  iconPath: string;
  files: string[];
  durationMs: number;
  warning: string | null;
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
  /** "create" when the member has no .vantorel.yaml yet, "update" when its file is rewritten. */
  action: "create" | "update";
  /** The complete new text of the member's .vantorel.yaml. */
  contents: string;
}

// Catalog and portfolio metadata

export interface ProjectLinkRecord {
  owner: string;
  local: LocalProjectRequest;
  repository: string | null;
  updatedAt: number;
}

export interface ProjectProtection {
  local: LocalProjectRequest | null;
  github: RepoRequest | null;
  /** Null when the project was protected without a reason. */
  reason: string | null;
  updatedAt: number;
}

export interface ProjectConfigOverride {
  local: LocalProjectRequest;
  enabled: boolean;
  updatedAt: number;
}

export interface ActivityEntry {
  id: string;
  action: string;
  target: string;
  message: string;
  outcome: string;
  timestamp: number;
}

/** The page reads only `local`; the rest travels unchanged. */
export interface AgentSessionRecord {
  local: LocalProjectRequest;
  [key: string]: JsonValue | LocalProjectRequest;
}

export interface ProjectCatalog {
  schemaVersion: number;
  links: ProjectLinkRecord[];
  protections: ProjectProtection[];
  activity: ActivityEntry[];
  discoveries: JsonObject[];
  discoveryTrackingStartedAt: number | null;
  agentSessions: AgentSessionRecord[];
  /** Missing in older answers; then counts as empty. */
  projectConfigOverrides?: ProjectConfigOverride[];
}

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

export interface MetadataDefinition {
  id: string;
  label: string;
  color: string;
  description: string;
  order: number;
}

/** The page edits these fields; the others travel unchanged. */
export interface ProjectResource {
  /** A version-4 UUID the page makes. */
  id: string;
  label: string;
  url: string;
  provider: string;
  kind: string;
  environment: string | null;
  notes: string;
  pinned: boolean;
  source: string;
  sourceKey: string | null;
  evidence: string | null;
  /** Milliseconds. */
  createdAt: number;
  updatedAt: number;
  [key: string]: JsonValue;
}

export interface ProjectMetadata {
  categoryId: string | null;
  tagIds: string[];
  roleId: string | null;
  priority: number | null;
  pillarIds: string[];
  notes: string;
  resources: ProjectResource[];
}

export type DefinitionCollection = "categories" | "tags" | "roles" | "pillars";

export interface MetadataStore {
  schemaVersion: number;
  categories: MetadataDefinition[];
  tags: MetadataDefinition[];
  roles: MetadataDefinition[];
  pillars: MetadataDefinition[];
  projects: Record<string, ProjectMetadata>;
}

export interface MetadataStorageStatus {
  readOnly: boolean;
  warning: string | null;
  // Where the store lives; only the settings view reads these.
  /** "local", "onedrive" or "icloud". */
  provider?: string;
  label?: string;
  /** The authoritative metadata location. */
  path?: string;
  localMirrorPath?: string;
  /** A cloud-synced folder is in use. */
  syncEnabled?: boolean;
  /** The authoritative location can be reached. */
  available?: boolean;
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
