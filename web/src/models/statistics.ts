// The statistics of the whole portfolio: counts, chart slices and rankings over the unified
// project rows, the portfolio metadata and the catalog. Pure; the statistics view recomputes
// it whenever an input changes.

import type { MetadataDefinition, MetadataStore, ProjectCatalog } from "../api/types";
import { protectionFor } from "./catalog";
import { effectiveConfigFor } from "./effectiveConfig";
import { hasGitProblem, lacksUpstream, needsSetup } from "./health";
import type { ProjectRow } from "./inventory";
import { definitionColor } from "./metadata";
import { RESOURCE_KINDS } from "./resources";
import { ACTIVITY_ACTIONS, activityTimeMs } from "./runs";

export interface ChartSlice {
  id: string;
  label: string;
  value: number;
  color: string;
}

export interface RankedProject {
  name: string;
  value: number;
  detail: string | null;
}

export const CHART_PALETTE: readonly string[] = [
  "#3987e5",
  "#199e70",
  "#c98500",
  "#9085e9",
  "#e66767",
  "#d95926",
  "#db61a2",
  "#2fb8ac",
];
export const NEUTRAL_CHART_COLOR = "#6e7681";

const RECENT_ACTIVITY_MS = 720 * 3600 * 1000;
const RANKING_LIMIT = 7;

export interface PortfolioStatistics {
  totalProjects: number;
  localProjects: number;
  githubProjects: number;
  matchedProjects: number;
  needsAttention: number;
  totalFootprintBytes: number;
  footprintIncomplete: boolean;
  stars: number;
  favorites: number;
  pinned: number;
  protectedProjects: number;
  recentActivity: number;
  resourceProjects: number;
  resourceCount: number;
  status: ChartSlice[];
  visibility: ChartSlice[];
  matching: ChartSlice[];
  gitSignals: ChartSlice[];
  languages: ChartSlice[];
  workspaces: ChartSlice[];
  categories: ChartSlice[];
  roles: ChartSlice[];
  priorities: ChartSlice[];
  pillars: ChartSlice[];
  tags: ChartSlice[];
  activityActions: ChartSlice[];
  metadataCoverage: ChartSlice[];
  resourceKinds: ChartSlice[];
  resourceProviders: ChartSlice[];
  resourceEnvironments: ChartSlice[];
  resourceSources: ChartSlice[];
  largestProjects: RankedProject[];
  mostStarred: RankedProject[];
  recentlyPushed: RankedProject[];
}

/** A label and colour for an id, as the slice builders read them. */
export interface SliceDefinition {
  id: string;
  label: string;
  color: string;
}

export type Counts = Map<string, number>;

const def = (id: string, label: string, color: string): SliceDefinition => ({ id, label, color });

