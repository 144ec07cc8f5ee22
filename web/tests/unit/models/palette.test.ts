import { describe, expect, it, vi } from "vitest";
import type { AgentSessionRecord, ProjectConfigCommand, ProjectResource } from "../../../src/api/types";
import { effectiveConfigFor } from "../../../src/models/effectiveConfig";
import { emptyCatalog } from "../../../src/models/catalog";
import type { ProjectRow } from "../../../src/models/inventory";
import {
  agentSessionsKey,
  buildPaletteCommands,
  filterCommands,
  groupCommands,
  projectOptionSecondary,
  type PaletteActions,
  type PaletteContext,
} from "../../../src/models/paletteEntries";
import { projectScore, queryTokens, rankProjects } from "../../../src/models/paletteRanking";
import { isPaletteShortcut, paletteShortcutLabel, paletteUnavailableReason } from "../../../src/models/paletteShortcut";
import { keepHighlight, moveHighlight } from "../../../src/models/paletteWalk";
import { agentToolsView, loadedConfig, local, repo, resource } from "./fixtures";

function row(name: string, overrides: Partial<ProjectRow> = {}): ProjectRow {
  return {
    id: `github:${name.toLowerCase()}`,
    name,
    repo: repo(name),
    local: null,
    status: "github-only",
    matchProvenance: null,
    checkoutBlocked: false,
    ...overrides,
  };
}

const fields = (...values: string[]) => values.map((value) => value.toLowerCase());

describe("project ranking", () => {
  it("splits the query on white space, lower-cased, empty pieces dropped", () => {
    expect(queryTokens("  Api   GATEway\t")).toEqual(["api", "gateway"]);
    expect(queryTokens("   ")).toEqual([]);
  });

  const scoreCases: [string, ProjectRow, string[], number | null][] = [
    ["name equals", row("API"), fields("API"), 500],
    ["name starts with", row("api-gateway"), fields("api-gateway"), 300],
    ["name contains", row("my-api"), fields("my-api"), 180],
    ["folder starts with", row("gateway", { local: local("api-gw") }), fields("gateway", "api-gw"), 120],
    ["folder contains", row("gateway", { local: local("the-api-gw") }), fields("gateway", "the-api-gw"), 80],
    ["another field only", row("gateway"), fields("gateway", "Public API of the shop"), 20],
    ["no field", row("gateway"), fields("gateway"), null],
    ["split across two fields", row("gateway"), fields("gateway", "ap", "i-docs"), null],
  ];
  it.each(scoreCases)("scores the query api: %s", (_name, project, searchFields, expected) => {
    expect(projectScore(project, searchFields, ["api"])).toBe(expected);
  });

  it("adds the scores of two words and needs every word somewhere", () => {
    expect(projectScore(row("api-gateway"), fields("api-gateway", "shop"), ["api", "shop"])).toBe(320);
    expect(projectScore(row("api-gateway"), fields("api-gateway"), ["api", "shop"])).toBeNull();
    // Without search fields the name alone is searched.
    expect(projectScore(row("Alpha"), [], ["alp"])).toBe(300);
  });

  const names = ["my-api", "API", "api-gateway", "zeta"];
  const projects = names.map((name) => row(name));
  const searchFieldsByProjectId = new Map(projects.map((p) => [p.id, fields(p.name)]));
  const none = new Set<string>();

  it("ranks by score, lifts pins by 40 and favourites by 20 under a query", () => {
    const ranked = (pinned: Set<string>, favorite: Set<string>) =>
      rankProjects({ projects, searchFieldsByProjectId, pinnedIds: pinned, favoriteIds: favorite }, "api").map((p) => p.name);
    expect(ranked(none, none)).toEqual(["API", "api-gateway", "my-api"]);
    // A pinned favourite gets 180 + 60: still below 300.
    expect(ranked(new Set(["github:my-api"]), new Set(["github:my-api"]))).toEqual(["API", "api-gateway", "my-api"]);
    const close = [row("apix"), row("apiy")];
    const closeFields = new Map(close.map((p) => [p.id, fields(p.name, "zz api")]));
    // A pinned project matched only through another field (20 + 40) does not beat an exact name (500).
    const mixed = [row("other"), row("api")];
    const mixedFields = new Map([
      ["github:other", fields("other", "about api")],
      ["github:api", fields("api")],
    ]);
    expect(
      rankProjects({ projects: mixed, searchFieldsByProjectId: mixedFields, pinnedIds: new Set(["github:other"]), favoriteIds: none }, "api").map(
        (p) => p.name,
      ),
    ).toEqual(["api", "other"]);
    expect(
      rankProjects({ projects: close, searchFieldsByProjectId: closeFields, pinnedIds: none, favoriteIds: new Set(["github:apiy"]) }, "api").map(
        (p) => p.name,
      ),
    ).toEqual(["apiy", "apix"]);
  });

  it("lists pinned, then favourites, then the rest by name with an empty query, ties by base collation", () => {
    const rows = ["Beta", "alpha", "Ébène", "delta", "Alpha"].map((name, i) => row(name, { id: `p${i}` }));
    const ranked = rankProjects(
      { projects: rows, searchFieldsByProjectId: new Map(), pinnedIds: new Set(["p3"]), favoriteIds: new Set(["p0"]) },
      "",
    );
    // "alpha" and "Alpha" collate equal and keep the list's order.
    expect(ranked.map((p) => p.name)).toEqual(["delta", "Beta", "alpha", "Alpha", "Ébène"]);
  });

  it("keeps the first 40", () => {
    const many = Array.from({ length: 45 }, (_, i) => row(`p${String(i).padStart(2, "0")}`));
    const ranked = rankProjects({ projects: many, searchFieldsByProjectId: new Map(), pinnedIds: none, favoriteIds: none }, "");
    expect(ranked).toHaveLength(40);
    expect(ranked.at(-1)?.name).toBe("p39");
  });

  it("keeps the best 40 wherever they stand in the project list", () => {
    // Reverse name order, the exact name last and a pin in the middle: the cut must not keep
    // the first rows it meets.
    const many = [...Array.from({ length: 45 }, (_, i) => row(`p${String(44 - i).padStart(2, "0")}`)), row("P")];
    const input = { projects: many, searchFieldsByProjectId: new Map(), pinnedIds: new Set(["github:p40"]), favoriteIds: none };
    const ranked = rankProjects(input, "p").map((p) => p.name);
    expect(ranked).toEqual(["P", "p40", ...Array.from({ length: 38 }, (_, i) => `p${String(i).padStart(2, "0")}`)]);
    // New search fields for the same project list are searched, not the ones seen before.
    const described = new Map(many.map((p) => [p.id, fields(p.name, p.name === "p07" ? "payments" : "")]));
    expect(rankProjects({ ...input, searchFieldsByProjectId: described }, "pay").map((p) => p.name)).toEqual(["p07"]);
  });
});

