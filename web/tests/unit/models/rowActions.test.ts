import { describe, expect, it } from "vitest";

import { matchProjects } from "../../../src/models/inventory";
import { defaultProjectMetadata, emptyMetadataStore } from "../../../src/models/metadata";
import {
  archiveEntry,
  bulkDeleteState,
  bulkTrashState,
  checkoutEntry,
  createAppIconEntry,
  deleteEntry,
  openFolderEntry,
  quickLaunchPending,
  trashEntry,
  vscodeEntry,
  type LaunchMarks,
  favoriteEntry,
  gitSetupMenu,
  inspectChangesEntry,
  issueFormEntry,
  organizationSummary,
  organizeEntry,
  pinEntry,
  quickIssueEntry,
  visibilityEntry,
  type RowFlags,
} from "../../../src/models/rowActions";
import { local, repo } from "./fixtures";
import { agentLaunchKey } from "../../../src/models/agents";
import { deletionConfirmation, remainingDeletionTargets, trashConfirmation } from "../../../src/models/confirmations";

const ready: RowFlags = { busy: false, localActionsReady: true, localMutationBusy: false, metadataReady: true, metadataReadOnly: false, metadataSaving: false };
const definition = (id: string, label: string) => ({ id, label, color: "#000000", description: "", order: 0 });
const store = {
  ...emptyMetadataStore(),
  categories: [definition("c", "Apps")],
  roles: [definition("r", "Lead")],
  tags: [definition("t1", "web"), definition("t2", "api")],
  pillars: [definition("p", "Growth")],
};

describe("organize entry", () => {
  const metadata = { ...defaultProjectMetadata(), categoryId: "c", roleId: "r", priority: 2, tagIds: ["t1", "gone", "t2"], pillarIds: ["p"] };
  it.each<[string, Partial<RowFlags>, boolean, string]>([
    ["not loaded, also read-only and saving", { metadataReady: false, metadataReadOnly: true, metadataSaving: true }, true, "Project metadata is unavailable"],
    ["read-only while saving", { metadataReadOnly: true, metadataSaving: true }, true, "Portfolio data is read-only until cloud metadata returns"],
    ["saving", { metadataSaving: true }, true, "Project metadata is currently being saved"],
    ["ready", {}, false, "Apps • Lead • Priority 2 • Tags: web, api • Pillars: Growth"],
  ])("%s", (_name, flags, disabled, text) => {
    expect(organizeEntry({ ...ready, ...flags }, metadata, store)).toEqual({ disabled, text });
  });

  it("falls back to what it edits when nothing is set", () => {
    expect(organizeEntry(ready, defaultProjectMetadata(), store).text).toBe("Category, tags, role, priority, and pillars");
    expect(organizationSummary({ ...defaultProjectMetadata(), priority: 5 }, store)).toBe("Priority 5");
  });
});

describe("repository entries", () => {
  const [open] = matchProjects([], [repo("site", { isPrivate: true })], "octo", true, null, []);
  const [archived] = matchProjects([], [repo("old", { isArchived: true })], "octo", true, null, []);

  it.each<[string, typeof open, Partial<RowFlags>, boolean, string]>([
    ["archived and busy", archived, { busy: true }, true, "Unarchive this repository before creating issues"],
    ["busy", open, { busy: true }, true, "GitHub issue actions are currently unavailable"],
    ["ready", open, {}, false, "Use templates, labels, assignees, and projects"],
  ])("issue form: %s", (_name, row, flags, disabled, text) => {
    expect(issueFormEntry({ ...ready, ...flags }, row)).toEqual({ disabled, text });
  });

  it.each<[string, typeof open, Partial<RowFlags>, boolean, string]>([
    ["archived and busy", archived, { busy: true }, true, "Unarchive this repository before creating issues"],
    ["busy", open, { busy: true }, true, "GitHub issue actions are currently unavailable"],
    ["ready", open, {}, false, "Create a title and description inside Vantorel"],
  ])("quick issue: %s", (_name, row, flags, disabled, text) => {
    expect(quickIssueEntry({ ...ready, ...flags }, row)).toEqual({ disabled, text });
  });

  it("offers the opposite visibility and archive state, each held only while busy", () => {
    expect(visibilityEntry(ready, open)).toEqual({ label: "Make public", disabled: false, text: "Repository is currently private" });
    expect(visibilityEntry({ ...ready, busy: true }, archived)).toEqual({ label: "Make private", disabled: true, text: "Another GitHub project action is in progress" });
    expect(archiveEntry(ready, archived)).toEqual({ label: "Unarchive", disabled: false, text: "" });
    expect(archiveEntry({ ...ready, busy: true }, open)).toEqual({ label: "Archive", disabled: true, text: "Another GitHub project action is in progress" });
  });
});

