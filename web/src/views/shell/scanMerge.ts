// Folding an incremental scan into the scan the page shows. The core answers
// only the folders that changed; the page keeps the rest of its entries.

import type { LocalProjectEntry, LocalProjectRequest, WorkspaceScanDelta, WorkspaceScanResult } from "../../api/types";
import { inScanOrder } from "../../models/scanOrder";

/**
 * Items by root and then by `keyOf` (null leaves an item out), so that a folder is looked up by
 * its root and name without joining the two into a new key for every folder of the scan.
 */
function byRoot<T extends LocalProjectRequest>(items: readonly T[], keyOf: (item: T) => string | null): Map<string, Map<string, T[]>> {
  const roots = new Map<string, Map<string, T[]>>();
  for (const item of items) {
    const key = keyOf(item);
    if (key === null) continue;
    let root = roots.get(item.rootId);
    if (!root) roots.set(item.rootId, (root = new Map()));
    root.set(key, [...(root.get(key) ?? []), item]);
  }
  return roots;
}

/**
 * The scan with the delta applied. An old entry gives way to an upsert of the
 * same folder, of the same directory (a renamed folder keeps its identity), or
 * of the same folder spelled in another letter case when identities cannot
 * tell the two apart.
 */
export function mergeScanDelta(scan: WorkspaceScanResult, delta: WorkspaceScanDelta): WorkspaceScanResult {
  const replaced = byRoot([...delta.removed, ...delta.upserts], (entry) => entry.folder);
  const upsertIdentities = byRoot(delta.upserts, (entry) => entry.directoryIdentity || null);
  const upsertsByFolded = byRoot(delta.upserts, (entry) => entry.folder.toLowerCase());

  // The upserts named like an old entry but for case, and how many old entries share each such
  // name; only names an upsert has are counted, as no other can be replaced by case.
  const foldedUpserts = new Map<LocalProjectEntry, LocalProjectEntry[]>();
  const oldFolded = new Map<LocalProjectEntry[], number>();
  for (const entry of scan.entries) {
    const upserts = upsertsByFolded.get(entry.rootId)?.get(entry.folder.toLowerCase());
    if (!upserts) continue;
    foldedUpserts.set(entry, upserts);
    oldFolded.set(upserts, (oldFolded.get(upserts) ?? 0) + 1);
  }
  const replacedByCase = (entry: LocalProjectEntry) => {
    const upserts = foldedUpserts.get(entry);
    return upserts !== undefined && oldFolded.get(upserts) === 1 && upserts.length === 1 && !(entry.directoryIdentity && upserts[0].directoryIdentity);
  };
  const kept = scan.entries.filter((entry) => {
    if (replaced.get(entry.rootId)?.has(entry.folder)) return false;
    if (entry.directoryIdentity && upsertIdentities.get(entry.rootId)?.has(entry.directoryIdentity)) return false;
    return !replacedByCase(entry);
  });

  const entries = inScanOrder(kept, delta.upserts, scan.roots.map((root) => root.id));
  return { ...scan, entries, catalogChanged: delta.catalogChanged };
}