describe("highlight walk", () => {
  const items = [{ id: "a" }, { id: "b", disabled: true }, { id: "c" }, { id: "d", disabled: true }];
  const cases: [string, number | null, 1 | -1, number | null][] = [
    ["down without highlight reaches the first", null, 1, 0],
    ["up without highlight reaches the last enabled", null, -1, 2],
    ["down skips a disabled entry", 0, 1, 2],
    ["down from the last enabled wraps", 2, 1, 0],
    ["up from the first wraps", 0, -1, 2],
  ];
  it.each(cases)("%s", (_name, from, direction, expected) => {
    expect(moveHighlight(items, from, direction)).toBe(expected);
  });

  it("yields nothing for an empty list or one with only disabled entries", () => {
    expect(moveHighlight([], null, 1)).toBeNull();
    expect(moveHighlight([{ id: "x", disabled: true }], null, 1)).toBeNull();
    expect(keepHighlight([{ id: "x", disabled: true }], null)).toBeNull();
  });

  it("keeps a listed, enabled highlight, else takes the first enabled", () => {
    expect(keepHighlight(items, "c")).toBe("c");
    expect(keepHighlight(items, "b")).toBe("a");
    expect(keepHighlight(items, "gone")).toBe("a");
  });
});

const deploy: ProjectConfigCommand = { index: 0, name: "Deploy", argv: ["./deploy.sh", "--prod"], destructive: true };
const test: ProjectConfigCommand = { index: 1, name: "Test", argv: ["npm", "test"], destructive: false };

const tools = agentToolsView;

const session = (folder: string, agent: string, id: string, name: string): AgentSessionRecord => ({
  id,
  local: { rootId: "work", folder },
  agent,
  name,
  createdAt: 1_700_000_000,
  lastOpenedAt: 1_700_000_000,
});