describe("Quick Launch entries", () => {
  it.each<[string, Partial<RowFlags>, boolean]>([
    ["ready", {}, false],
    ["before the scan finished", { localActionsReady: false }, true],
    ["while a local change runs", { localMutationBusy: true }, true],
  ])("inspect local changes %s", (_name, flags, disabled) => {
    expect(inspectChangesEntry({ ...ready, ...flags })).toEqual({ disabled, text: "Show exact staged, unstaged, renamed, untracked, and conflicted files" });
  });

  it("needs a login for pins and favourites", () => {
    expect(pinEntry(false, false)).toEqual({ label: "Pin project", disabled: true, text: "A GitHub account is required for account-scoped pins" });
    expect(pinEntry(true, true)).toEqual({ label: "Unpin project", disabled: false, text: "Return this project to the selected sort order" });
    expect(favoriteEntry(false, true)).toEqual({ label: "Remove from favorites", disabled: true, text: "A GitHub account is required for account-scoped favorites" });
    expect(favoriteEntry(true, false)).toEqual({ label: "Add to favorites", disabled: false, text: "Mark this project as a favorite" });
  });
});

const idle: LaunchMarks = {
  catalogBusy: false,
  checkoutConfigured: true,
  checkoutName: null,
  vscodeAvailable: true,
  vscodeLaunchProject: null,
  agentTools: null,
  agentLaunchKey: null,
  todoLaunchProject: null,
  appIconActiveProjectIds: new Set(),
  projectCommandRunKey: null,
};
const protection = (reason: string) => ({ local: null, github: null, reason, updatedAt: 1 });

describe("destructive entries", () => {
  const [row] = matchProjects([local("app")], [repo("app")], "octo", true, null, []);
  it.each<[string, Partial<RowFlags>, Partial<LaunchMarks>, string | null, string, string]>([
    ["catalog loading, also protected and busy", { busy: true, localMutationBusy: true }, { catalogBusy: true }, "prod", "Protection status is unavailable while the project catalog loads", "Protection status is unavailable while the project catalog loads"],
    ["protected with a reason", { busy: true, localActionsReady: false }, {}, "prod", "Protected: prod", "Protected: prod"],
    ["protected without one", {}, {}, "  ", "Protected from destructive actions", "Protected from destructive actions"],
    ["scan running and busy", { localActionsReady: false, localMutationBusy: true, busy: true }, {}, null, "Local project actions are unavailable until the workspace scan completes", "Another GitHub project action is in progress"],
    ["a local action runs", { localMutationBusy: true }, {}, null, "Another local project action is in progress", "Permanently delete the repository and remove matching local remotes"],
  ])("%s", (_name, flags, marks, reason, trashText, deleteText) => {
    const record = reason === null ? null : protection(reason);
    expect(trashEntry({ ...ready, ...flags }, { ...idle, ...marks }, row, record)).toEqual({ disabled: true, text: trashText });
    const removal = deleteEntry({ ...ready, ...flags }, { ...idle, ...marks }, record);
    expect(removal.text).toBe(deleteText);
    expect(removal.disabled).toBe(deleteText !== "Permanently delete the repository and remove matching local remotes");
  });

  it("refuses under a protection the core keeps without a reason", () => {
    const stored = { local: null, github: null, reason: null, updatedAt: 1 };
    expect(trashEntry(ready, idle, row, stored)).toEqual({ disabled: true, text: "Protected from destructive actions" });
    expect(deleteEntry(ready, idle, stored)).toMatchObject({ disabled: true, text: "Protected from destructive actions" });
  });

  it("offers both when nothing holds them", () => {
    expect(trashEntry(ready, idle, row, null)).toEqual({ disabled: false, text: "Work/app" });
    expect(deleteEntry(ready, idle, null).disabled).toBe(false);
  });

  it.each<[string, ReturnType<typeof matchProjects>, number, Partial<LaunchMarks>, Partial<RowFlags>, boolean, string]>([
    ["case-only sibling folders, two rows", matchProjects([local("App"), local("app")], [], "octo", true, null, []), 0, {}, {}, false, "Move selected local projects to the operating system Trash"],
    ["one protected", matchProjects([local("a"), local("b")], [], "octo", true, null, []), 1, {}, {}, true, "1 selected local project is protected"],
    ["two protected", matchProjects([local("a"), local("b")], [], "octo", true, null, []), 2, {}, {}, true, "2 selected local projects are protected"],
    ["a scan running", matchProjects([local("a")], [], "octo", true, null, []), 0, {}, { localActionsReady: false }, true, "Move selected local projects to the operating system Trash"],
    ["ready", matchProjects([local("a")], [], "octo", true, null, []), 0, {}, {}, false, "Move selected local projects to the operating system Trash"],
  ])("bulk Trash: %s", (_name, rows, protectedCount, marks, flags, disabled, text) => {
    expect(bulkTrashState({ ...ready, ...flags }, { ...idle, ...marks }, rows, protectedCount)).toEqual({ disabled, text });
  });

  it("bulk delete names its protected count, then the busy state", () => {
    expect(bulkDeleteState(ready, idle, 1)).toEqual({ disabled: true, text: "1 selected GitHub project is protected" });
    expect(bulkDeleteState(ready, idle, 3)).toEqual({ disabled: true, text: "3 selected GitHub projects are protected" });
    expect(bulkDeleteState({ ...ready, busy: true }, idle, 0)).toEqual({ disabled: true, text: "Permanently delete selected repositories from GitHub" });
    expect(bulkDeleteState(ready, { ...idle, catalogBusy: true }, 0).text).toBe("Protection status is unavailable while the project catalog loads");
  });
});

