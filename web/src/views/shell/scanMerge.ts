// Folding an incremental scan into the scan the page shows. The core answers
// only the folders that changed; the page keeps the rest of its entries.

import type { LocalProjectEntry, LocalProjectRequest, WorkspaceScanDelta, WorkspaceScanResult } from "../../api/types";
import { inScanOrder } from "../../models/scanOrder";

const entryKey = (entry: LocalProjectRequest) => `${entry.rootId}\u0000${entry.folder}`;
const foldedKey = (entry: LocalProjectRequest) => `${entry.rootId}\u0000${entry.folder.toLowerCase()}`;
const identityKey = (entry: LocalProjectEntry) =>
  entry.directoryIdentity ? `${entry.rootId}\u0000${entry.directoryIdentity}` : null;

function countBy<T>(items: readonly T[], key: (item: T) => string): Map<string, number> {
  const counts = new Map<string, number>();
  for (const item of items) counts.set(key(item), (counts.get(key(item)) ?? 0) + 1);
  return counts;
}

/**
 * The scan with the delta applied. An old entry gives way to an upsert of the
 * same folder, of the same directory (a renamed folder keeps its identity), or
 * of the same folder spelled in another letter case when identities cannot
 * tell the two apart.
 */
export function mergeScanDelta(scan: WorkspaceScanResult, delta: WorkspaceScanDelta): WorkspaceScanResult {
  const replacedKeys = new Set([...delta.removed.map(entryKey), ...delta.upserts.map(entryKey)]);
  const upsertIdentities = new Set(delta.upserts.map(identityKey).filter((key): key is string => key !== null));
  const oldFolded = countBy(scan.entries, foldedKey);
  const upsertsByFolded = new Map<string, LocalProjectEntry[]>();
  for (const upsert of delta.upserts) {
    const key = foldedKey(upsert);
    upsertsByFolded.set(key, [...(upsertsByFolded.get(key) ?? []), upsert]);
  }

  const replacedByCase = (entry: LocalProjectEntry) => {
    const key = foldedKey(entry);
    const upserts = upsertsByFolded.get(key) ?? [];
    return oldFolded.get(key) === 1 && upserts.length === 1 && !(entry.directoryIdentity && upserts[0].directoryIdentity);
  };
  const kept = scan.entries.filter((entry) => {
    if (replacedKeys.has(entryKey(entry))) return false;
    const identity = identityKey(entry);
    if (identity !== null && upsertIdentities.has(identity)) return false;
    return !replacedByCase(entry);
  });

  const entries = inScanOrder(kept, delta.upserts, scan.roots.map((root) => root.id));
  return { ...scan, entries, catalogChanged: delta.catalogChanged };
}
