// How the palette ranks projects for a query: its own scoring over the table search's
// precomputed lower-cased fields, pins and favourites lifted, the top 40 kept.

import type { ProjectRow } from "./inventory";

export const MAX_RANKED_PROJECTS = 40;

/** The query trimmed, lower-cased with the locale's rules, split on runs of white space. */
export function queryTokens(query: string): string[] {
  return query
    .trim()
    .toLocaleLowerCase()
    .split(/\s+/)
    .filter((token) => token !== "");
}

/** The score of one project for the tokens, or null when some token is in none of its fields. */
export function projectScore(row: ProjectRow, searchFields: readonly string[] | undefined, tokens: readonly string[]): number | null {
  const name = row.name.toLocaleLowerCase();
  const folder = row.local ? row.local.folder.toLocaleLowerCase() : "";
  const fields = searchFields && searchFields.length > 0 ? searchFields : [name];
  let score = 0;
  for (const token of tokens) {
    if (!fields.some((field) => field.includes(token))) return null;
    if (name === token) score += 500;
    else if (name.startsWith(token)) score += 300;
    else if (name.includes(token)) score += 180;
    else if (folder.startsWith(token)) score += 120;
    else if (folder.includes(token)) score += 80;
    else score += 20;
  }
  return score;
}

const byName = new Intl.Collator(undefined, { sensitivity: "base" });

export interface RankingInput {
  projects: readonly ProjectRow[];
  searchFieldsByProjectId: ReadonlyMap<string, readonly string[]>;
  pinnedIds: ReadonlySet<string>;
  favoriteIds: ReadonlySet<string>;
}

// Each row's place in name order, collated once per project list: a keystroke then breaks
// ties by comparing two numbers. The sort is stable, so names that collate equal keep the
// list's order, as comparing the names themselves would.
const nameOrders = new WeakMap<readonly ProjectRow[], Map<ProjectRow, number>>();

function nameOrder(projects: readonly ProjectRow[]): Map<ProjectRow, number> {
  let order = nameOrders.get(projects);
  if (!order) {
    const sorted = [...projects].sort((a, b) => byName.compare(a.name, b.name));
    order = new Map(sorted.map((row, position) => [row, position]));
    nameOrders.set(projects, order);
  }
  return order;
}

/** The matching projects, best first, names breaking ties (stable for names that collate equal). */
export function rankProjects(input: RankingInput, query: string): ProjectRow[] {
  const tokens = queryTokens(query);
  const d = tokens.length === 0 ? 1000 : 10;
  const order = nameOrder(input.projects);
  const scored: { row: ProjectRow; total: number; place: number }[] = [];
  for (const row of input.projects) {
    const score = projectScore(row, input.searchFieldsByProjectId.get(row.id), tokens);
    if (score === null) continue;
    const lift = (input.pinnedIds.has(row.id) ? 4 * d : 0) + (input.favoriteIds.has(row.id) ? 2 * d : 0);
    scored.push({ row, total: score + lift, place: order.get(row) ?? 0 });
  }
  scored.sort((a, b) => b.total - a.total || a.place - b.place);
  return scored.slice(0, MAX_RANKED_PROJECTS).map((entry) => entry.row);
}
