// The numbers at the top of the table and the language mix; always over the whole inventory.

import { needsSetup } from "../../models/health";
import type { ProjectRow } from "../../models/inventory";
import { formatBytes, formatCount } from "../../models/formats";

export interface SummaryCard {
  label: string;
  value: string;
  accent: string | null;
}

export interface LanguageSlice {
  name: string;
  count: number;
  color: string;
}

export const NO_LANGUAGE = "No language";
export const SLICE_COLORS: readonly string[] = ["#3987e5", "#199e70", "#c98500", "#9085e9", "#e66767", "#d95926"];
export const OTHER_SLICE_COLOR = "#6e7681";
export const ATTENTION_ACCENT = "#c98500";

const present = (text: string | null | undefined): text is string => typeof text === "string" && text.trim() !== "";

/** The language a row shows, with its colour from the same source: the repository's, else the folder's. */
export function rowLanguage(row: ProjectRow): { name: string; color: string | null } | null {
  if (row.repo && present(row.repo.language)) return { name: row.repo.language, color: row.repo.languageColor };
  if (row.local && present(row.local.language)) return { name: row.local.language, color: row.local.languageColor };
  return null;
}

export function summaryCards(rows: readonly ProjectRow[]): SummaryCard[] {
  let local = 0;
  let github = 0;
  let attention = 0;
  let privateCount = 0;
  let archived = 0;
  let forks = 0;
  let footprint = 0;
  let partial = false;
  let stars = 0;
  for (const row of rows) {
    if (row.local) local++;
    if (needsSetup(row)) attention++;
    if (row.repo) {
      github++;
      if (row.repo.isPrivate) privateCount++;
      if (row.repo.isArchived) archived++;
      if (row.repo.isFork) forks++;
      stars += row.repo.stargazerCount;
      footprint += row.repo.diskUsage * 1024;
    } else if (row.local) {
      footprint += row.local.sourceSizeBytes;
      if (row.local.sizeIncomplete) partial = true;
    }
  }
  const card = (label: string, value: string, accent: string | null = null): SummaryCard => ({ label, value, accent });
  return [
    card("Projects", formatCount(rows.length)),
    card("Local", formatCount(local)),
    card("GitHub", formatCount(github)),
    card("Needs attention", formatCount(attention), attention > 0 ? ATTENTION_ACCENT : null),
    card("Private", formatCount(privateCount)),
    card("Public", formatCount(github - privateCount)),
    card("Archived", formatCount(archived)),
    card("Forks", formatCount(forks)),
    card("Total footprint", `${partial ? "~" : ""}${formatBytes(footprint)}`),
    card("Stars earned", formatCount(stars)),
  ];
}

export function languageMix(rows: readonly ProjectRow[]): LanguageSlice[] {
  // A Map keeps first-occurrence order, and the sort is stable, so ties stay in inventory order.
  const counts = new Map<string, number>();
  for (const row of rows) {
    const name = rowLanguage(row)?.name ?? NO_LANGUAGE;
    counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  const ranked = [...counts].sort((a, b) => b[1] - a[1]);
  const slices = ranked.slice(0, SLICE_COLORS.length).map(([name, count], index) => ({ name, count, color: SLICE_COLORS[index] }));
  const rest = ranked.slice(SLICE_COLORS.length).reduce((sum, [, count]) => sum + count, 0);
  if (rest > 0) slices.push({ name: "Other", count: rest, color: OTHER_SLICE_COLOR });
  return slices;
}

export function sliceTooltip(slice: LanguageSlice, total: number): string {
  return `${slice.name} — ${slice.count} projects (${Math.round((slice.count / total) * 100)}%)`;
}