const STATUS_SLICES = [
  def("local-github", "Local + GitHub", "#199e70"),
  def("github-only", "GitHub only", "#9085e9"),
  def("no-git", "Local · no Git", "#e66767"),
  def("no-remote", "Local · no remote", "#c98500"),
  def("other-remote", "Local · other remote", "#3987e5"),
  def("unknown", "Local status unknown", NEUTRAL_CHART_COLOR),
];
const VISIBILITY_SLICES = [def("private", "Private", "#9085e9"), def("public", "Public", "#3987e5")];
const MATCHING_SLICES = [
  def("explicit", "Explicit link", "#9085e9"),
  def("remote", "Git remote", "#199e70"),
  def("folder-name", "Folder name", "#3987e5"),
  def("not-matched", "Not matched", NEUTRAL_CHART_COLOR),
];
const GIT_SIGNAL_SLICES = [
  def("healthy", "Healthy", "#199e70"),
  def("dirty", "Uncommitted changes", "#c98500"),
  def("ahead", "Unpushed commits", "#3987e5"),
  def("behind", "Behind upstream", "#9085e9"),
  def("no-upstream", "No upstream", "#d95926"),
  def("problem", "Git problem", "#e66767"),
];
const PRIORITY_SLICES = [
  def("1", "Priority 1", "#e66767"),
  def("2", "Priority 2", "#d95926"),
  def("3", "Priority 3", "#c98500"),
  def("4", "Priority 4", "#3987e5"),
  def("5", "Priority 5", "#9085e9"),
  def("none", "No priority", NEUTRAL_CHART_COLOR),
];
const COVERAGE_SLICES = [
  def("category", "Categorized", "#3987e5"),
  def("role", "Portfolio role", "#9085e9"),
  def("priority", "Prioritized", "#c98500"),
  def("pillars", "Has pillars", "#199e70"),
  def("notes", "Has notes", "#db61a2"),
  def("resources", "Has resources", "#2fb8ac"),
];
const RESOURCE_KIND_SLICES = RESOURCE_KINDS.map(([id, label], index) =>
  def(id, label, CHART_PALETTE[index % CHART_PALETTE.length]),
);
const ENVIRONMENT_SLICES = [
  def("production", "Production", "#199e70"),
  def("staging", "Staging", "#c98500"),
  def("development", "Development", "#3987e5"),
  def("unspecified", "Environment not specified", NEUTRAL_CHART_COLOR),
];
const SOURCE_SLICES = [def("manual", "Manual", "#3987e5"), def("github", "GitHub", "#9085e9"), def("detected", "Detected", "#2fb8ac")];

/** One slice per definition with a count above 0, in the definitions' order. */
export function fixedSlices(counts: Counts, definitions: readonly SliceDefinition[]): ChartSlice[] {
  return definitions
    .map((definition) => ({ ...definition, value: counts.get(definition.id) ?? 0 }))
    .filter((slice) => slice.value > 0);
}

/**
 * The `limit` largest counts (ties by id in locale order), labelled from `labels` or by their
 * id, and the rest summed into one "Other" slice.
 */
export function topSlices(counts: Counts, limit = 8, labels: ReadonlyMap<string, SliceDefinition> = new Map()): ChartSlice[] {
  const entries = [...counts].filter(([, count]) => count > 0).sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]));
  const slices = entries.slice(0, limit).map(([id, value], index): ChartSlice => {
    const known = labels.get(id);
    return known
      ? { id, label: known.label, value, color: known.color }
      : { id, label: id, value, color: CHART_PALETTE[index % CHART_PALETTE.length] };
  });
  const rest = entries.slice(limit).reduce((sum, [, count]) => sum + count, 0);
  if (rest > 0) slices.push({ id: "other", label: "Other", value: rest, color: NEUTRAL_CHART_COLOR });
  return slices;
}

/** round(value / denominator × 100), and 0 without a denominator. */
export function percentOf(value: number, denominator: number): number {
  return denominator === 0 ? 0 : Math.round((value / denominator) * 100);
}

/** What a row weighs: the repository's size when it has one (GitHub counts KiB), else the local scan's. */
export function footprintOf(row: ProjectRow): number {
  if (row.repo) return row.repo.diskUsage * 1024;
  return row.local?.sourceSizeBytes ?? 0;
}

function ranked(entries: RankedProject[]): RankedProject[] {
  return entries.sort((a, b) => b.value - a.value || a.name.localeCompare(b.name)).slice(0, RANKING_LIMIT);
}

function definitionLabels(definitions: readonly MetadataDefinition[], extra?: SliceDefinition): Map<string, SliceDefinition> {
  const labels = new Map(definitions.map((definition) => [definition.id, def(definition.id, definition.label, definitionColor(definition))]));
  if (extra) labels.set(extra.id, extra);
  return labels;
}

function activityLabel(action: string): string {
  return Object.hasOwn(ACTIVITY_ACTIONS, action) ? ACTIVITY_ACTIONS[action].title : action.replaceAll("-", " ");
}

