import { describe, expect, it } from "vitest";
import * as api from "../../../src/api";
import { FAKE_TOKEN, installFakeShell } from "../fakeShell";

const local = { rootId: "root-a", folder: "Alpha" };
const otherLocal = { rootId: "root-b", folder: "beta" };
const repo = { owner: "octo", name: "alpha" };
const parent = {
  local,
  expectedFingerprint: "fp-1",
  expectedProjectIdentity: null,
  group: { id: "suite", label: "Suite", role: "parent" as const, component: null, order: 0 },
};
const component = {
  local: otherLocal,
  expectedFingerprint: null,
  expectedProjectIdentity: "identity-b",
  group: { id: "suite", label: "Suite", role: "component" as const, component: "Engine", order: 1 },
};
const workspace = { schemaVersion: 2, defaultRootId: "root-a", roots: [{ id: "root-a", label: "Work", path: "/w" }] };
const onboarding = { schemaVersion: 1, completed: false, step: "welcome" as const, githubMode: null };
const metadataStore = { schemaVersion: 2, categories: [], tags: [], roles: [], pillars: [], projects: {} };
const toolSettings = { schemaVersion: 1, terminalId: "xterm", todoEditorId: "zed", copilotArgs: "", claudeArgs: "--verbose" };

// Every command of the core: the call the page makes, and the exact name and
// argument object that must reach the shell. Optional values left out by the
// caller arrive as null; fields the caller adds beyond the command's own do not.
const table: Array<[string, () => Promise<unknown>, Record<string, unknown>]> = [
  ["has_github_token", () => api.hasGithubToken(), {}],
  ["github_deletion_authorized", () => api.githubDeletionAuthorized(), {}],
  ["save_github_token", () => api.saveGithubToken("ghp_example"), { token: "ghp_example" }],
  ["clear_github_token", () => api.clearGithubToken(), {}],
  ["start_github_device_flow", () => api.startGithubDeviceFlow(), { request: { purpose: "connect", pageId: api.PAGE_ID } }],
  ["poll_github_device_flow", () => api.pollGithubDeviceFlow("s-1"), { request: { sessionId: "s-1" } }],
  ["cancel_github_device_flow", () => api.cancelGithubDeviceFlow("s-1"), { request: { sessionId: "s-1" } }],
  ["fetch_all_repos", () => api.fetchAllRepos(), {}],
  ["fetch_readme_html", () => api.fetchReadmeHtml({ ...repo, extra: 1 } as typeof repo), { request: repo }],
  [
    "create_issue",
    () => api.createIssue({ ...repo, title: "Broken build", body: "Steps" }),
    { request: { ...repo, title: "Broken build", body: "Steps" } },
  ],
  ["set_private", () => api.setPrivate({ ...repo, isPrivate: true }), { request: { ...repo, isPrivate: true } }],
  ["set_archived", () => api.setArchived({ ...repo, archived: false }), { request: { ...repo, archived: false } }],
  ["delete_repo", () => api.deleteRepo({ ...repo, local: null }), { request: { ...repo, local: null } }],
  ["scan_builds", () => api.scanBuilds(), {}],
  [
    "scan_local_delta",
    () => api.scanLocalDelta([local, otherLocal]),
    { request: { changes: [local, otherLocal] } },
  ],
  ["workspace_revision", () => api.workspaceRevision(), {}],
  ["save_workspace_settings", () => api.saveWorkspaceSettings(workspace), { settings: workspace }],
  ["load_workspace_settings", () => api.loadWorkspaceSettings(), {}],
  ["load_onboarding_state", () => api.loadOnboardingState(), {}],
  ["save_onboarding_state", () => api.saveOnboardingState(onboarding), { onboarding }],
  ["load_agent_tool_settings", () => api.loadAgentToolSettings(), {}],
  ["save_agent_tool_settings", () => api.saveAgentToolSettings(toolSettings), { settings: toolSettings }],
  ["available_project_editors", () => api.availableProjectEditors(), {}],
  [
    "open_project_editor",
    () => api.openProjectEditor(local, "vscode"),
    { request: { local, editor: "vscode" } },
  ],
  ["open_project_todo", () => api.openProjectTodo(local, "zed"), { request: { local, editor: "zed" } }],
  ["open_project_terminal", () => api.openProjectTerminal(local), { request: local }],
  ["open_local_folder", () => api.openLocalFolder(local), { request: local }],
  ["resolve_project_path", () => api.resolveProjectPath(local), { request: local }],
  ["read_local_readme_html", () => api.readLocalReadmeHtml(local), { request: local }],
  [
    "open_external_url",
    () => api.openExternalUrl("https://github.com/octo"),
    { request: { url: "https://github.com/octo" } },
  ],
  ["open_system_trash", () => api.openSystemTrash(), {}],
  ["trash_local_project", () => api.trashLocalProject(local), { request: local }],
  ["checkout_repo", () => api.checkoutRepo(repo), { request: repo }],
  [
    "inspect_project_changes",
    () => api.inspectProjectChanges({ ...local }),
    { request: { ...local, directoryIdentity: null } },
  ],
  ["initialize_git_repo", () => api.initializeGitRepo(local), { request: local }],
  ["scan_publish", () => api.scanPublish(local), { request: local }],
  [
    "publish_repo",
    () =>
      api.publishRepo({
        ...local,
        name: "alpha",
        description: "Alpha tool",
        isPrivate: true,
        useExistingRepository: false,
        overrideRisks: false,
        scanSnapshot: "tree:0123abcd",
      }),
    {
      request: {
        ...local,
        name: "alpha",
        description: "Alpha tool",
        isPrivate: true,
        useExistingRepository: false,
        overrideRisks: false,
        scanSnapshot: "tree:0123abcd",
      },
    },
  ],
  [
    "run_project_command",
    () => api.runProjectCommand({ jobId: "job-1", ...local, commandIndex: 2, expectedFingerprint: "fp-1" }),
    {
      request: {
        jobId: "job-1",
        ...local,
        commandIndex: 2,
        expectedFingerprint: "fp-1",
        directoryIdentity: null,
        confirmation: null,
      },
    },
  ],
  ["cancel_project_command", () => api.cancelProjectCommand("job-1"), { request: { jobId: "job-1" } }],
  ["list_active_jobs", () => api.listActiveJobs(), {}],
  [
    "generate_project_app_icon",
    () =>
      api.generateProjectAppIcon({
        jobId: "job-2",
        local,
        agent: "claude",
        directoryIdentity: "id-1",
        projectName: "Alpha",
        language: "Rust",
      }),
    {
      request: {
        jobId: "job-2",
        local,
        agent: "claude",
        expectedFingerprint: null,
        directoryIdentity: "id-1",
        projectName: "Alpha",
        projectSummary: null,
        language: "Rust",
      },
    },
  ],
  [
    "cancel_project_app_icon_jobs",
    () => api.cancelProjectAppIconJobs(["job-2", "job-3"]),
    { request: { jobIds: ["job-2", "job-3"] } },
  ],
  [
    "launch_project_agent",
    () => api.launchProjectAgent({ local, agent: "copilot", action: "resume", sessionId: "sess-9" }),
    { request: { local, agent: "copilot", action: "resume", sessionId: "sess-9", name: null } },
  ],
  [
    "preview_project_group",
    () => api.previewProjectGroup([parent, component]),
    { request: { projects: [parent, component] } },
  ],
  [
    "set_project_group",
    () => api.setProjectGroup([parent, component]),
    { request: { projects: [parent, component] } },
  ],
  ["load_project_catalog", () => api.loadProjectCatalog(), {}],
  [
    "set_project_link",
    () => api.setProjectLink({ owner: "octo", local, repository: null }),
    { request: { owner: "octo", local, repository: null } },
  ],
  [
    "clear_project_link",
    () => api.clearProjectLink({ owner: "octo", local }),
    { request: { owner: "octo", local, repository: null } },
  ],
  [
    "set_project_protection",
    () => api.setProjectProtection({ local: null, github: repo, isProtected: true }),
    { request: { local: null, github: repo, isProtected: true, reason: null } },
  ],
  [
    "set_project_config_enabled",
    () => api.setProjectConfigEnabled({ local, enabled: false }),
    { request: { local, enabled: false } },
  ],
  ["load_project_metadata", () => api.loadProjectMetadata(), {}],
  ["save_project_metadata", () => api.saveProjectMetadata(metadataStore), { store: metadataStore }],
  ["project_metadata_storage_status", () => api.projectMetadataStorageStatus(), {}],
  ["check_app_update", () => api.checkAppUpdate(), {}],
  ["install_app_update", () => api.installAppUpdate("0.7.0"), { request: { expectedVersion: "0.7.0" } }],
];

