import { describe, expect, it } from "vitest";

import { matchProjects } from "../../../src/models/inventory";
import { defaultProjectMetadata, emptyMetadataStore } from "../../../src/models/metadata";
import {
  archiveEntry,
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