function context(project: ProjectRow, overrides: Partial<PaletteContext> = {}): PaletteContext {
  return {
    project,
    config: effectiveConfigFor(null, emptyCatalog(), "octo", project),
    pinned: false,
    favorite: false,
    preferencesEnabled: true,
    busy: false,
    localMutationBusy: false,
    localActionsReady: true,
    checkoutConfigured: true,
    checkoutName: null,
    metadataReady: true,
    metadataReadOnly: false,
    metadataSaving: false,
    vscodeAvailable: true,
    vscodeLaunchProject: null,
    projectCommandRunKey: null,
    agentTools: tools(),
    agentSessionsByProject: new Map(),
    agentLaunchKey: null,
    todoLaunchProject: null,
    appIconActiveProjectIds: new Set(),
    ...overrides,
  };
}

const allActions = (): Required<PaletteActions> => ({
  onOpenDetails: vi.fn(),
  onInspectChanges: vi.fn(),
  onTogglePinned: vi.fn(),
  onToggleFavorite: vi.fn(),
  onEditMetadata: vi.fn(),
  onRunProjectCommand: vi.fn(),
  onOpenFolder: vi.fn(),
  onOpenInVscode: vi.fn(),
  onCheckout: vi.fn(),
  onManageResources: vi.fn(),
  onOpenExternal: vi.fn(),
  onQuickIssue: vi.fn(),
  onInitializeGit: vi.fn(),
  onPublish: vi.fn(),
  onCreateAppIcon: vi.fn(),
  onLaunchAgent: vi.fn(),
  onNewAgentSession: vi.fn(),
  onOpenTodo: vi.fn(),
});

const linked = row("shop", {
  id: "local:work:shop",
  status: "local-github",
  local: local("shop", { remote: "git@github.com:octo/shop.git", projectConfig: loadedConfig({ commands: [deploy, test] }) }),
});
const plainFolder = row("notes", { id: "local:work:notes", repo: null, status: "no-git", local: local("notes", { isGit: false }) });

