// Operations on the saved views of the table preferences. Each answers the next preferences
// (and, where it changes it, the next table state); writing them is the caller's.

import type { MetadataStore } from "../../api/types";
import {
  MAX_VIEW_NAME_LENGTH,
  MAX_VIEWS,
  normalizeTableViewState,
  type TablePreferences,
  type TableViewState,
} from "../../models/tablePreferences";

export { MAX_VIEW_NAME_LENGTH };

export const VIEW_LIMIT_REASON = `At most ${MAX_VIEWS} saved views; delete one to save another`;

/** A new view beyond the limit would be dropped by normalisation without a word, so it is refused. */
export function canSaveNewView(preferences: TablePreferences): boolean {
  return preferences.views.length < MAX_VIEWS;
}

/** The state a save stores: a search draft the debounce has not applied yet wins. */
export function stateToSave(state: TableViewState, draft: string | null): TableViewState {
  return draft !== null && draft !== state.search ? { ...state, search: draft } : state;
}

export interface ViewChange {
  preferences: TablePreferences;
  /** The next table state, when the operation changes it. */
  state: TableViewState | null;
}

export function selectView(preferences: TablePreferences, id: string | null, store: MetadataStore | null): ViewChange | null {
  if (id === null) return { preferences: { ...preferences, activeViewId: null }, state: null };
  const view = preferences.views.find((candidate) => candidate.id === id);
  if (!view) return null;
  const state = normalizeTableViewState(view.state, store);
  return { preferences: { ...preferences, activeViewId: id, activeState: state }, state };
}

export function saveNewView(
  preferences: TablePreferences,
  name: string,
  state: TableViewState,
  id: string,
  now: number,
): TablePreferences | null {
  const trimmed = name.trim();
  if (trimmed === "" || !canSaveNewView(preferences)) return null;
  return {
    ...preferences,
    activeViewId: id,
    activeState: state,
    views: [...preferences.views, { id, name: trimmed, state: structuredClone(state), updatedAt: now }],
  };
}

export function updateActiveView(preferences: TablePreferences, state: TableViewState, now: number): TablePreferences | null {
  const id = preferences.activeViewId;
  if (id === null || !preferences.views.some((view) => view.id === id)) return null;
  return {
    ...preferences,
    activeState: state,
    views: preferences.views.map((view) => (view.id === id ? { ...view, state: structuredClone(state), updatedAt: now } : view)),
  };
}

export function deleteActiveView(preferences: TablePreferences): TablePreferences | null {
  const id = preferences.activeViewId;
  if (id === null) return null;
  return {
    ...preferences,
    activeViewId: null,
    defaultViewId: preferences.defaultViewId === id ? null : preferences.defaultViewId,
    views: preferences.views.filter((view) => view.id !== id),
  };
}

export function toggleDefaultView(preferences: TablePreferences): TablePreferences | null {
  const id = preferences.activeViewId;
  if (id === null) return null;
  return { ...preferences, defaultViewId: preferences.defaultViewId === id ? null : id };
}

export function activeView(preferences: TablePreferences) {
  return preferences.views.find((view) => view.id === preferences.activeViewId) ?? null;
}