describe("command client", () => {
  it("covers every command of the core once", () => {
    const names = table.map(([name]) => name);
    expect(names).toHaveLength(55);
    expect(new Set(names).size).toBe(55);
  });

  it.each(table)("%s sends its exact name and arguments with the launch token", async (name, call, args) => {
    const shell = installFakeShell();
    shell.respond(name, () => ({ ok: true, value: name === "delete_repo" ? { status: "deleted" } : "answer" }));
    await call();
    expect(shell.calls).toEqual([{ token: FAKE_TOKEN, cmd: name, args }]);
  });

  it("resolves with the command's value and rejects with its sentence verbatim", async () => {
    const shell = installFakeShell();
    const inventory = { login: "octo", repos: [{ name: "alpha" }] };
    shell.respond("fetch_all_repos", () => ({ ok: true, value: inventory }));
    shell.respond("workspace_revision", () => ({
      ok: false,
      error: "The workspace monitor task failed: permission denied",
    }));
    await expect(api.fetchAllRepos()).resolves.toEqual(inventory);
    const failure = await api.workspaceRevision().catch((error: unknown) => error);
    expect(failure).toBe("The workspace monitor task failed: permission denied");
    expect(api.errorText(failure)).toBe("The workspace monitor task failed: permission denied");
  });

  it("fills the launch fields that belong to the chosen action and nulls the rest", async () => {
    const shell = installFakeShell();
    await api.launchProjectAgent({ local, agent: "claude", action: "new", name: "Refactor" });
    await api.launchProjectAgent({ local, agent: "claude", action: "picker" });
    expect(shell.calls.map((call) => call.args.request)).toEqual([
      { local, agent: "claude", action: "new", sessionId: null, name: "Refactor" },
      { local, agent: "claude", action: "picker", sessionId: null, name: null },
    ]);
  });
});

