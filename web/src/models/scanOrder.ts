// The order the core lists a full scan in, so that a scan the page merged from deltas lists its
// folders exactly as the next full scan will.

import type { LocalProjectRequest } from "../api/types";

const ABOVE_SURROGATES = /[\uD800-\uFFFF]/;

/**
 * A text whose UTF-16 code units, compared with `<`, order as the bytes of the UTF-8 form of
 * `text` do, without encoding it. The two orders part only where a code unit is a surrogate or
 * above them (U+E000 to U+FFFF sort before a pair in UTF-8, after it in UTF-16): those move below
 * the pairs, and a lone surrogate counts as U+FFFD, which the encoder writes for it. Any other
 * text is its own key.
 */
export function byteOrderKey(text: string): string {
  if (!ABOVE_SURROGATES.test(text)) return text;
  let key = "";
  for (let index = 0; index < text.length; index += 1) {
    const unit = text.charCodeAt(index);
    const next = text.charCodeAt(index + 1);
    if (unit < 0xd800) key += text[index];
    else if (unit >= 0xe000) key += String.fromCharCode(unit - 0x800);
    else if (unit < 0xdc00 && next >= 0xdc00 && next < 0xe000) {
      key += String.fromCharCode(unit + 0x2000, next + 0x2000);
      index += 1;
    } else key += String.fromCharCode(0xfffd - 0x800);
  }
  return key;
}

/**
 * A folder's place in the core's order: its root's place among the scan's roots (roots the scan
 * no longer lists come last), then the bytes of its lower-cased UTF-8 name, then, for names that
 * differ only in case, its own bytes. Lower-casing is the full Unicode mapping on both sides,
 * which no locale changes.
 */
interface Place {
  root: number;
  folded: string;
  own: string;
}

const compareText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
const comparePlaces = (a: Place, b: Place): number => a.root - b.root || compareText(a.folded, b.folded) || compareText(a.own, b.own);

/**
 * `kept` and then `added` in the core's order, where folders of one place keep that order. When
 * `kept` is in that order already, as it is after every full scan and every merge, only the
 * added folders are placed, each by halving; otherwise everything is sorted.
 */
export function inScanOrder<T extends LocalProjectRequest>(kept: readonly T[], added: readonly T[], rootIds: readonly string[]): T[] {
  const rootOrder = new Map(rootIds.map((id, index) => [id, index]));
  const placeOf = (entry: T): Place => ({
    root: rootOrder.get(entry.rootId) ?? rootIds.length,
    folded: byteOrderKey(entry.folder.toLowerCase()),
    own: byteOrderKey(entry.folder),
  });
  const ranked = (entries: readonly T[]) =>
    entries.map((entry) => ({ entry, place: placeOf(entry) })).sort((a, b) => comparePlaces(a.place, b.place));
  let previous: Place | null = null;
  for (const entry of kept) {
    const place = placeOf(entry);
    if (previous && comparePlaces(previous, place) > 0) return ranked([...kept, ...added]).map(({ entry }) => entry);
    previous = place;
  }
  const entries: T[] = [];
  let taken = 0;
  for (const { entry, place } of ranked(added)) {
    // The first kept folder past this one's place, which is no earlier than the last one's.
    let low = taken;
    let high = kept.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (comparePlaces(placeOf(kept[middle]), place) <= 0) low = middle + 1;
      else high = middle;
    }
    for (; taken < low; taken += 1) entries.push(kept[taken]);
    entries.push(entry);
  }
  for (; taken < kept.length; taken += 1) entries.push(kept[taken]);
  return entries;
}