describe("Quick Launch tools", () => {
  const [row] = matchProjects([local("App")], [], "octo", true, null, []);
  const here = { rootId: "work", folder: "App" };

  it.each<[string, Partial<RowFlags>, Partial<LaunchMarks>, boolean, string, boolean]>([
    ["detecting, also not ready", { localActionsReady: false }, { vscodeAvailable: null }, true, "Checking for Visual Studio Code", false],
    ["not installed", { localActionsReady: false }, { vscodeAvailable: false }, true, "Visual Studio Code is not installed", false],
    ["scan running", { localActionsReady: false }, {}, true, "Wait for the workspace scan to finish", false],
    ["another folder opening", {}, { vscodeLaunchProject: { rootId: "work", folder: "other" } }, true, "Another Visual Studio Code launch is in progress", false],
    ["this folder opening", {}, { vscodeLaunchProject: { rootId: "work", folder: "App" } }, true, "Open App in Visual Studio Code", true],
    ["its case-only sibling opening", {}, { vscodeLaunchProject: { rootId: "work", folder: "app" } }, true, "Another Visual Studio Code launch is in progress", false],
    ["ready", {}, {}, false, "Open App in Visual Studio Code", false],
  ])("Visual Studio Code: %s", (_name, flags, marks, disabled, text, pending) => {
    expect(vscodeEntry({ ...ready, ...flags }, { ...idle, ...marks }, row)).toEqual({ disabled, text, pending });
  });

  it("opens the folder only once the scan is ready", () => {
    expect(openFolderEntry(ready, row)).toEqual({ disabled: false, text: "Open Work/App" });
    expect(openFolderEntry({ ...ready, localActionsReady: false }, row).disabled).toBe(true);
  });

  const [remote] = matchProjects([], [repo("Site")], "octo", true, "work", []);
  it.each<[string, Partial<RowFlags>, Partial<LaunchMarks>, boolean, boolean, string, boolean]>([
    ["no destination, also blocked", {}, { checkoutConfigured: false }, true, true, "Configure a workspace folder before checking out repositories", false],
    ["blocked", {}, {}, true, true, "Cannot check out Site: a different local project already uses that folder name", false],
    ["this one checking out", {}, { checkoutName: "site" }, false, true, "Check out Site locally", true],
    ["another checking out", {}, { checkoutName: "other" }, false, true, "Check out Site locally", false],
    ["busy", { busy: true }, {}, false, true, "Check out Site locally", false],
    ["ready", {}, {}, false, false, "Check out Site locally", false],
  ])("checkout: %s", (_name, flags, marks, blocked, disabled, text, pending) => {
    expect(checkoutEntry({ ...ready, ...flags }, { ...idle, ...marks }, { ...remote, checkoutBlocked: blocked })).toEqual({ disabled, text, pending });
  });

  const tools = (managed: boolean) => ({
    settings: { schemaVersion: 1, terminalId: "", todoEditorId: "", copilotArgs: "", claudeArgs: "" },
    terminals: [],
    agents: [{ id: "claude", label: "Claude", available: true, managedAvailable: managed }],
    todoEditors: [],
    platform: "Linux",
  });
  it.each<[string, string | null, LaunchMarks["agentTools"], boolean, string]>([
    ["ineligible while loading", "This project already has an app icon", null, true, "This project already has an app icon"],
    ["agents loading", null, null, true, "Coding agent availability is loading"],
    ["no managed agent", null, tools(false), true, "Install a directly runnable GitHub Copilot CLI or Claude Code executable"],
    ["ready", null, tools(true), false, "Create and install a managed project-owned app icon set"],
  ])("Create App Icon: %s", (_name, reason, agentTools, disabled, text) => {
    expect(createAppIconEntry(reason, { ...idle, agentTools }, false)).toEqual({ disabled, text, pending: false });
  });

  it.each<[string, Partial<LaunchMarks>, boolean]>([
    ["nothing runs", {}, false],
    ["its TODO.md opens", { todoLaunchProject: here }, true],
    ["its case-only sibling's TODO.md opens", { todoLaunchProject: { rootId: "work", folder: "app" } }, false],
    ["its agent launches", { agentLaunchKey: agentLaunchKey(here, "claude", { action: "picker" }) }, true],
    ["another folder's agent launches", { agentLaunchKey: agentLaunchKey({ rootId: "work", folder: "other" }, "claude", { action: "picker" }) }, false],
    ["its icon job runs", { appIconActiveProjectIds: new Set([row.id]) }, true],
    ["its editor opens", { vscodeLaunchProject: here }, true],
    ["one of its project commands runs", { projectCommandRunKey: "work\u0000App\u00002" }, true],
    ["a command of another folder whose name starts the same", { projectCommandRunKey: "work\u0000App-api\u00000" }, false],
  ])("Quick Launch shows progress: %s", (_name, marks, pending) => {
    expect(quickLaunchPending({ ...idle, ...marks }, row)).toBe(pending);
  });
});

