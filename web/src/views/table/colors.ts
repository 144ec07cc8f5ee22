// Colours that come from outside the page (a repository's language colour from GitHub, a
// definition colour from a synced metadata file) reach a style property only through here.

import { definitionColor } from "../../models/metadata";

/** The colour to draw, always "#" and six hexadecimal digits: the given one, else the neutral grey. */
export function outsideColor(color: string | null | undefined): string {
  return definitionColor({ color: color ?? "" });
}

/** A translucent form; the alpha digits go only onto a colour already checked by `outsideColor`. */
export function withAlpha(color: string, alpha: "40" | "18"): string {
  return `${outsideColor(color)}${alpha}`;
}