describe("command entries", () => {
  it("builds entries in build order, absent without their handler", () => {
    const ids = buildPaletteCommands(context(linked), allActions()).map((c) => c.id);
    expect(ids).toEqual([
      "details",
      "pin",
      "favorite",
      "organize",
      "inspect-changes",
      "create-app-icon",
      "project-command:0",
      "project-command:1",
      "folder",
      "vscode",
      "agent:copilot:new",
      "agent:copilot:picker",
      "agent:claude:new",
      "agent:claude:picker",
      "todo:zed",
      "todo:system",
      "manage-resources",
      "github",
      "quick-issue",
      "github-issue-form",
    ]);
    const few = buildPaletteCommands(context(plainFolder), { onInitializeGit: vi.fn(), onPublish: vi.fn() }).map((c) => c.id);
    expect(few).toEqual(["initialize-git", "publish-private", "publish-public"]);
  });

  it("lists the saved resources pinned first, then the unsaved suggestions with an address, each opening its URL", () => {
    const saved = (id: string, label: string, fields: Partial<ProjectResource> = {}) =>
      resource({ id, label, url: `https://${id}.example.com`, kind: "other", ...fields });
    const project = row("shop", {
      id: "local:work:shop",
      status: "local-github",
      repo: repo("shop", { homepageUrl: "https://shop.example.com" }),
      local: local("shop", {
        remote: "git@github.com:octo/shop.git",
        resourceSuggestions: [
          { key: "vercel:project", label: "Vercel project", url: "https://vercel.com/octo/shop", kind: "hosting", provider: "Vercel", environment: "production", source: "detected", evidence: "vercel.json" },
          { key: "netlify:site", label: "Netlify site", url: null, kind: "hosting", provider: "Netlify", environment: null, source: "detected", evidence: "netlify.toml" },
          { key: "db", label: "Database", url: "https://b.example.com", kind: "database", provider: "", environment: null, source: "detected", evidence: "env" },
        ],
      }),
    });
    const base = effectiveConfigFor(null, emptyCatalog(), "octo", project);
    const config = {
      ...base,
      metadata: {
        ...base.metadata,
        resources: [
          saved("b", "Beta docs", { provider: "Notion", kind: "documentation", environment: "staging" }),
          saved("a", "Admin", { kind: "admin" }),
          saved("z", "Zed status", { pinned: true, kind: "monitoring", provider: "Upptime" }),
        ],
      },
    };
    const actions = allActions();
    const resources = (overrides: Partial<PaletteContext>) =>
      buildPaletteCommands(context(project, { config, ...overrides }), actions)
        .filter((c) => c.group === "Resources")
        .map((c) => [c.id, c.label, c.secondary, c.disabledReason]);
    expect(resources({})).toEqual([
      ["resource:z", "Open Zed status", "Upptime · Monitoring", null],
      ["resource:a", "Open Admin", "Administration", null],
      ["resource:b", "Open Beta docs", "Notion · Documentation · Staging", null],
      ["resource-suggestion:github:homepage", "Open suggested Project website", "GitHub repository homepage · not saved", null],
      ["resource-suggestion:vercel:project", "Open suggested Vercel project", "vercel.json · not saved", null],
      ["manage-resources", "Manage project resources…", "Add, edit, pin, or remove project links", null],
    ]);
    // Until portfolio metadata loads there is nothing saved, so every suggestion stands; Manage says why it waits.
    expect(resources({ metadataReady: false }).map(([id]) => id)).toEqual([
      "resource-suggestion:github:homepage",
      "resource-suggestion:vercel:project",
      "resource-suggestion:db",
      "manage-resources",
    ]);
    const entries = buildPaletteCommands(context(project, { config }), actions);
    entries.find((c) => c.id === "resource:b")?.execute();
    entries.find((c) => c.id === "resource-suggestion:vercel:project")?.execute();
    expect(vi.mocked(actions.onOpenExternal).mock.calls).toEqual([["https://b.example.com"], ["https://vercel.com/octo/shop"]]);
    expect(filterCommands(entries, "suggestion").map((c) => c.id)).toEqual(["resource-suggestion:github:homepage", "resource-suggestion:vercel:project"]);
  });

  it("walks in build order: Down from Organize project… reaches Inspect local changes", () => {
    const entries = buildPaletteCommands(context(linked), allActions());
    const from = entries.findIndex((c) => c.label === "Organize project…");
    const next = moveHighlight(entries.map((c) => ({ id: c.id, disabled: c.disabledReason !== null })), from, 1);
    expect(entries[next as number].label).toBe("Inspect local changes");
    // While the display puts "Open" between them.
    expect(groupCommands(entries).map((s) => s.group)).toEqual(["Project", "Open", "Project commands", "Developer tools", "Resources", "GitHub"]);
  });

  const reasonOf = (ctx: PaletteContext, id: string) =>
    buildPaletteCommands(ctx, allActions()).find((c) => c.id === id)?.disabledReason ?? null;

  const cascades: [string, string, Partial<PaletteContext>, ProjectRow, string | null][] = [
    ["pin without login", "pin", { preferencesEnabled: false }, linked, "A GitHub account is required for account-scoped pins"],
    ["organize before metadata", "organize", { metadataReady: false, metadataReadOnly: true }, linked, "Project metadata is unavailable"],
    ["organize read-only before saving", "organize", { metadataReadOnly: true, metadataSaving: true }, linked, "Portfolio data is currently read-only"],
    ["organize saving", "manage-resources", { metadataSaving: true }, linked, "Project metadata is currently being saved"],
    ["inspect on a plain folder before the scan", "inspect-changes", { localActionsReady: false }, plainFolder, "This folder is not a Git repository"],
    ["inspect before the scan", "inspect-changes", { localActionsReady: false, localMutationBusy: true }, linked, "Wait for the workspace scan to finish"],
    ["inspect while busy", "inspect-changes", { localMutationBusy: true }, linked, "Another local project operation is in progress"],
    ["command while another runs", "project-command:1", { projectCommandRunKey: "work\u0000shop\u00000" }, linked, "Another local project operation is in progress"],
    ["the running command", "project-command:0", { projectCommandRunKey: "work\u0000shop\u00000" }, linked, "Running Deploy"],
    ["vscode detecting", "vscode", { vscodeAvailable: null }, linked, "Checking for Visual Studio Code"],
    ["vscode missing", "vscode", { vscodeAvailable: false }, linked, "Visual Studio Code is not installed"],
    ["vscode opening it", "vscode", { vscodeLaunchProject: { rootId: "work", folder: "shop" } }, linked, "Opening this project in Visual Studio Code"],
    ["vscode opening a case-only sibling", "vscode", { vscodeLaunchProject: { rootId: "work", folder: "SHOP" } }, linked, "Another Visual Studio Code launch is in progress"],
    ["vscode opening another", "vscode", { vscodeLaunchProject: { rootId: "work", folder: "other" } }, linked, "Another Visual Studio Code launch is in progress"],
    ["issue while busy", "quick-issue", { busy: true }, linked, "GitHub issue actions are currently unavailable"],
    ["issue on an archived repository", "github-issue-form", { busy: true }, row("old", { repo: repo("old", { isArchived: true }) }), "Unarchive this repository before creating issues"],
    ["git before the scan", "initialize-git", { localActionsReady: false, localMutationBusy: true }, plainFolder, "Wait for the workspace scan to finish"],
    ["git while busy", "initialize-git", { localMutationBusy: true }, plainFolder, "Another local project action is in progress"],
    ["publish while GitHub is busy", "publish-public", { busy: true }, plainFolder, "Another project action is in progress"],
    ["github is never disabled", "github", { busy: true }, linked, null],
  ];
  it.each(cascades)("disabled reason: %s", (_name, id, overrides, project, expected) => {
    expect(reasonOf(context(project, overrides), id)).toBe(expected);
  });

  const checkoutCases: [string, Partial<PaletteContext>, Partial<ProjectRow>, string | null][] = [
    ["no default root", { checkoutConfigured: false, localActionsReady: false }, { checkoutBlocked: true }, "Configure a workspace folder before checking out repositories"],
    ["blocked", { localActionsReady: false }, { checkoutBlocked: true }, "A different local project already uses that folder name"],
    ["scan wait", { localActionsReady: false, checkoutName: "x" }, {}, "Wait for the workspace scan to finish"],
    ["this one", { checkoutName: "API", busy: true }, {}, "Checking out this project"],
    ["another", { checkoutName: "web", busy: true }, {}, "Checking out web"],
    ["busy", { busy: true }, {}, "Another GitHub project action is in progress"],
    ["ready", {}, {}, null],
  ];
  it.each(checkoutCases)("checkout reason: %s", (_name, overrides, rowOverrides, expected) => {
    expect(reasonOf(context(row("api", rowOverrides), overrides), "checkout")).toBe(expected);
  });

  it("shows the disabled reason or its own text as the secondary line and keeps it searchable", () => {
    const entries = buildPaletteCommands(context(linked, { preferencesEnabled: false, localActionsReady: false }), allActions());
    const pin = entries.find((c) => c.id === "pin");
    expect(pin?.secondary).toBe("Connect a GitHub account to save account-scoped pins");
    expect(entries.find((c) => c.id === "folder")?.secondary).toBe("Wait for the workspace scan to finish");
    expect(filterCommands(entries, "scan finish").map((c) => c.id)).toContain("folder");
  });

  it("finds destructive commands by the word, with every token needed", () => {
    const entries = buildPaletteCommands(context(linked), allActions());
    expect(filterCommands(entries, "destructive").map((c) => c.id)).toEqual(["project-command:0"]);
    expect(filterCommands(entries, "--PROD").map((c) => c.id)).toEqual(["project-command:0"]);
    expect(filterCommands(entries, "github ticket").map((c) => c.id)).toEqual(["quick-issue", "github-issue-form"]);
    expect(filterCommands(entries, "").length).toBe(entries.length);
    const deployEntry = entries.find((c) => c.id === "project-command:0");
    expect(deployEntry?.secondary).toBe('["./deploy.sh","--prod"]');
    expect(deployEntry?.restoreFocus).toBe(false);
    expect(entries.find((c) => c.id === "project-command:1")?.restoreFocus).toBeUndefined();
  });

  it("runs its handler with the project", () => {
    const actions = allActions();
    const entries = buildPaletteCommands(context(linked), actions);
    entries.find((c) => c.id === "github-issue-form")?.execute();
    expect(actions.onOpenExternal).toHaveBeenCalledWith("https://github.com/octo/shop/issues/new/choose");
    entries.find((c) => c.id === "quick-issue")?.execute();
    expect(actions.onQuickIssue).toHaveBeenCalledWith("shop");
    entries.find((c) => c.id === "project-command:0")?.execute();
    expect(actions.onRunProjectCommand).toHaveBeenCalledWith(linked, deploy);
  });

  it("labels project options with the palette's status labels", () => {
    expect(projectOptionSecondary(linked)).toBe("Local + GitHub · Work/shop");
    expect(projectOptionSecondary(row("api", { repo: repo("api", { description: "The API" }) }))).toBe("GitHub only · The API");
    expect(projectOptionSecondary(row("api"))).toBe("GitHub only");
  });
});

