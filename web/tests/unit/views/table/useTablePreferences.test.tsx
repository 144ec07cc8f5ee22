import { act, renderHook } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";

import type { MetadataStore } from "../../../../src/api/types";
import { emptyMetadataStore } from "../../../../src/models/metadata";
import { defaultTableViewState, tablePreferencesKey, type TableViewState } from "../../../../src/models/tablePreferences";
import { useTablePreferences } from "../../../../src/views/table/useTablePreferences";
import { MemoryStorage } from "../../models/fixtures";

const LOGIN = "octo";
const KEY = tablePreferencesKey(LOGIN);
const withCategories = (...ids: string[]): MetadataStore => ({
  ...emptyMetadataStore(),
  categories: ids.map((id, order) => ({ id, label: id, color: "#123456", description: "", order })),
});
const filtered = (...categoryIds: string[]): TableViewState => {
  const state = defaultTableViewState();
  state.metadataFilters.categoryIds = categoryIds;
  return state;
};

/** The hook inside a tiny table that owns the state, as the project table does. */
function mount(storage: MemoryStorage, store: MetadataStore, ready: boolean) {
  const hook = renderHook(
    ({ store: current, ready: isReady }) => {
      const [state, setState] = useState(defaultTableViewState);
      return { handle: useTablePreferences(storage, LOGIN, current, isReady, state, setState), state, setState };
    },
    { initialProps: { store, ready } },
  );
  let props = { store, ready };
  const update = (change: { store?: MetadataStore; ready?: boolean; state?: TableViewState }) => {
    props = { store: change.store ?? props.store, ready: change.ready ?? props.ready };
    act(() => {
      if (change.state) hook.result.current.setState(change.state);
      hook.rerender(props);
    });
  };
  return {
    hook: { result: { get current() { return hook.result.current.handle; } } },
    holder: { get state() { return hook.result.current.state; } },
    update,
  };
}

const stored = (storage: MemoryStorage) => JSON.parse(storage.getItem(KEY) ?? "null");

describe("the table preferences lifecycle", () => {
  it("reads nothing before the store is ready, then opens the default view", () => {
    const storage = new MemoryStorage();
    const view = { id: "v", name: "Tools", state: filtered("tools"), updatedAt: 1 };
    storage.setItem(KEY, JSON.stringify({ schemaVersion: 1, activeViewId: null, defaultViewId: "v", activeState: filtered(), views: [view] }));
    const store = withCategories("tools");
    const { hook, holder, update } = mount(storage, store, false);
    expect(hook.result.current.preferences).toBeNull();
    update({ ready: true });
    expect(hook.result.current.preferences?.activeViewId).toBe("v");
    expect(holder.state.metadataFilters.categoryIds).toEqual(["tools"]);
  });

  it("writes each change, shows a failed write and clears it with the next good one", () => {
    const storage = new MemoryStorage();
    const store = withCategories();
    const { hook, update } = mount(storage, store, true);
    update({ state: { ...defaultTableViewState(), search: "one" } });
    expect(stored(storage).activeState.search).toBe("one");
    storage.failWrites = true;
    update({ state: { ...defaultTableViewState(), search: "two" } });
    expect(hook.result.current.error).toBe("Table preferences could not be saved: QuotaExceededError: storage is full");
    expect(hook.result.current.preferences?.activeState.search).toBe("two");
    storage.failWrites = false;
    update({ state: { ...defaultTableViewState(), search: "three" } });
    expect(hook.result.current.error).toBeNull();
    expect(stored(storage).activeState.search).toBe("three");
  });

  it("drops a deleted category from the state and the saved views once the changed store arrives", () => {
    const storage = new MemoryStorage();
    const view = { id: "v", name: "Both", state: filtered("tools", "apps"), updatedAt: 1 };
    storage.setItem(KEY, JSON.stringify({ schemaVersion: 1, activeViewId: "v", defaultViewId: null, activeState: filtered("tools", "apps"), views: [view] }));
    const { holder, update } = mount(storage, withCategories("tools", "apps"), true);
    expect(holder.state.metadataFilters.categoryIds).toEqual(["tools", "apps"]);
    update({ store: withCategories("tools") });
    expect(holder.state.metadataFilters.categoryIds).toEqual(["tools"]);
    expect(stored(storage).views[0].state.metadataFilters.categoryIds).toEqual(["tools"]);
  });

  it("keeps every organization filter while the store is gone after a failed reload", () => {
    const storage = new MemoryStorage();
    const view = { id: "v", name: "Tools", state: filtered("tools"), updatedAt: 1 };
    storage.setItem(KEY, JSON.stringify({ schemaVersion: 1, activeViewId: "v", defaultViewId: null, activeState: filtered("tools"), views: [view] }));
    const { hook, holder, update } = mount(storage, withCategories("tools"), true);
    update({ store: emptyMetadataStore(), ready: false });
    update({ state: { ...holder.state, search: "still writes" } });
    expect(holder.state.metadataFilters.categoryIds).toEqual(["tools"]);
    expect(stored(storage).activeState).toMatchObject({ search: "still writes", metadataFilters: { categoryIds: ["tools"] } });
    expect(stored(storage).views[0].state.metadataFilters.categoryIds).toEqual(["tools"]);
    expect(hook.result.current.definitions.categories.map((category) => category.id)).toEqual(["tools"]);
  });
});
