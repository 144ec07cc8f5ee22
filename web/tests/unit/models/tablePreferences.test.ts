import { describe, expect, it } from "vitest";

import type { MetadataStore } from "../../../src/api/types";
import { emptyMetadataStore } from "../../../src/models/metadata";
import {
  COLUMN_IDS,
  defaultTablePreferences,
  loadTablePreferences,
  normalizeTableLayout,
  normalizeTablePreferences,
  normalizeTableViewState,
  saveTablePreferences,
  startupViewState,
  tablePreferencesKey,
} from "../../../src/models/tablePreferences";
import { MemoryStorage } from "./fixtures";

const store: MetadataStore = {
  ...emptyMetadataStore(),
  categories: [{ id: "cat-a", label: "A", color: "#000000", description: "", order: 0 }],
  tags: [{ id: "tag-a", label: "A", color: "#000000", description: "", order: 0 }],
};

describe("normalizeTableLayout", () => {
  it("puts columns that an older record lacked at their home positions, the new ones hidden", () => {
    const older = ["actions", "pushed", "project", "details", "selection", "language", "health", "size", "stars", "issues"];
    const layout = normalizeTableLayout({ columnOrder: older, hiddenColumns: ["stars"] });
    expect(layout.columnOrder).toEqual([
      "actions",
      "added",
      "pushed",
      "projectIcon",
      "project",
      "category",
      "status",
      "details",
      "selection",
      "language",
      "health",
      "size",
      "stars",
      "issues",
    ]);
    // issues was in the stored order, so it is not forced hidden; projectIcon was new.
    expect(layout.hiddenColumns).toEqual(["stars", "projectIcon"]);
  });

  it("keeps the default order and hidden columns for an empty record", () => {
    expect(normalizeTableLayout(undefined)).toMatchObject({ columnOrder: [...COLUMN_IDS], hiddenColumns: ["projectIcon", "issues"] });
  });

  it("clamps and rounds widths and drops unknown or unusable ones", () => {
    const layout = normalizeTableLayout({ columnWidths: { project: 20, size: 1200, stars: 120.6, ghost: 100, pushed: "100", added: Number.NaN } });
    expect(layout.columnWidths).toEqual({ project: 44, size: 900, stars: 121 });
  });

  it("never hides the fixed columns and keeps lists without repeats", () => {
    const layout = normalizeTableLayout({
      columnOrder: COLUMN_IDS,
      hiddenColumns: ["project", "actions", "size", "size", 7, "details", "selection"],
      collapsedGroupIds: ["ok", "ok", "Bad", "-x", "fine.id", ...Array.from({ length: 300 }, (_, i) => `g${i}`)],
      density: "comfortable",
      languageDisplayMode: "emoji",
      projectGrouping: "flat",
    });
    expect(layout.hiddenColumns).toEqual(["size"]);
    expect(layout.collapsedGroupIds.slice(0, 3)).toEqual(["ok", "fine.id", "g0"]);
    expect(layout.collapsedGroupIds).toHaveLength(256);
    expect([layout.density, layout.languageDisplayMode, layout.projectGrouping]).toEqual(["comfortable", "text", "flat"]);
  });
});

