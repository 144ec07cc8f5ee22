import { describe, expect, it, vi } from "vitest";
import type { ProjectConfigCommand } from "../../../../src/api/types";
import { effectiveConfigFor } from "../../../../src/models/effectiveConfig";
import { emptyCatalog } from "../../../../src/models/catalog";
import type { ProjectRow } from "../../../../src/models/inventory";
import {
  buildPaletteCommands,
  filterCommands,
  groupCommands,
  projectOptionSecondary,
  type PaletteActions,
  type PaletteContext,
} from "../../../../src/views/palette/entries";
import { projectScore, queryTokens, rankProjects } from "../../../../src/views/palette/ranking";
import { isPaletteShortcut, paletteShortcutLabel, paletteUnavailableReason } from "../../../../src/views/palette/shortcut";
import { keepHighlight, moveHighlight } from "../../../../src/views/palette/walk";
import { loadedConfig, local, repo } from "../../models/fixtures";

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
      "project-command:0",
      "project-command:1",
      "folder",
      "vscode",
      "manage-resources",
      "github",
      "quick-issue",
      "github-issue-form",
    ]);
    const few = buildPaletteCommands(context(plainFolder), { onInitializeGit: vi.fn(), onPublish: vi.fn() }).map((c) => c.id);
    expect(few).toEqual(["initialize-git", "publish-private", "publish-public"]);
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
    ["vscode opening it", "vscode", { vscodeLaunchProject: { rootId: "work", folder: "SHOP" } }, linked, "Opening this project in Visual Studio Code"],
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