describe("repository deletion", () => {
  const cases: Array<[string, Record<string, unknown>, string | null]> = [
    ["a missing message", { status: "reauthorization-required", authorizationMessage: null }, "GitHub repository deletion must be authorized again."],
    ["the core's message", { status: "reauthorization-required", authorizationMessage: "Sign in again to delete octo/alpha." }, "Sign in again to delete octo/alpha."],
    ["any other status", { status: "deleted", removedRemotes: ["origin"], warning: null, authorizationMessage: null }, null],
    ["a warning status", { status: "deleted-with-warning", removedRemotes: [], warning: "Remote cleanup failed", authorizationMessage: "ignored" }, null],
  ];

  it.each(cases)("with %s", async (_label, answer, expectedMessage) => {
    const shell = installFakeShell();
    shell.respond("delete_repo", () => ({ ok: true, value: answer }));
    const outcome = await api.deleteRepo({ ...repo, local }).then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    );
    if (expectedMessage === null) {
      expect(outcome).toEqual({ value: answer });
      return;
    }
    expect("error" in outcome).toBe(true);
    const error = (outcome as { error: unknown }).error;
    expect(api.isDeletionReauthorizationError(error)).toBe(true);
    const reauthorization = error as api.GitHubDeletionReauthorizationRequiredError;
    expect(reauthorization.name).toBe("GitHubDeletionReauthorizationRequiredError");
    expect(reauthorization.message).toBe(expectedMessage);
    expect(reauthorization.targets).toEqual([]);
    expect(api.errorText(error)).toBe(expectedMessage);
  });

  it("recognises only errors of its own kind", () => {
    const lookalike = Object.assign(new Error("x"), { name: "GitHubDeletionReauthorizationRequiredError" });
    expect(api.isDeletionReauthorizationError(new api.GitHubDeletionReauthorizationRequiredError("m", ["octo/a"]))).toBe(true);
    expect(api.isDeletionReauthorizationError(lookalike)).toBe(false);
    expect(api.isDeletionReauthorizationError("GitHubDeletionReauthorizationRequiredError")).toBe(false);
    expect(api.isDeletionReauthorizationError(null)).toBe(false);
  });

  // The core's refusal for want of a stored deletion authorization asks for a new one, as a
  // withdrawn authorization does; every other failure of the call passes through unchanged.
  const missing = "Repository deletion requires a separate GitHub authorization. Approve deletion access and try again.";
  it.each<[string, string, boolean]>([
    ["a plain failure", "Invalid GitHub repository coordinate", false],
    ["a missing primary token", "No GitHub access token is configured", false],
    ["the refusal's first sentence alone", "Repository deletion requires a separate GitHub authorization.", false],
    ["the refusal for a missing deletion authorization", missing, true],
  ])("with %s", async (_label, failure, asksForAuthorization) => {
    const shell = installFakeShell();
    shell.respond("delete_repo", () => ({ ok: false, error: failure }));
    const error = await api.deleteRepo({ ...repo, local: null }).catch((rejected: unknown) => rejected);
    expect(api.isDeletionReauthorizationError(error)).toBe(asksForAuthorization);
    if (asksForAuthorization) {
      expect((error as api.GitHubDeletionReauthorizationRequiredError).targets).toEqual([]);
      expect(api.errorText(error)).toBe(failure);
    } else {
      expect(error).toBe(failure);
    }
  });
});

describe("errorText", () => {
  it.each<[string, unknown, string]>([
    ["a core sentence", "Could not read project catalog at /data/catalog.json: denied", "Could not read project catalog at /data/catalog.json: denied"],
    ["an error object", new TypeError("Failed to fetch"), "Failed to fetch"],
    ["a number", 404, "404"],
    ["null", null, "null"],
    ["undefined", undefined, "undefined"],
    ["a plain object", { message: "not an Error" }, "[object Object]"],
  ])("shows %s", (_label, value, text) => {
    expect(api.errorText(value)).toBe(text);
  });
});