describe("normalizeTableViewState", () => {
  it("turns the archived switch on when the archived flag is filtered", () => {
    const state = normalizeTableViewState({ showArchived: false, showForks: false, facetFilters: { flags: ["archived", "archived", "bogus"] } }, store);
    expect([state.showArchived, state.showForks, state.facetFilters.flags]).toEqual([true, false, ["archived"]]);
  });

  it("keeps only defined ids and the none values of the organization filters", () => {
    const state = normalizeTableViewState(
      {
        metadataFilters: {
          categoryIds: ["cat-a", "cat-deleted", "__uncategorized__"],
          tagIds: ["tag-a", "__untagged__", "__no_role__"],
          roleIds: ["__no_role__", "role-x"],
          pillarIds: ["__no_pillar__"],
          priorities: [0, 5, 5, 6, 2.5, "3"],
          tagMode: "any",
        },
      },
      store,
    );
    expect(state.metadataFilters).toEqual({
      categoryIds: ["cat-a", "__uncategorized__"],
      tagIds: ["tag-a", "__untagged__"],
      tagMode: "any",
      roleIds: ["__no_role__"],
      priorities: [0, 5],
      pillarIds: ["__no_pillar__"],
    });
  });

  it.each([
    [{ sort: "bogus", sortDirection: "up", visibility: "secret", actionFilter: "never" }, ["pushed", "desc", "all", "all"]],
    [{ sort: "stars", sortDirection: "asc", visibility: "private", actionFilter: "dirty" }, ["stars", "asc", "private", "dirty"]],
  ])("normalises the choices of %j", (stored, expected) => {
    const state = normalizeTableViewState(stored, store);
    expect([state.sort, state.sortDirection, state.visibility, state.actionFilter]).toEqual(expected);
  });

  it("cuts the search text to 500 characters", () => {
    expect(normalizeTableViewState({ search: "x".repeat(600) }, store).search).toHaveLength(500);
    expect(normalizeTableViewState({ search: 5 }, store).search).toBe("");
  });
});

describe("preferences and storage", () => {
  it("keeps the first 50 named views and drops ids that name no kept view", () => {
    const views = Array.from({ length: 60 }, (_, i) => ({ id: `v${i}`, name: i === 3 ? "   " : ` View ${i} `, state: {}, updatedAt: i === 1 ? "x" : i }));
    const preferences = normalizeTablePreferences({ views, activeViewId: "v2", defaultViewId: "v55", schemaVersion: 9 }, store);
    expect(preferences.views).toHaveLength(50);
    expect(preferences.views[0]).toMatchObject({ id: "v0", name: "View 0" });
    expect(preferences.views.find((view) => view.id === "v3")).toBeUndefined();
    expect(preferences.views[1].updatedAt).toBe(0);
    expect([preferences.activeViewId, preferences.defaultViewId, preferences.schemaVersion]).toEqual(["v2", null, 1]);
  });

  it.each([
    ["  Octo ", "vantorel.table-preferences.v1.octo"],
    ["", "vantorel.table-preferences.v1.anonymous"],
    ["a/b c", "vantorel.table-preferences.v1.a%2Fb%20c"],
  ])("keys the login %j", (login, key) => {
    expect(tablePreferencesKey(login)).toBe(key);
  });

  it("reads unreadable text as the default record and writes the normalised one", () => {
    const storage = new MemoryStorage();
    storage.setItem(tablePreferencesKey("octo"), "{not json");
    const loaded = loadTablePreferences(storage, "octo", store);
    expect(loaded).toEqual(defaultTablePreferences());
    expect([loaded.activeState.sort, loaded.activeState.sortDirection, loaded.activeState.layout.density, loaded.activeState.layout.projectGrouping]).toEqual([
      "pushed",
      "desc",
      "compact",
      "grouped",
    ]);
    const saved = saveTablePreferences(storage, "OCTO", { ...loaded, activeViewId: "ghost" }, store);
    expect(saved.activeViewId).toBeNull();
    expect(loadTablePreferences(storage, "octo", store)).toEqual(saved);
  });

  it("lets a failing write reach the caller", () => {
    const storage = new MemoryStorage();
    storage.failWrites = true;
    expect(() => saveTablePreferences(storage, "octo", defaultTablePreferences(), store)).toThrow(/storage is full/);
  });

  it("starts from the default view when it exists", () => {
    const preferences = normalizeTablePreferences({ views: [{ id: "v", name: "Mine", state: { sort: "stars" } }], defaultViewId: "v" }, store);
    expect(startupViewState(preferences).sort).toBe("stars");
    expect(startupViewState(defaultTablePreferences()).sort).toBe("pushed");
  });
});
