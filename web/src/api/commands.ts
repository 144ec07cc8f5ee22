// One call per command of the core. Each sends the command's exact name and
// builds its argument object key by key, so a caller's extra fields never reach
// the core and an optional value the caller left out is sent as null. Views and
// models call the core only through these functions.

import { invoke } from "../shell/bridge";
import { DELETION_AUTHORIZATION_MISSING, DELETION_REAUTHORIZATION_FALLBACK, errorText, GitHubDeletionReauthorizationRequiredError } from "./errors";
import type {
  ActiveJobs,
  AgentLaunchResult,
  AgentToolSettings,
  AgentToolsView,
  AppIconGenerationResult,
  AppUpdateCheckResult,
  ClearProjectLinkRequest,
  CreatedIssue,
  CreateIssueRequest,
  DeleteRepoRequest,
  DeviceFlowPollResult,
  DeviceFlowPurpose,
  DeviceFlowStartResult,
  EditorOption,
  GenerateAppIconRequest,
  GitChangeSnapshot,
  GitInitResult,
  InspectProjectChangesRequest,
  LaunchProjectAgentRequest,
  LocalProjectRequest,
  MetadataStorageStatus,
  MetadataStore,
  OnboardingState,
  ProjectCatalog,
  ProjectCommandRunResult,
  ProjectGroupMember,
  ProjectGroupPreviewEntry,
  PublishRequest,
  PublishResult,
  RepoRequest,
  RepositoryDeletionResult,
  RepositoryInventory,
  RunProjectCommandRequest,
  SecretScanReport,
  SetArchivedRequest,
  SetPrivateRequest,
  SetProjectConfigEnabledRequest,
  SetProjectLinkRequest,
  SetProjectProtectionRequest,
  TodoOpenResult,
  WorkspaceScanDelta,
  WorkspaceScanResult,
  WorkspaceSettings,
} from "./types";

const orNull = <T>(value: T | null | undefined): T | null => (value === undefined ? null : value);

const local = (project: LocalProjectRequest): LocalProjectRequest => ({
  rootId: project.rootId,
  folder: project.folder,
});

const localOrNull = (project: LocalProjectRequest | null | undefined): LocalProjectRequest | null =>
  project == null ? null : local(project);

const repo = (repository: RepoRequest): RepoRequest => ({ owner: repository.owner, name: repository.name });

const groupMembers = (projects: readonly ProjectGroupMember[]) =>
  projects.map((member) => ({
    local: local(member.local),
    expectedFingerprint: orNull(member.expectedFingerprint),
    expectedProjectIdentity: orNull(member.expectedProjectIdentity),
    group: {
      id: member.group.id,
      label: member.group.label,
      role: member.group.role,
      component: orNull(member.group.component),
      order: member.group.order,
    },
  }));

// GitHub account and sign-in

/**
 * Drawn once when the page loads. A browser sign-in names it, so the core lets this page's
 * sign-in take the place of one that a page before it (whose web process ended) left waiting.
 */
export const PAGE_ID: string = crypto.randomUUID();

export const hasGithubToken = () => invoke<boolean>("has_github_token");

export const githubDeletionAuthorized = () => invoke<boolean>("github_deletion_authorized");

/** Stores a pasted token; answers the login it belongs to. */
export const saveGithubToken = (token: string) => invoke<string>("save_github_token", { token });

export const clearGithubToken = async (): Promise<void> => {
  await invoke("clear_github_token");
};

export const startGithubDeviceFlow = (purpose: DeviceFlowPurpose = "connect") =>
  invoke<DeviceFlowStartResult>("start_github_device_flow", { request: { purpose, pageId: PAGE_ID } });

export const pollGithubDeviceFlow = (sessionId: string) =>
  invoke<DeviceFlowPollResult>("poll_github_device_flow", { request: { sessionId } });

export const cancelGithubDeviceFlow = async (sessionId: string): Promise<void> => {
  await invoke("cancel_github_device_flow", { request: { sessionId } });
};

// GitHub repositories

export const fetchAllRepos = () => invoke<RepositoryInventory>("fetch_all_repos");

export const fetchReadmeHtml = (repository: RepoRequest) =>
  invoke<string>("fetch_readme_html", { request: repo(repository) });

export const createIssue = (issue: CreateIssueRequest) =>
  invoke<CreatedIssue>("create_issue", {
    request: { owner: issue.owner, name: issue.name, title: issue.title, body: issue.body },
  });

export const setPrivate = async (change: SetPrivateRequest): Promise<void> => {
  await invoke("set_private", { request: { owner: change.owner, name: change.name, isPrivate: change.isPrivate } });
};

