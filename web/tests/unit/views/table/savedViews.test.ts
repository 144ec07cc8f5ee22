import { describe, expect, it } from "vitest";

import type { MetadataStore } from "../../../../src/api/types";
import { emptyMetadataStore } from "../../../../src/models/metadata";
import {
  defaultTablePreferences,
  defaultTableViewState,
  normalizeTablePreferences,
  type TablePreferences,
} from "../../../../src/models/tablePreferences";
import {
  canSaveNewView,
  deleteActiveView,
  saveNewView,
  selectView,
  stateToSave,
  toggleDefaultView,
  updateActiveView,
  VIEW_LIMIT_REASON,
} from "../../../../src/views/table/savedViews";

function withViews(count: number): TablePreferences {
  const preferences = defaultTablePreferences();
  for (let index = 0; index < count; index++) {
    preferences.views.push({ id: `v${index}`, name: `View ${index}`, state: defaultTableViewState(), updatedAt: index });
  }
  return preferences;
}

describe("saving a new view", () => {
  it("appends a copy of the state and makes it active", () => {
    const state = { ...defaultTableViewState(), search: "api" };
    const next = saveNewView(withViews(1), "  Mine  ", state, "new", 42)!;
    expect(next.activeViewId).toBe("new");
    expect(next.views.at(-1)).toEqual({ id: "new", name: "Mine", state, updatedAt: 42 });
    state.search = "changed later";
    expect(next.views.at(-1)!.state.search).toBe("api");
  });

  it.each([
    [49, true],
    [50, false],
  ])("with %i views the save is allowed: %s", (count, allowed) => {
    const preferences = withViews(count);
    expect(canSaveNewView(preferences)).toBe(allowed);
    const next = saveNewView(preferences, "One more", defaultTableViewState(), "extra", 1);
    if (allowed) {
      // Normalisation keeps what was saved: the new view stays and stays active.
      const stored = normalizeTablePreferences(next, emptyMetadataStore());
      expect([stored.views.length, stored.activeViewId]).toEqual([50, "extra"]);
    } else {
      expect(next).toBeNull();
    }
  });

  it("says why it is refused", () => {
    expect(VIEW_LIMIT_REASON).toBe("At most 50 saved views; delete one to save another");
  });

  it("a blank name saves nothing", () => {
    expect(saveNewView(withViews(0), "   ", defaultTableViewState(), "x", 1)).toBeNull();
  });
});

describe("the state a save stores", () => {
  it.each([
    ["a pending draft wins", "typed", { search: "typ" }, "typed"],
    ["no draft keeps the search", null, { search: "kept" }, "kept"],
    ["an applied draft changes nothing", "same", { search: "same" }, "same"],
  ])("%s", (_, draft, state, expected) => {
    expect(stateToSave({ ...defaultTableViewState(), ...state }, draft).search).toBe(expected);
  });
});

describe("selecting, updating, deleting and the default", () => {
  const store: MetadataStore = {
    ...emptyMetadataStore(),
    categories: [{ id: "kept", label: "Kept", color: "#123456", description: "", order: 0 }],
  };

  it("selecting a view normalises its state against the store; Current view keeps the state", () => {
    const preferences = withViews(2);
    preferences.views[1].state.metadataFilters.categoryIds = ["kept", "deleted"];
    const change = selectView(preferences, "v1", store)!;
    expect(change.state!.metadataFilters.categoryIds).toEqual(["kept"]);
    expect(change.preferences).toMatchObject({ activeViewId: "v1", activeState: change.state });
    expect(selectView(change.preferences, null, store)).toEqual({ preferences: { ...change.preferences, activeViewId: null }, state: null });
    expect(selectView(preferences, "missing", store)).toBeNull();
  });

  it("update stores the state into the active view only", () => {
    const preferences = { ...withViews(2), activeViewId: "v1" };
    const state = { ...defaultTableViewState(), search: "new" };
    const next = updateActiveView(preferences, state, 99)!;
    expect(next.views.map((view) => [view.state.search, view.updatedAt])).toEqual([
      ["", 0],
      ["new", 99],
    ]);
    expect(updateActiveView(withViews(1), state, 1)).toBeNull();
  });

  it("deleting the default view clears the default; toggling flips it", () => {
    const preferences = { ...withViews(2), activeViewId: "v0" };
    const defaulted = toggleDefaultView(preferences)!;
    expect(defaulted.defaultViewId).toBe("v0");
    expect(toggleDefaultView(defaulted)!.defaultViewId).toBeNull();
    const deleted = deleteActiveView(defaulted)!;
    expect(deleted).toMatchObject({ activeViewId: null, defaultViewId: null });
    expect(deleted.views.map((view) => view.id)).toEqual(["v1"]);
  });
});
