import { describe, expect, it } from "vitest";

import type { MetadataStore, ProjectMetadata } from "../../../../src/api/types";
import { emptyCatalog } from "../../../../src/models/catalog";
import { matchProjects, type ProjectRow } from "../../../../src/models/inventory";
import { defaultProjectMetadata, emptyMetadataStore } from "../../../../src/models/metadata";
import { defaultTableViewState, NO_CATEGORY, NO_PILLAR, NO_TAG, type TableViewState } from "../../../../src/models/tablePreferences";
import {
  countOrganization,
  passesFilters,
  setShowArchived,
  toggleFlag,
  toggleInList,
  toggleTag,
  toggleTagGroup,
  toggleVisibility,
} from "../../../../src/views/table/filters";
import { deriveRows } from "../../../../src/views/table/rows";
import { health, local, repo } from "../../models/fixtures";

const LOGIN = "octo";
const meta = (overrides: Partial<ProjectMetadata>): ProjectMetadata => ({ ...defaultProjectMetadata(), ...overrides });

function store(projects: Record<string, ProjectMetadata>): MetadataStore {
  const definition = (id: string) => ({ id, label: id.toUpperCase(), color: "#123456", description: "", order: 0 });
  return {
    ...emptyMetadataStore(),
    categories: [definition("cat")],
    tags: ["a", "b", "c"].map(definition),
    roles: [definition("role")],
    pillars: [definition("p1"), definition("p2")],
    projects,
  };
}

/** The rows of a small inventory and the names of those that pass `state`. */
function passing(rows: ProjectRow[], state: TableViewState, metadata: MetadataStore = emptyMetadataStore()): string[] {
  const derived = deriveRows(rows, metadata, emptyCatalog(), LOGIN);
  const search = state.search.trim().toLowerCase();
  return rows.filter((row) => passesFilters(row, derived.byId.get(row.id)!, state, search)).map((row) => row.name);
}

const state = (change: (state: TableViewState) => void = () => {}) => {
  const value = defaultTableViewState();
  change(value);
  return value;
};

describe("facet, visibility and search filters", () => {
  const rows = matchProjects(
    [
      local("mine", { remote: "https://github.com/octo/mine", gitHealth: health({ dirty: true }) }),
      local("behind", { gitHealth: health({ behind: 2 }) }),
      local("loose", { isGit: false, gitHealth: null }),
      local("parent", {
        projectConfig: {
          state: "loaded",
          source: ".vantorel.yaml",
          schemaVersion: 3,
          defaults: null,
          group: { id: "suite", label: "Suite", role: "parent", component: null, order: 0 },
          commands: [],
          iconDataUrl: null,
          fingerprint: "f",
          issues: [],
        },
      }),
    ],
    [repo("mine", { isPrivate: true }), repo("public-repo"), repo("old", { isArchived: true }), repo("copy", { isFork: true })],
    LOGIN,
    true,
    null,
    [],
  );

  it.each([
    ["private hides every local-only folder", state((s) => (s.visibility = "private")), ["mine"]],
    ["public keeps public repositories only", state((s) => (s.visibility = "public")), ["public-repo", "old", "copy"]],
    ["archived off hides archived repositories", state((s) => (s.showArchived = false)), ["mine", "public-repo", "copy", "behind", "loose", "parent"]],
    ["forks off hides forks", state((s) => (s.showForks = false)), ["mine", "public-repo", "old", "behind", "loose", "parent"]],
    ["dirty or behind", state((s) => (s.facetFilters.health = ["dirty", "behind"])), ["mine", "behind"]],
    [
      "dirty or behind, and local + GitHub",
      state((s) => {
        s.facetFilters.health = ["dirty", "behind"];
        s.facetFilters.statuses = ["local-github"];
      }),
      ["mine"],
    ],
    ["the archived or fork flag", state((s) => (s.facetFilters.flags = ["archived", "fork"])), ["old", "copy"]],
    ["the dirty queue", state((s) => (s.actionFilter = "dirty")), ["mine"]],
    ["a search through the Git health text", state((s) => (s.search = "  DIRTY ")), ["mine"]],
    ["a search through the group text", state((s) => (s.search = "product parent")), ["parent"]],
    ["a search through the status label", state((s) => (s.search = "no git")), ["loose"]],
  ])("%s", (_, filter, expected) => {
    expect(passing(rows, filter)).toEqual(expected);
  });
});