export const setArchived = async (change: SetArchivedRequest): Promise<void> => {
  await invoke("set_archived", { request: { owner: change.owner, name: change.name, archived: change.archived } });
};

/**
 * Deletes a repository. A deletion that needs a renewed authorization answers
 * normally in the core but rejects here, so every caller handles it as a failure
 * it can recognise with `isDeletionReauthorizationError`. So does a deletion the
 * core refused because no authorization is stored: in a batch, another deletion's
 * refusal withdrew it before this one began, and it waits for the new one too.
 */
export const deleteRepo = async (request: DeleteRepoRequest): Promise<RepositoryDeletionResult> => {
  let result: RepositoryDeletionResult;
  try {
    result = await invoke<RepositoryDeletionResult>("delete_repo", {
      request: { owner: request.owner, name: request.name, local: localOrNull(request.local) },
    });
  } catch (error) {
    if (errorText(error) === DELETION_AUTHORIZATION_MISSING) throw new GitHubDeletionReauthorizationRequiredError(DELETION_AUTHORIZATION_MISSING);
    throw error;
  }
  if (result?.status === "reauthorization-required") {
    const message = result.authorizationMessage;
    throw new GitHubDeletionReauthorizationRequiredError(
      typeof message === "string" && message.length > 0 ? message : DELETION_REAUTHORIZATION_FALLBACK,
    );
  }
  return result;
};

// Workspace

export const scanBuilds = () => invoke<WorkspaceScanResult>("scan_builds");

export const scanLocalDelta = (changes: readonly LocalProjectRequest[]) =>
  invoke<WorkspaceScanDelta>("scan_local_delta", { request: { changes: changes.map(local) } });

export const workspaceRevision = () => invoke<string>("workspace_revision");

export const saveWorkspaceSettings = (settings: WorkspaceSettings) =>
  invoke<WorkspaceSettings>("save_workspace_settings", { settings });

export const loadWorkspaceSettings = () => invoke<WorkspaceSettings>("load_workspace_settings");

export const loadOnboardingState = () => invoke<OnboardingState>("load_onboarding_state");

export const saveOnboardingState = (onboarding: OnboardingState) =>
  invoke<OnboardingState>("save_onboarding_state", { onboarding });

// Developer tools, editors and agents

export const loadAgentToolSettings = () => invoke<AgentToolsView>("load_agent_tool_settings");

export const saveAgentToolSettings = (settings: AgentToolSettings) =>
  invoke<AgentToolsView>("save_agent_tool_settings", { settings });

export const availableProjectEditors = () => invoke<EditorOption[]>("available_project_editors");

export const openProjectEditor = async (project: LocalProjectRequest, editor: string): Promise<void> => {
  await invoke("open_project_editor", { request: { local: local(project), editor } });
};

export const openProjectTodo = (project: LocalProjectRequest, editor: string) =>
  invoke<TodoOpenResult>("open_project_todo", { request: { local: local(project), editor } });

export const openProjectTerminal = async (project: LocalProjectRequest): Promise<void> => {
  await invoke("open_project_terminal", { request: local(project) });
};

export const openLocalFolder = async (project: LocalProjectRequest): Promise<void> => {
  await invoke("open_local_folder", { request: local(project) });
};

export const resolveProjectPath = (project: LocalProjectRequest) =>
  invoke<string>("resolve_project_path", { request: local(project) });

export const readLocalReadmeHtml = (project: LocalProjectRequest) =>
  invoke<string | null>("read_local_readme_html", { request: local(project) });

export const openExternalUrl = async (url: string): Promise<void> => {
  await invoke("open_external_url", { request: { url } });
};

export const openSystemTrash = async (): Promise<void> => {
  await invoke("open_system_trash");
};

export const trashLocalProject = async (project: LocalProjectRequest): Promise<void> => {
  await invoke("trash_local_project", { request: local(project) });
};

export const checkoutRepo = async (repository: RepoRequest): Promise<void> => {
  // The core answers a text that no caller needs.
  await invoke("checkout_repo", { request: repo(repository) });
};

// Git, publishing, project commands and app icons

export const inspectProjectChanges = (request: InspectProjectChangesRequest) =>
  invoke<GitChangeSnapshot>("inspect_project_changes", {
    request: { rootId: request.rootId, folder: request.folder, directoryIdentity: orNull(request.directoryIdentity) },
  });

export const initializeGitRepo = (project: LocalProjectRequest) =>
  invoke<GitInitResult>("initialize_git_repo", { request: local(project) });

export const scanPublish = (project: LocalProjectRequest) =>
  invoke<SecretScanReport>("scan_publish", { request: local(project) });

