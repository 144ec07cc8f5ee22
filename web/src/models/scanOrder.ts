// The order the core lists a full scan in, so that a scan the page merged from deltas lists its
// folders exactly as the next full scan will.

import { compareByteOrder } from "./inventory";

/**
 * Folder names of one root as the core orders them: by the bytes of their lower-cased UTF-8
 * form, then, for names that differ only in case, by their own bytes. Lower-casing is the full
 * Unicode mapping on both sides, which no locale changes.
 */
export function compareScanFolders(a: string, b: string): number {
  return compareByteOrder(a.toLowerCase(), b.toLowerCase()) || compareByteOrder(a, b);
}
