// The order the core lists a full scan in, so that a scan the page merged from deltas lists its
// folders exactly as the next full scan will.

import { compareBytes, utf8Bytes } from "./inventory";

/**
 * A folder name's place in the core's order: the bytes of its lower-cased UTF-8 form, then, for
 * names that differ only in case, its own bytes. Lower-casing is the full Unicode mapping on both
 * sides, which no locale changes. Made once per folder, so a sort encodes no name per comparison.
 */
export interface ScanFolderKey {
  folded: Uint8Array;
  own: Uint8Array;
}

export const scanFolderKey = (name: string): ScanFolderKey => ({ folded: utf8Bytes(name.toLowerCase()), own: utf8Bytes(name) });

export const compareScanFolderKeys = (a: ScanFolderKey, b: ScanFolderKey): number => compareBytes(a.folded, b.folded) || compareBytes(a.own, b.own);