function count(counts: Counts, id: string): void {
  counts.set(id, (counts.get(id) ?? 0) + 1);
}

export function computePortfolioStatistics(
  rows: readonly ProjectRow[],
  store: MetadataStore,
  catalog: ProjectCatalog,
  login: string,
  favoriteIds: ReadonlySet<string>,
  pinnedIds: ReadonlySet<string>,
  now: number = Date.now(),
): PortfolioStatistics {
  const tallies = {
    status: new Map(),
    visibility: new Map(),
    matching: new Map(),
    gitSignals: new Map(),
    languages: new Map(),
    workspaces: new Map(),
    categories: new Map(),
    roles: new Map(),
    priorities: new Map(),
    pillars: new Map(),
    tags: new Map(),
    activityActions: new Map(),
    metadataCoverage: new Map(),
    resourceKinds: new Map(),
    resourceProviders: new Map(),
    resourceEnvironments: new Map(),
    resourceSources: new Map(),
  } satisfies Record<string, Counts>;
  let localProjects = 0;
  let githubProjects = 0;
  let matchedProjects = 0;
  let needsAttention = 0;
  let totalFootprintBytes = 0;
  let footprintIncomplete = false;
  let stars = 0;
  let protectedProjects = 0;
  let resourceProjects = 0;
  let resourceCount = 0;
  const largest: RankedProject[] = [];
  const starred: RankedProject[] = [];
  const pushed: RankedProject[] = [];

  for (const row of rows) {
    const { local, repo } = row;
    count(tallies.status, row.status);
    if (local) {
      localProjects += 1;
      count(tallies.workspaces, local.rootLabel);
      if (!repo && local.sizeIncomplete) footprintIncomplete = true;
    }
    if (repo) {
      githubProjects += 1;
      stars += repo.stargazerCount;
      count(tallies.visibility, repo.isPrivate ? "private" : "public");
      if (repo.stargazerCount > 0) starred.push({ name: row.name, value: repo.stargazerCount, detail: repo.language });
      const pushedAt = Date.parse(repo.pushedAt);
      if (!Number.isNaN(pushedAt)) pushed.push({ name: row.name, value: pushedAt, detail: repo.language ?? null });
    }
    if (local && repo) matchedProjects += 1;
    if (needsSetup(row)) needsAttention += 1;
    const footprint = footprintOf(row);
    totalFootprintBytes += footprint;
    if (footprint > 0) largest.push({ name: row.name, value: footprint, detail: local ? local.rootLabel : "GitHub" });
    count(tallies.languages, repo?.language ?? local?.language ?? "No language");
    count(tallies.matching, row.matchProvenance ?? "not-matched");
    if (protectionFor(catalog, login, row) !== null) protectedProjects += 1;

    const health = local?.gitHealth;
    if (health) {
      const signals: [string, boolean][] = [
        ["dirty", health.dirty],
        ["ahead", health.ahead > 0],
        ["behind", health.behind > 0],
        ["no-upstream", lacksUpstream(row)],
        ["problem", hasGitProblem(row)],
      ];
      for (const [id, holds] of signals) if (holds) count(tallies.gitSignals, id);
      if (!signals.some(([, holds]) => holds)) count(tallies.gitSignals, "healthy");
    }

    const metadata = effectiveConfigFor(store, catalog, login, row).metadata;
    if (metadata.categoryId !== null) {
      count(tallies.categories, metadata.categoryId);
      count(tallies.metadataCoverage, "category");
    } else count(tallies.categories, "uncategorized");
    if (metadata.roleId !== null) {
      count(tallies.roles, metadata.roleId);
      count(tallies.metadataCoverage, "role");
    } else count(tallies.roles, "no-role");
    if (metadata.priority !== null) {
      count(tallies.priorities, String(metadata.priority));
      count(tallies.metadataCoverage, "priority");
    } else count(tallies.priorities, "none");
    if (metadata.pillarIds.length > 0) count(tallies.metadataCoverage, "pillars");
    for (const id of new Set(metadata.pillarIds)) count(tallies.pillars, id);
    for (const id of new Set(metadata.tagIds)) count(tallies.tags, id);
    if (metadata.notes.trim() !== "") count(tallies.metadataCoverage, "notes");
    if (metadata.resources.length > 0) {
      resourceProjects += 1;
      count(tallies.metadataCoverage, "resources");
    }
    resourceCount += metadata.resources.length;
    for (const resource of metadata.resources) {
      count(tallies.resourceKinds, resource.kind);
      const provider = resource.provider.trim();
      count(tallies.resourceProviders, provider === "" ? "unspecified" : provider);
      count(tallies.resourceEnvironments, resource.environment ?? "unspecified");
      count(tallies.resourceSources, String(resource["source"]));
    }
  }

  let recentActivity = 0;
  const firstSeen: string[] = [];
  for (const entry of catalog.activity) {
    count(tallies.activityActions, entry.action);
    if (!firstSeen.includes(entry.action)) firstSeen.push(entry.action);
    if (activityTimeMs(entry.timestamp) >= now - RECENT_ACTIVITY_MS) recentActivity += 1;
  }
  const activityLabels = new Map(
    firstSeen.map((action, index) => [action, def(action, activityLabel(action), CHART_PALETTE[index % CHART_PALETTE.length])]),
  );

  const countMarked = (ids: ReadonlySet<string>) => rows.filter((row) => ids.has(row.id)).length;
  return {
    totalProjects: rows.length,
    localProjects,
    githubProjects,
    matchedProjects,
    needsAttention,
    totalFootprintBytes,
    footprintIncomplete,
    stars,
    favorites: countMarked(favoriteIds),
    pinned: countMarked(pinnedIds),
    protectedProjects,
    recentActivity,
    resourceProjects,
    resourceCount,
    status: fixedSlices(tallies.status, STATUS_SLICES),
    visibility: fixedSlices(tallies.visibility, VISIBILITY_SLICES),
    matching: fixedSlices(tallies.matching, MATCHING_SLICES),
    gitSignals: fixedSlices(tallies.gitSignals, GIT_SIGNAL_SLICES),
    languages: topSlices(tallies.languages),
    workspaces: topSlices(tallies.workspaces),
    categories: topSlices(tallies.categories, 8, definitionLabels(store.categories, def("uncategorized", "Uncategorized", NEUTRAL_CHART_COLOR))),
    roles: topSlices(tallies.roles, 8, definitionLabels(store.roles, def("no-role", "No role", NEUTRAL_CHART_COLOR))),
    priorities: topSlices(tallies.priorities, 6, new Map(PRIORITY_SLICES.map((slice) => [slice.id, slice]))),
    pillars: topSlices(tallies.pillars, 8, definitionLabels(store.pillars)),
    tags: topSlices(tallies.tags, 8, definitionLabels(store.tags)),
    activityActions: topSlices(tallies.activityActions, 8, activityLabels),
    metadataCoverage: fixedSlices(tallies.metadataCoverage, COVERAGE_SLICES),
    resourceKinds: topSlices(tallies.resourceKinds, 12, new Map(RESOURCE_KIND_SLICES.map((slice) => [slice.id, slice]))),
    resourceProviders: topSlices(
      tallies.resourceProviders,
      10,
      new Map([["unspecified", def("unspecified", "Provider not specified", NEUTRAL_CHART_COLOR)]]),
    ),
    resourceEnvironments: fixedSlices(tallies.resourceEnvironments, ENVIRONMENT_SLICES),
    resourceSources: fixedSlices(tallies.resourceSources, SOURCE_SLICES),
    largestProjects: ranked(largest),
    mostStarred: ranked(starred),
    recentlyPushed: ranked(pushed),
  };
}