export const publishRepo = (request: PublishRequest) =>
  invoke<PublishResult>("publish_repo", {
    request: {
      rootId: request.rootId,
      folder: request.folder,
      name: request.name,
      description: request.description,
      isPrivate: request.isPrivate,
      useExistingRepository: request.useExistingRepository,
      overrideRisks: request.overrideRisks,
      scanSnapshot: orNull(request.scanSnapshot),
    },
  });

export const runProjectCommand = (request: RunProjectCommandRequest) =>
  invoke<ProjectCommandRunResult>("run_project_command", {
    request: {
      jobId: request.jobId,
      rootId: request.rootId,
      folder: request.folder,
      commandIndex: request.commandIndex,
      expectedFingerprint: orNull(request.expectedFingerprint),
      directoryIdentity: orNull(request.directoryIdentity),
      confirmation: orNull(request.confirmation),
    },
  });

export const cancelProjectCommand = (jobId: string) =>
  invoke<boolean>("cancel_project_command", { request: { jobId } });

/** The project commands and app-icon jobs the core runs now, whichever page started them. */
export const listActiveJobs = () => invoke<ActiveJobs>("list_active_jobs");

export const generateProjectAppIcon = (request: GenerateAppIconRequest) =>
  invoke<AppIconGenerationResult>("generate_project_app_icon", {
    request: {
      jobId: request.jobId,
      local: local(request.local),
      agent: request.agent,
      expectedFingerprint: orNull(request.expectedFingerprint),
      directoryIdentity: orNull(request.directoryIdentity),
      projectName: request.projectName,
      projectSummary: orNull(request.projectSummary),
      language: orNull(request.language),
    },
  });

/** Answers how many of the jobs were cancelled. */
export const cancelProjectAppIconJobs = (jobIds: readonly string[]) =>
  invoke<number>("cancel_project_app_icon_jobs", { request: { jobIds: [...jobIds] } });

export const launchProjectAgent = (request: LaunchProjectAgentRequest) =>
  invoke<AgentLaunchResult>("launch_project_agent", {
    request: {
      local: local(request.local),
      agent: request.agent,
      action: request.action,
      sessionId: request.action === "resume" ? request.sessionId : null,
      name: request.action === "new" ? orNull(request.name) : null,
    },
  });

// Project groups

export const previewProjectGroup = (projects: readonly ProjectGroupMember[]) =>
  invoke<ProjectGroupPreviewEntry[]>("preview_project_group", { request: { projects: groupMembers(projects) } });

/** Answers the local projects whose configuration changed. */
export const setProjectGroup = (projects: readonly ProjectGroupMember[]) =>
  invoke<LocalProjectRequest[]>("set_project_group", { request: { projects: groupMembers(projects) } });

// Catalog

export const loadProjectCatalog = () => invoke<ProjectCatalog>("load_project_catalog");

export const setProjectLink = (link: SetProjectLinkRequest) =>
  invoke<ProjectCatalog>("set_project_link", {
    request: { owner: link.owner, local: local(link.local), repository: orNull(link.repository) },
  });

export const clearProjectLink = (link: ClearProjectLinkRequest) =>
  invoke<ProjectCatalog>("clear_project_link", {
    request: { owner: link.owner, local: local(link.local), repository: null },
  });

export const setProjectProtection = (protection: SetProjectProtectionRequest) =>
  invoke<ProjectCatalog>("set_project_protection", {
    request: {
      local: localOrNull(protection.local),
      github: protection.github == null ? null : repo(protection.github),
      isProtected: protection.isProtected,
      reason: orNull(protection.reason),
    },
  });

export const setProjectConfigEnabled = (change: SetProjectConfigEnabledRequest) =>
  invoke<ProjectCatalog>("set_project_config_enabled", {
    request: { local: local(change.local), enabled: change.enabled },
  });

// Portfolio metadata

export const loadProjectMetadata = () => invoke<MetadataStore>("load_project_metadata");

export const saveProjectMetadata = (store: MetadataStore) => invoke<MetadataStore>("save_project_metadata", { store });

export const projectMetadataStorageStatus = () => invoke<MetadataStorageStatus>("project_metadata_storage_status");

/** The workspace roots whose older lower-case metadata keys are settled on this machine. */
export const loadMovedKeyRoots = () => invoke<string[]>("load_moved_key_roots");

export const markMovedKeyRoots = (rootIds: readonly string[]) => invoke<string[]>("mark_moved_key_roots", { rootIds });

// Updates

export const checkAppUpdate = () => invoke<AppUpdateCheckResult>("check_app_update");

export const installAppUpdate = async (expectedVersion: string): Promise<void> => {
  await invoke("install_app_update", { request: { expectedVersion } });
};