describe("developer tool entries", () => {
  const shop = { rootId: "work", folder: "shop" };
  const build = (project: ProjectRow, overrides: Partial<PaletteContext> = {}, actions: PaletteActions = allActions()) =>
    buildPaletteCommands(context(project, overrides), actions);
  const tool = (entries: ReturnType<typeof build>) =>
    entries.filter((c) => c.id.startsWith("agent") || c.id.startsWith("todo")).map((c) => [c.id, c.label, c.secondary, c.disabledReason]);

  const placeholders: [string, ProjectRow, Partial<PaletteContext>, (string | null)[][]][] = [
    [
      "no local folder",
      row("api"),
      {},
      [
        ["agent-unavailable", "Coding agent", "Check out this project before opening a coding agent", "A local project folder is required"],
        ["todo-unavailable", "Open TODO.md", "Check out this project before creating or opening TODO.md", "Check out this project before creating or opening TODO.md"],
      ],
    ],
    [
      "tools loading",
      linked,
      { agentTools: null },
      [
        ["agent-loading", "Coding agent", "Coding-agent settings are loading", "Coding-agent settings are loading"],
        ["todo-unavailable", "Open TODO.md", "TODO editor settings are loading", "TODO editor settings are loading"],
      ],
    ],
    [
      "a saved terminal no longer detected, no editor",
      linked,
      { agentTools: tools({ terminals: [{ id: "xterm", label: "XTerm" }], todoEditors: [] }) },
      [
        ["agent-unconfigured", "Coding agent", "Choose an installed terminal in Settings", "No configured terminal is available"],
        ["todo-unavailable", "Open TODO.md", "No supported TODO editor is available", "No supported TODO editor is available"],
      ],
    ],
    [
      "a terminal but no agent",
      linked,
      { agentTools: tools({ agents: [], todoEditors: [{ id: "zed", label: "Zed" }] }) },
      [
        ["agent-unconfigured", "Coding agent", "Install GitHub Copilot CLI or Claude Code", "No supported coding agent is installed"],
        ["todo:zed", "Open TODO.md in Zed", "Default editor from Settings", null],
      ],
    ],
  ];
  it.each(placeholders)("placeholders: %s", (_name, project, overrides, expected) => {
    const entries = build(project, overrides);
    expect(tool(entries)).toEqual(expected);
    // The placeholders are found by the agents' names and do nothing.
    const placeholder = entries.find((c) => c.id.startsWith("agent-"));
    expect(placeholder?.keywords).toContain("copilot claude session");
    expect(filterCommands(entries, "claude").map((c) => c.id)).toContain(placeholder?.id);
  });

  it("lists per agent its new session, this folder's remembered sessions in stored order, then the picker", () => {
    const sessions = new Map([
      [agentSessionsKey(shop), [session("shop", "claude", "s-2", "Refactor"), session("shop", "copilot", "s-9", "Docs"), session("shop", "claude", "s-1", "Bugfix")]],
      [agentSessionsKey({ rootId: "work", folder: "Shop" }), [session("Shop", "claude", "s-x", "Other case")]],
    ]);
    const entries = build(linked, { agentSessionsByProject: sessions, agentTools: tools({ agents: tools().agents.slice(1) }) });
    const claude = entries.filter((c) => c.id.startsWith("agent:"));
    expect(claude.map((c) => [c.id, c.label, c.restoreFocus, c.keywords.at(-1)])).toEqual([
      ["agent:claude:new", "New Claude session…", false, "agent coding create"],
      ["agent:claude:resume:s-2", "Resume Claude: Refactor", undefined, "agent coding history continue"],
      ["agent:claude:resume:s-1", "Resume Claude: Bugfix", undefined, "agent coding history continue"],
      ["agent:claude:picker", "Choose Claude session…", undefined, "agent coding external resume"],
    ]);
    expect(claude[0].secondary).toBe("Create and remember an exact session ID in kitty");
    expect(claude[1].secondary).toMatch(/^Last opened \S.*\d/);
    expect(claude[3].secondary).toBe("Use Claude's native session picker");
  });

  const launchReasons: [string, Partial<PaletteContext>, string, string | null][] = [
    ["an agent not installed", { agentLaunchKey: "work\u0000shop\u0000claude\u0000picker\u0000external" }, "agent:copilot:new", "GitHub Copilot is not installed"],
    ["no launch", {}, "agent:claude:picker", null],
    ["this folder's launch", { agentLaunchKey: "work\u0000shop\u0000claude\u0000picker\u0000external" }, "agent:claude:new", "Opening a coding-agent session for this project"],
    // The folder counts with its letter case, and a folder that only starts the same is another.
    ["a launch for shop-api", { agentLaunchKey: "work\u0000shop-api\u0000claude\u0000new\u0000x" }, "agent:claude:picker", "Another coding-agent launch is in progress"],
    ["a launch for Shop", { agentLaunchKey: "work\u0000Shop\u0000claude\u0000new\u0000x" }, "agent:claude:new", "Another coding-agent launch is in progress"],
  ];
  it.each(launchReasons)("agent reason: %s", (_name, overrides, id, expected) => {
    const entry = build(linked, overrides).find((c) => c.id === id);
    expect(entry?.disabledReason).toBe(expected);
    if (expected !== null) expect(entry?.secondary).toBe(expected);
  });

  const todoReasons: [string, Partial<PaletteContext>, string | null][] = [
    ["scan wait first", { localActionsReady: false, localMutationBusy: true, todoLaunchProject: shop }, "Wait for the workspace scan to finish"],
    ["local busy", { localMutationBusy: true, todoLaunchProject: shop }, "Another project action is in progress"],
    ["this project's TODO.md", { todoLaunchProject: { rootId: "work", folder: "shop" } }, "Opening TODO.md for this project"],
    ["a case-only sibling's TODO.md", { todoLaunchProject: { rootId: "work", folder: "SHOP" } }, "Another TODO.md is opening"],
    ["another project's", { todoLaunchProject: { rootId: "work", folder: "notes" } }, "Another TODO.md is opening"],
    ["free", {}, null],
  ];
  it.each(todoReasons)("TODO reason: %s", (_name, overrides, expected) => {
    const todos = build(linked, overrides).filter((c) => c.id.startsWith("todo:"));
    // The default editor first, every editor sharing the reason.
    expect(todos.map((c) => c.id)).toEqual(["todo:zed", "todo:system"]);
    expect(todos.map((c) => c.disabledReason)).toEqual([expected, expected]);
    if (expected === null) expect(todos.map((c) => c.secondary)).toEqual(["Default editor from Settings", "Create TODO.md if it does not exist"]);
  });

  const iconRow = row("shop", { ...linked, local: local("shop", { remote: "git@github.com:octo/shop.git" }) });
  const withIcon = row("shop", { ...linked, local: local("shop", { projectConfig: loadedConfig({ iconDataUrl: "data:image/png;base64,AA" }) }) });
  const iconReasons: [string, ProjectRow, Partial<PaletteContext>, string | null][] = [
    ["its job runs", iconRow, { appIconActiveProjectIds: new Set([linked.id]), agentTools: null }, "Creating this project’s app icon"],
    ["no configuration", iconRow, { config: null, agentTools: null }, "Project configuration is unavailable"],
    ["an icon already", withIcon, { agentTools: null }, "This project already has an app icon"],
    ["tools loading", iconRow, { agentTools: null }, "Coding agent availability is loading"],
    [
      "no managed agent",
      iconRow,
      { agentTools: tools({ agents: [{ id: "claude", label: "Claude", available: true, managedAvailable: false }] }) },
      "Install a directly runnable GitHub Copilot CLI or Claude Code executable",
    ],
    ["eligible", iconRow, {}, null],
  ];
  it.each(iconReasons)("app icon reason: %s", (_name, project, overrides, expected) => {
    const ctx = context(project, overrides);
    if (!("config" in overrides)) ctx.config = effectiveConfigFor(null, emptyCatalog(), "octo", project);
    expect(buildPaletteCommands(ctx, allActions()).find((c) => c.id === "create-app-icon")?.disabledReason).toBe(expected);
  });

  it("runs each entry with the folder and the choice", () => {
    const actions = allActions();
    const sessions = new Map([[agentSessionsKey(shop), [session("shop", "claude", "s-1", "Bugfix")]]]);
    const entries = build(linked, { agentSessionsByProject: sessions }, actions);
    const run = (id: string) => entries.find((c) => c.id === id)?.execute();
    run("agent:claude:new");
    expect(actions.onNewAgentSession).toHaveBeenCalledWith({ projectName: "shop", local: shop, agentId: "claude" });
    expect(actions.onLaunchAgent).not.toHaveBeenCalled();
    run("agent:claude:resume:s-1");
    expect(actions.onLaunchAgent).toHaveBeenLastCalledWith(shop, "claude", { action: "resume", sessionId: "s-1" });
    run("agent:claude:picker");
    expect(actions.onLaunchAgent).toHaveBeenLastCalledWith(shop, "claude", { action: "picker" });
    run("todo:system");
    expect(actions.onOpenTodo).toHaveBeenCalledWith(shop, "system");
    run("create-app-icon");
    expect(actions.onCreateAppIcon).toHaveBeenCalledWith(linked);
    expect(entries.find((c) => c.id === "create-app-icon")?.restoreFocus).toBe(false);
    // Placeholders do nothing.
    build(row("api"), {}, actions).find((c) => c.id === "agent-unavailable")?.execute();
    expect(actions.onLaunchAgent).toHaveBeenCalledTimes(2);
  });

  it("leaves out the new-session entries without a way to name the session", () => {
    const { onNewAgentSession: _name, ...rest } = allActions();
    expect(build(linked, {}, rest).filter((c) => c.id.startsWith("agent:")).map((c) => c.id)).toEqual(["agent:copilot:picker", "agent:claude:picker"]);
  });
});

