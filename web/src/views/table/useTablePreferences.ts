// The lifecycle of the stored table preferences: read once the metadata store is ready, then
// every change of the table state (or of the store) is written at once. A failed write keeps
// the value in memory, shows the error, and is tried again with the next change.

import { useCallback, useEffect, useRef, useState } from "react";
import type { MetadataStore } from "../../api/types";
import { errorMessageOf } from "../../models/inventory";
import {
  loadTablePreferences,
  normalizeTablePreferences,
  normalizeTableViewState,
  saveTablePreferences,
  startupViewState,
  type TablePreferences,
  type TableStorage,
  type TableViewState,
} from "../../models/tablePreferences";

export const PREFERENCES_ERROR_PREFIX = "Table preferences could not be saved: ";

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export interface TablePreferencesHandle {
  /** The store that decides which definition ids a state keeps: the last one that was ready. */
  definitions: MetadataStore;
  /** Null until loaded. */
  preferences: TablePreferences | null;
  error: string | null;
  clearError: () => void;
  /** Writes preferences that an operation produced. */
  write: (next: TablePreferences) => void;
}

export function useTablePreferences(
  storage: TableStorage,
  login: string,
  store: MetadataStore,
  ready: boolean,
  state: TableViewState,
  setState: (state: TableViewState) => void,
): TablePreferencesHandle {
  const [preferences, setPreferences] = useState<TablePreferences | null>(null);
  const [error, setError] = useState<string | null>(null);
  const kept = useRef<TablePreferences | null>(null);
  // While the store is gone (a failed reload) the page holds the empty store; normalising
  // against it would strip every organization filter from the state and the saved views.
  const lastReady = useRef(store);
  if (ready) lastReady.current = store;
  const definitions = lastReady.current;

  const write = useCallback(
    (next: TablePreferences) => {
      try {
        kept.current = saveTablePreferences(storage, login, next, definitions);
        setError(null);
      } catch (cause) {
        kept.current = next;
        setError(PREFERENCES_ERROR_PREFIX + errorMessageOf(cause));
      }
      setPreferences(kept.current);
    },
    [storage, login, definitions],
  );

  // Once per table: the table is made anew for every login.
  useEffect(() => {
    if (!ready || kept.current !== null) return;
    const loaded = loadTablePreferences(storage, login, store);
    const opened = loaded.defaultViewId !== null ? { ...loaded, activeViewId: loaded.defaultViewId } : loaded;
    kept.current = opened;
    setPreferences(opened);
    setState(startupViewState(opened));
  }, [ready]);

  useEffect(() => {
    // `preferences` of this render, not the ref: the render that loaded them still shows the
    // default state, which must not overwrite the stored one.
    const current = kept.current;
    if (preferences === null || current === null) return;
    const normalizedState = normalizeTableViewState(state, definitions);
    if (!sameJson(normalizedState, state)) {
      setState(normalizedState);
      return;
    }
    const normalized = normalizeTablePreferences(current, definitions);
    let next = sameJson(normalized, current) ? current : normalized;
    if (!sameJson(state, next.activeState)) next = { ...next, activeState: state };
    if (next !== current) write(next);
    // The kept preferences are read through the ref, so only a change of state or store writes.
  }, [state, definitions, preferences === null]);

  return { definitions, preferences, error, clearError: useCallback(() => setError(null), []), write };
}
