// Records shaped as the core sends them, with only what a case changes spelled out.

import type {
  AgentToolsView,
  GitHealth,
  LocalProjectEntry,
  ProjectConfigState,
  ProjectResource,
  RepositorySummary,
  WorkspaceScanResult,
} from "../../../src/api/types";

export function repo(name: string, overrides: Partial<RepositorySummary> = {}): RepositorySummary {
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

export function health(overrides: Partial<GitHealth> = {}): GitHealth {
  return {
    branch: "main",
    upstream: "origin/main",
    ahead: 0,
    behind: 0,
    dirty: false,
    detached: false,
    unborn: false,
    error: null,
    ...overrides,
  };
}

export function local(folder: string, overrides: Partial<LocalProjectEntry> = {}): LocalProjectEntry {
  const remote = overrides.remote === undefined ? null : overrides.remote;
  return {
    rootId: "work",
    rootLabel: "Work",
    folder,
    isGit: true,
    remote,
    remotes: remote === null ? [] : [{ name: "origin", url: remote }],
    remoteError: null,
    gitHealth: health(),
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

/** A scan of the roots `work` and then `play` that lists `entries` as given. */
export const scanOf = (entries: LocalProjectEntry[]): WorkspaceScanResult => ({
  roots: [
    { id: "work", label: "Work", path: "/w" },
    { id: "play", label: "Play", path: "/p" },
  ],
  revision: "r1",
  entries,
  rootErrors: [],
  catalogChanged: false,
});

// Folder names in the order the core's full scan lists them, written out from its comparator:
// the bytes of the lower-cased name, then the name's own bytes ("-" 2D, "." 2E, digits 30-39,
// "A"-"Z" 41-5A, "_" 5F, "a"-"z" 61-7A; "É" C3 89, "é" C3 A9).
export const CORE_SCAN_ORDER: readonly string[] = [
  "TOOL",
  "Tool",
  "tOOL",
  "tool",
  "tool-main",
  "tool.x",
  "tool10",
  "tool2",
  "tool_old",
  "tool_wip",
  "toolB",
  "ZETA",
  "Zeta",
  "zeta",
  "\u00c9cole",
  "\u00e9cole",
];

export function loadedConfig(overrides: Partial<ProjectConfigState> = {}): ProjectConfigState {
  return {
    state: "loaded",
    source: ".vantorel.yaml",
    schemaVersion: 3,
    defaults: { category: null, role: null, priority: null, tags: [], pillars: [] },
    group: null,
    commands: [],
    iconDataUrl: null,
    fingerprint: "f".repeat(64),
    issues: [],
    ...overrides,
  };
}

/** kitty as the terminal, Claude installed and GitHub Copilot not, Zed the default TODO editor. */
export const agentToolsView = (overrides: Partial<AgentToolsView> = {}): AgentToolsView => ({
  settings: { schemaVersion: 1, terminalId: "kitty", todoEditorId: "zed", copilotArgs: "", claudeArgs: "" },
  terminals: [{ id: "kitty", label: "kitty" }],
  agents: [
    { id: "copilot", label: "GitHub Copilot", available: false, managedAvailable: false },
    { id: "claude", label: "Claude", available: true, managedAvailable: true },
  ],
  todoEditors: [
    { id: "system", label: "System default" },
    { id: "zed", label: "Zed" },
  ],
  platform: "Linux",
  ...overrides,
});

export class MemoryStorage {
  readonly items = new Map<string, string>();
  failWrites = false;
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error("QuotaExceededError: storage is full");
    this.items.set(key, value);
  }
}

/** A saved project resource: a manual website link unless `overrides` say otherwise. */
export function resource(overrides: Partial<ProjectResource> = {}): ProjectResource {
  return {
    id: "r1",
    label: "Site",
    url: "https://example.com/",
    kind: "website",
    provider: "",
    environment: null,
    notes: "",
    pinned: false,
    source: "manual",
    sourceKey: null,
    evidence: null,
    createdAt: 1000,
    updatedAt: 1000,
    ...overrides,
  };
}
