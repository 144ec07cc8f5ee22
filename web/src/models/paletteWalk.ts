// The palette's highlight: it walks the list in list order, wrapping and skipping what cannot
// be chosen, and survives a change of the list while its entry is still there and enabled.

export interface Walkable {
  id: string;
  disabled?: boolean;
}

/** The position after moving from `from` (null: no highlight) by `direction`, or null. */
export function moveHighlight(items: readonly Walkable[], from: number | null, direction: 1 | -1): number | null {
  const length = items.length;
  if (length === 0) return null;
  let p = from ?? (direction === 1 ? -1 : 0);
  for (let step = 0; step < length; step += 1) {
    p = (p + direction + length) % length;
    if (!items[p].disabled) return p;
  }
  return null;
}

/** The id to highlight after the list changed: the same one while listed and enabled, else the first enabled. */
export function keepHighlight(items: readonly Walkable[], highlighted: string | null): string | null {
  if (highlighted !== null && items.some((item) => item.id === highlighted && !item.disabled)) return highlighted;
  return items.find((item) => !item.disabled)?.id ?? null;
}