describe("shortcut and availability", () => {
  const key = (overrides: Partial<KeyboardEvent>) =>
    ({ key: "k", repeat: false, altKey: false, shiftKey: false, ctrlKey: false, metaKey: false, ...overrides }) as KeyboardEvent;
  const cases: [string, Partial<KeyboardEvent>, boolean, boolean][] = [
    ["Ctrl+K", { ctrlKey: true }, false, true],
    ["Ctrl+Shift+K", { ctrlKey: true, shiftKey: true, key: "K" }, false, false],
    ["Alt+Ctrl+K", { ctrlKey: true, altKey: true }, false, false],
    ["a repeated Ctrl+K", { ctrlKey: true, repeat: true }, false, false],
    ["Ctrl+Meta+K", { ctrlKey: true, metaKey: true }, false, false],
    ["Ctrl+K on Apple", { ctrlKey: true }, true, false],
    ["Meta+K on Apple", { metaKey: true, key: "K" }, true, true],
  ];
  it.each(cases)("%s", (_name, event, apple, expected) => {
    expect(isPaletteShortcut(key(event), apple)).toBe(expected);
  });

  it("labels the shortcut by user agent", () => {
    expect(paletteShortcutLabel("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15")).toBe("Ctrl+K");
    expect(paletteShortcutLabel("Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)")).toBe("⌘K");
    expect(paletteShortcutLabel("Mozilla/5.0 (iPad; CPU OS 17_0)")).toBe("⌘K");
  });

  it("gives the four reasons in order", () => {
    const all = { navigationLocked: true, developerSettingsDirty: true, projectCount: 0, blockingDialogOpen: true };
    expect(paletteUnavailableReason(all)).toBe("Finish installing the update before opening project commands");
    expect(paletteUnavailableReason({ ...all, navigationLocked: false })).toBe("Finish editing Developer tool settings first");
    expect(paletteUnavailableReason({ ...all, navigationLocked: false, developerSettingsDirty: false })).toBe("No projects are available yet");
    expect(paletteUnavailableReason({ ...all, navigationLocked: false, developerSettingsDirty: false, projectCount: 1 })).toBe(
      "Close the current dialog before opening project commands",
    );
    expect(paletteUnavailableReason({ navigationLocked: false, developerSettingsDirty: false, projectCount: 1, blockingDialogOpen: false })).toBeNull();
  });
});
