// Records shaped as the core sends them, with only what a case changes spelled
// out, and the answers of every start-up command for a page that starts
// onboarded, without a GitHub token, on one empty workspace root.

export const ROOT = { id: "work", label: "Work", path: "/home/dev/work" };

export function repo(name, overrides = {}) {
  return {
    name,
    description: null,
    isPrivate: false,
    isArchived: false,
    isFork: false,
    diskUsage: 0,
    stargazerCount: 0,
    openIssuesCount: 0,
    pushedAt: "",
    url: `https://github.com/octo/${name}`,
    homepageUrl: null,
    language: null,
    languageColor: null,
    ...overrides,
  };
}

export function entry(folder, overrides = {}) {
  return {
    rootId: ROOT.id,
    rootLabel: ROOT.label,
    folder,
    isGit: true,
    remote: null,
    remotes: [],
    remoteError: null,
    gitHealth: {
      branch: "main",
      upstream: null,
      ahead: 0,
      behind: 0,
      dirty: false,
      detached: false,
      unborn: false,
      error: null,
    },
    hasReadme: false,
    language: null,
    languageColor: null,
    sourceSizeBytes: 0,
    sizeIncomplete: false,
    resourceSuggestions: [],
    projectConfig: null,
    projectIconDataUrl: null,
    projectIconWarning: null,
    discoveredAt: null,
    discoverySource: null,
    directoryIdentity: `identity-${folder}`,
    ...overrides,
  };
}

/** A `.vantorel.yaml` the scan loaded. */
export function projectConfig(overrides = {}) {
  return {
    state: "loaded",
    source: ".vantorel.yaml",
    schemaVersion: 2,
    defaults: null,
    group: null,
    commands: [],
    iconDataUrl: null,
    fingerprint: "f".repeat(64),
    issues: [],
    ...overrides,
  };
}

export function scanResult(entries = [], overrides = {}) {
  return { roots: [ROOT], revision: "rev-1", entries, rootErrors: [], catalogChanged: false, ...overrides };
}

export function workspaceSettings(overrides = {}) {
  return { schemaVersion: 1, defaultRootId: ROOT.id, roots: [ROOT], warning: null, ...overrides };
}

export function onboardingState(overrides = {}) {
  return { schemaVersion: 1, step: "done", completed: true, githubMode: "local", warning: null, ...overrides };
}

export function catalog(overrides = {}) {
  return {
    schemaVersion: 4,
    links: [],
    protections: [],
    activity: [],
    discoveries: [],
    discoveryTrackingStartedAt: null,
    agentSessions: [],
    projectConfigOverrides: [],
    ...overrides,
  };
}

export function metadataStore(overrides = {}) {
  return { schemaVersion: 2, categories: [], tags: [], roles: [], pillars: [], projects: {}, ...overrides };
}

export function storageStatus(overrides = {}) {
  return { readOnly: false, warning: null, ...overrides };
}

export function agentToolsView(overrides = {}) {
  return {
    settings: { schemaVersion: 1, terminalId: "gnome-terminal", todoEditorId: "system", copilotArgs: "", claudeArgs: "" },
    terminals: [{ id: "gnome-terminal", label: "GNOME Terminal" }],
    agents: [
      { id: "copilot", label: "GitHub Copilot", available: false, managedAvailable: false },
      { id: "claude", label: "Claude", available: false, managedAvailable: false },
    ],
    todoEditors: [{ id: "system", label: "System default" }],
    platform: "Linux",
    warning: null,
    ...overrides,
  };
}

/** Claude installed and GitHub Copilot not; Zed the default of two TODO editors. */
export const claudeToolsView = () =>
  agentToolsView({
    settings: { schemaVersion: 1, terminalId: "gnome-terminal", todoEditorId: "zed", copilotArgs: "", claudeArgs: "" },
    agents: [
      { id: "copilot", label: "GitHub Copilot", available: false, managedAvailable: false },
      { id: "claude", label: "Claude", available: true, managedAvailable: true },
    ],
    todoEditors: [
      { id: "system", label: "System default" },
      { id: "zed", label: "Zed" },
    ],
  });

export function updateCheck(update = null, channelStatus = "published") {
  return { channelStatus, update };
}

export function updateInfo(version, overrides = {}) {
  return { currentVersion: "0.6.1", version, body: null, date: null, ...overrides };
}

/** The answers of the start-up commands; `overrides` replaces single answers. */
export function startupCommands(overrides = {}) {
  return {
    scan_builds: scanResult(),
    load_onboarding_state: onboardingState(),
    load_workspace_settings: workspaceSettings(),
    workspace_revision: "rev-1",
    load_project_metadata: metadataStore(),
    project_metadata_storage_status: storageStatus(),
    load_moved_key_roots: [],
    mark_moved_key_roots: [],
    load_project_catalog: catalog(),
    list_active_jobs: { projectCommands: [], appIconJobs: [] },
    has_github_token: false,
    load_agent_tool_settings: agentToolsView(),
    available_project_editors: [],
    check_app_update: updateCheck(),
    ...overrides,
  };
}

/** A page that starts signed in as `login` with these repositories. */
export function signedInCommands(login, repos, overrides = {}) {
  return startupCommands({
    has_github_token: true,
    fetch_all_repos: { login, repos },
    ...overrides,
  });
}