describe("typed confirmations", () => {
  const target = (folder: string) => ({ projectId: folder, rootId: "work", rootLabel: "Work", folder });
  it("asks for the folder name, or the count for several", () => {
    expect(trashConfirmation([target("app")])).toEqual({
      title: "Move app to Trash?",
      warning: "This moves the selected local folder to the operating system Trash or Recycle Bin. GitHub repositories are not affected.",
      phrase: "app",
    });
    const several = trashConfirmation([target("a"), target("b")]);
    expect([several.title, several.phrase, several.warning.includes("local folders to")]).toEqual(["Move 2 local projects to Trash?", "trash 2", true]);
  });

  it("asks for the repository name, or the count, and stays on the names a reauthorization covers", () => {
    const one = deletionConfirmation(["site"]);
    expect([one.title, one.phrase, one.notice.startsWith("This permanently deletes the repository on GitHub — ")]).toEqual(["Delete site from GitHub?", "site", true]);
    expect(deletionConfirmation(["a", "b", "c"]).phrase).toBe("delete 3");
    expect(remainingDeletionTargets(["a", "b", "c"], ["b", "c"])).toEqual(["b", "c"]);
    expect(remainingDeletionTargets(["a", "b"], [])).toEqual(["a", "b"]);
  });
});

describe("the Git setup menu", () => {
  const [plain] = matchProjects([local("notes", { isGit: false })], [], "octo", true, null, []);
  const [unpushed] = matchProjects([local("tool")], [], "octo", true, null, []);
  const [linked] = matchProjects([local("site", { remote: "https://github.com/octo/site.git" })], [repo("site")], "octo", true, null, []);
  const INIT = "Creates .git on branch main; does not commit or push";
  const PUBLISH = "Runs the safety scan before creating and pushing";

  it("is absent for a row that is on GitHub already", () => {
    expect(gitSetupMenu(ready, linked)).toBeNull();
  });

  it.each<[string, typeof plain, Partial<RowFlags>, ReturnType<typeof gitSetupMenu>]>([
    [
      "a folder without Git, ready",
      plain,
      {},
      { disabled: false, tooltip: "Initialize Git or publish this project to GitHub", initialize: { disabled: false, text: INIT }, publish: { disabled: false, text: PUBLISH } },
    ],
    [
      "a folder without Git while GitHub is busy: initialising still works",
      plain,
      { busy: true },
      { disabled: false, tooltip: "Initialize Git or publish this project to GitHub", initialize: { disabled: false, text: INIT }, publish: { disabled: true, text: PUBLISH } },
    ],
    [
      "a Git folder without remote while a local change runs",
      unpushed,
      { localMutationBusy: true },
      { disabled: true, tooltip: "Git project actions are currently unavailable", initialize: null, publish: { disabled: true, text: PUBLISH } },
    ],
    [
      "before the scan finished",
      plain,
      { localActionsReady: false },
      { disabled: true, tooltip: "Wait for the workspace scan to finish", initialize: { disabled: true, text: INIT }, publish: { disabled: true, text: PUBLISH } },
    ],
  ])("%s", (_name, row, flags, expected) => {
    expect(gitSetupMenu({ ...ready, ...flags }, row)).toEqual(expected);
  });
});