describe("organization filters", () => {
  const rows = matchProjects([], ["ab", "a", "none", "c"].map((name) => repo(name)), LOGIN, true, null, []);
  const metadata = store({
    [`github:${LOGIN}/ab`]: meta({ categoryId: "cat", tagIds: ["a", "b"], roleId: "role", priority: 5, pillarIds: ["p1"] }),
    [`github:${LOGIN}/a`]: meta({ tagIds: ["a"], priority: 3, pillarIds: ["p2"] }),
    [`github:${LOGIN}/c`]: meta({ tagIds: ["c"], categoryId: "gone" }),
  });
  const filtered = (change: (filters: TableViewState["metadataFilters"]) => void) =>
    passing(rows, state((s) => change(s.metadataFilters)), metadata);

  it.each([
    ["a category", (f: TableViewState["metadataFilters"]) => (f.categoryIds = ["cat"]), ["ab"]],
    ["uncategorized", (f: TableViewState["metadataFilters"]) => (f.categoryIds = [NO_CATEGORY]), ["a", "none"]],
    ["tags a and b, all", (f: TableViewState["metadataFilters"]) => (f.tagIds = ["a", "b"]), ["ab"]],
    [
      "tags a and b, any",
      (f: TableViewState["metadataFilters"]) => {
        f.tagIds = ["a", "b"];
        f.tagMode = "any";
      },
      ["ab", "a"],
    ],
    ["tag a or untagged, all", (f: TableViewState["metadataFilters"]) => (f.tagIds = ["a", NO_TAG]), ["ab", "a", "none"]],
    ["untagged only", (f: TableViewState["metadataFilters"]) => (f.tagIds = [NO_TAG]), ["none"]],
    ["no priority counts as 0", (f: TableViewState["metadataFilters"]) => (f.priorities = [0]), ["none", "c"]],
    ["priority 5 or 3", (f: TableViewState["metadataFilters"]) => (f.priorities = [5, 3]), ["ab", "a"]],
    ["pillars match by any, or none", (f: TableViewState["metadataFilters"]) => (f.pillarIds = ["p2", NO_PILLAR]), ["a", "none", "c"]],
  ])("%s", (_, change, expected) => {
    expect(filtered(change)).toEqual(expected);
  });

  it("counts every project of the inventory, sentinels for those without a value", () => {
    const derived = deriveRows(rows, metadata, emptyCatalog(), LOGIN);
    const counts = countOrganization(rows.map((row) => derived.byId.get(row.id)!.metadata));
    expect(Object.fromEntries(counts.lists.tagIds)).toEqual({ a: 2, b: 1, c: 1, [NO_TAG]: 1 });
    expect(Object.fromEntries(counts.lists.categoryIds)).toEqual({ cat: 1, [NO_CATEGORY]: 2, gone: 1 });
    expect(Object.fromEntries(counts.priorities)).toEqual({ 5: 1, 3: 1, 0: 2 });
  });

  it("reads the default record for every row while the store is not ready", () => {
    const derived = deriveRows(rows, null, emptyCatalog(), LOGIN);
    expect([...derived.byId.values()].every((facts) => facts.metadata.categoryId === null && facts.metadata.tagIds.length === 0)).toBe(true);
  });
});

describe("toggle rules", () => {
  it.each([
    ["removes a listed value, additive or not", ["a", "b"], "a", false, ["b"]],
    ["removes a listed value with additive too", ["a", "b"], "b", true, ["a"]],
    ["additive appends", ["a"], "b", true, ["a", "b"]],
    ["plain replaces the list", ["a", "c"], "b", false, ["b"]],
  ])("%s", (_, list, value, additive, expected) => {
    expect(toggleInList(list, value, additive)).toEqual(expected);
  });

  it("sets the tag mode to all unless additive", () => {
    const any = state((s) => (s.metadataFilters.tagMode = "any"));
    expect(toggleTag(any, "a", false).metadataFilters).toMatchObject({ tagIds: ["a"], tagMode: "all" });
    expect(toggleTag(any, "a", true).metadataFilters).toMatchObject({ tagIds: ["a"], tagMode: "any" });
  });

  it.each([
    ["all listed: removes them", ["x", "b", "c"], false, ["x"]],
    ["some listed, additive: adds the missing", ["x", "b"], true, ["x", "b", "c"]],
    ["some listed, plain: replaces the list", ["x", "b"], false, ["b", "c"]],
  ])("the +n chip, %s", (_, listed, additive, expected) => {
    const before = state((s) => (s.metadataFilters.tagIds = listed));
    expect(toggleTagGroup(before, ["b", "c"], additive).metadataFilters.tagIds).toEqual(expected);
  });

  it("turning on the archived or fork flag turns its switch on; unchecking Archived drops the flag", () => {
    const hidden = state((s) => {
      s.showArchived = false;
      s.showForks = false;
    });
    expect(toggleFlag(hidden, "archived", false)).toMatchObject({ showArchived: true, showForks: false });
    expect(toggleFlag(hidden, "fork", true)).toMatchObject({ showArchived: false, showForks: true });
    const flagged = toggleFlag(hidden, "archived", false);
    expect(setShowArchived(flagged, false)).toMatchObject({ showArchived: false, facetFilters: { flags: [] } });
  });

  it("the visibility chip sets its value, or returns to all", () => {
    expect(toggleVisibility(state(), "private").visibility).toBe("private");
    expect(toggleVisibility(state((s) => (s.visibility = "private")), "private").visibility).toBe("all");
  });
});
