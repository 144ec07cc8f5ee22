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

/** One project as a keystroke scores it: lower-cased once per project list, not once per key. */
interface Candidate {
  row: ProjectRow;
  name: string;
  folder: string;
  /** The search fields joined by a line break, which no token holds: one look per token. */
  searchText: string;
  /** The row's place in name order. */
  place: number;
}

function candidate(row: ProjectRow, searchFields: readonly string[] | undefined, place: number): Candidate {
  const name = row.name.toLocaleLowerCase();
  const folder = row.local ? row.local.folder.toLocaleLowerCase() : "";
  return { row, name, folder, searchText: searchFields && searchFields.length > 0 ? searchFields.join("\n") : name, place };
}

function score(project: Candidate, tokens: readonly string[]): number | null {
  const { name, folder, searchText } = project;
  let total = 0;
  // Indexed loops: a keystroke runs this for every project, often before it is optimised.
  for (let index = 0; index < tokens.length; index += 1) {
    const token = tokens[index];
    if (!searchText.includes(token)) return null;
    if (name === token) total += 500;
    else if (name.startsWith(token)) total += 300;
    else if (name.includes(token)) total += 180;
    else if (folder.startsWith(token)) total += 120;
    else if (folder.includes(token)) total += 80;
    else total += 20;
  }
  return total;
}

/** The score of one project for the tokens (as `queryTokens` gives them), or null when some token is in none of its fields. */
export function projectScore(row: ProjectRow, searchFields: readonly string[] | undefined, tokens: readonly string[]): number | null {
  return score(candidate(row, searchFields, 0), tokens);
}

const byName = new Intl.Collator(undefined, { sensitivity: "base" });

export interface RankingInput {
  projects: readonly ProjectRow[];
  searchFieldsByProjectId: ReadonlyMap<string, readonly string[]>;
  pinnedIds: ReadonlySet<string>;
  favoriteIds: ReadonlySet<string>;
}

// The candidates of a project list and its search fields, built once: a keystroke then breaks
// ties by comparing two numbers. The name sort is stable, so names that collate equal keep the
// list's order, as comparing the names themselves would.
const candidateLists = new WeakMap<readonly ProjectRow[], WeakMap<RankingInput["searchFieldsByProjectId"], Candidate[]>>();

function candidates(input: RankingInput): Candidate[] {
  let bySearchFields = candidateLists.get(input.projects);
  if (!bySearchFields) {
    bySearchFields = new WeakMap();
    candidateLists.set(input.projects, bySearchFields);
  }
  let list = bySearchFields.get(input.searchFieldsByProjectId);
  if (!list) {
    const sorted = [...input.projects].sort((a, b) => byName.compare(a.name, b.name));
    const place = new Map(sorted.map((row, position) => [row, position]));
    list = input.projects.map((row) => candidate(row, input.searchFieldsByProjectId.get(row.id), place.get(row) ?? 0));
    bySearchFields.set(input.searchFieldsByProjectId, list);
  }
  return list;
}

interface Ranked {
  row: ProjectRow;
  total: number;
  place: number;
}

// Places are distinct, so this orders every pair: keeping the best 40 as they arrive gives the
// same list as sorting every match and cutting it.
const ahead = (total: number, place: number, other: Ranked) => total > other.total || (total === other.total && place < other.place);

/** The matching projects, best first, names breaking ties (stable for names that collate equal). */
export function rankProjects(input: RankingInput, query: string): ProjectRow[] {
  const tokens = queryTokens(query);
  const d = tokens.length === 0 ? 1000 : 10;
  const best: Ranked[] = [];
  const list = candidates(input);
  for (let index = 0; index < list.length; index += 1) {
    const project = list[index];
    const found = score(project, tokens);
    if (found === null) continue;
    const { row, place } = project;
    const total = found + (input.pinnedIds.has(row.id) ? 4 * d : 0) + (input.favoriteIds.has(row.id) ? 2 * d : 0);
    if (best.length === MAX_RANKED_PROJECTS && !ahead(total, place, best[best.length - 1])) continue;
    let at = best.length;
    while (at > 0 && ahead(total, place, best[at - 1])) at -= 1;
    best.splice(at, 0, { row, total, place });
    if (best.length > MAX_RANKED_PROJECTS) best.pop();
  }
  return best.map((entry) => entry.row);
}
