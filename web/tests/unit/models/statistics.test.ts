import { describe, expect, it } from "vitest";

import type { ActivityEntry, MetadataDefinition, MetadataStore, ProjectMetadata } from "../../../src/api/types";
import { emptyCatalog } from "../../../src/models/catalog";
import { matchProjects, type ProjectRow } from "../../../src/models/inventory";
import { defaultProjectMetadata, emptyMetadataStore, primaryMetadataKey } from "../../../src/models/metadata";
import {
  CHART_PALETTE,
  computePortfolioStatistics,
  fixedSlices,
  footprintOf,
  NEUTRAL_CHART_COLOR,
  percentOf,
  topSlices,
} from "../../../src/models/statistics";
import { health, local, repo, resource } from "./fixtures";

const NOW = Date.parse("2026-06-01T12:00:00Z");
const DAY_MS = 86_400_000;
const none = new Set<string>();

const rowsOf = (...args: Parameters<typeof matchProjects>) => matchProjects(...args);

function stats(rows: readonly ProjectRow[], options: { store?: MetadataStore; activity?: ActivityEntry[]; login?: string } = {}) {
  const catalog = { ...emptyCatalog(), activity: options.activity ?? [] };
  return computePortfolioStatistics(rows, options.store ?? emptyMetadataStore(), catalog, options.login ?? "octo", none, none, NOW);
}

function definition(id: string, label: string, color = "#123456"): MetadataDefinition {
  return { id, label, color, description: "", order: 0 };
}

function storeWith(rows: readonly ProjectRow[], records: Partial<ProjectMetadata>[], base: Partial<MetadataStore> = {}): MetadataStore {
  const store = { ...emptyMetadataStore(), ...base };
  rows.forEach((row, index) => {
    store.projects[primaryMetadataKey("octo", row)] = { ...defaultProjectMetadata(), ...records[index] };
  });
  return store;
}

const activity = (action: string, timestamp: number): ActivityEntry => ({
  id: `${timestamp}-${action}`,
  action,
  target: "work:app",
  message: "",
  outcome: "success",
  timestamp,
});

describe("footprint", () => {
  const [repoOnly] = rowsOf([], [repo("remote-only", { diskUsage: 2 })], "octo", true, null, []);
  const [localOnly] = rowsOf([local("plain", { sourceSizeBytes: 5000, sizeIncomplete: true })], [], "octo", true, null, []);
  const [matched] = rowsOf(
    [local("both", { remote: "https://github.com/octo/both", sourceSizeBytes: 999_999, sizeIncomplete: true })],
    [repo("both", { diskUsage: 1 })],
    "octo",
    true,
    null,
    [],
  );

  it.each([
    ["a repository-only row counts its KiB", repoOnly, 2048],
    ["a local-only row counts its scan", localOnly, 5000],
    ["a matched row counts only the repository", matched, 1024],
  ])("%s", (_, row, bytes) => {
    expect(footprintOf(row)).toBe(bytes);
  });

  it("sums 2048 + 5000 + 1024 bytes and marks it incomplete only from the local-only row", () => {
    const all = stats([repoOnly, localOnly, matched]);
    expect(all.totalFootprintBytes).toBe(8072);
    expect(all.footprintIncomplete).toBe(true);
    expect(stats([repoOnly, matched]).footprintIncomplete).toBe(false);
    expect(all.largestProjects).toEqual([
      { name: "plain", value: 5000, detail: "Work" },
      { name: "remote-only", value: 2048, detail: "GitHub" },
      { name: "both", value: 1024, detail: "Work" },
    ]);
  });
});

describe("slice builders", () => {
  const counts = (entries: [string, number][]) => new Map(entries);

  it("fixed slices keep the definitions' order and drop zero counts", () => {
    const definitions = [
      { id: "private", label: "Private", color: "#9085e9" },
      { id: "public", label: "Public", color: "#3987e5" },
    ];
    expect(fixedSlices(counts([["public", 0], ["private", 3]]), definitions)).toEqual([
      { id: "private", label: "Private", value: 3, color: "#9085e9" },
    ]);
  });

  it("nine tied languages: the eight smallest ids in locale order, the ninth folded into Other", () => {
    const names = ["Zig", "Go", "C", "Rust", "Python", "Elm", "Java", "Ada", "Kotlin"];
    const slices = topSlices(counts(names.map((name) => [name, 1])));
    expect(slices.map((slice) => slice.label)).toEqual(["Ada", "C", "Elm", "Go", "Java", "Kotlin", "Python", "Rust", "Other"]);
    expect(slices.slice(0, 8).map((slice) => slice.color)).toEqual(CHART_PALETTE);
    expect(slices[8]).toEqual({ id: "other", label: "Other", value: 1, color: NEUTRAL_CHART_COLOR });
  });

  it("orders by count before id, leaves out zero counts and adds no Other when nothing is left", () => {
    const slices = topSlices(counts([["b", 1], ["a", 1], ["c", 5], ["d", 0]]), 8);
    expect(slices.map((slice) => [slice.id, slice.value])).toEqual([["c", 5], ["a", 1], ["b", 1]]);
  });

  it.each([
    [3, 4, 75],
    [1, 3, 33],
    [2, 3, 67],
    [5, 0, 0],
    [0, 0, 0],
  ])("%d of %d is %d %%", (value, denominator, percent) => {
    expect(percentOf(value, denominator)).toBe(percent);
  });
});

describe("portfolio counts", () => {
  const rows = rowsOf(
    [
      local("clean", { remote: "https://github.com/octo/clean", language: "Go" }),
      local("dirty", { remote: "https://github.com/other/dirty", gitHealth: health({ dirty: true, ahead: 2, upstream: null }) }),
      local("bare", { isGit: false, gitHealth: null, language: "Rust" }),
      local("detached", { remote: "https://github.com/other/detached", gitHealth: health({ detached: true, behind: 1 }) }),
    ],
    [repo("clean", { isPrivate: true, stargazerCount: 3, language: "TypeScript" }), repo("star", { stargazerCount: 10, pushedAt: "2026-05-30T00:00:00Z" })],
    "octo",
    true,
    null,
    [],
  );

  it("counts availability, visibility, matching and languages", () => {
    const result = stats(rows);
    expect(result.totalProjects).toBe(5);
    expect([result.localProjects, result.githubProjects, result.matchedProjects]).toEqual([4, 2, 1]);
    expect(result.stars).toBe(13);
    expect(result.needsAttention).toBe(1);
    expect(result.visibility.map((slice) => [slice.label, slice.value])).toEqual([["Private", 1], ["Public", 1]]);
    expect(result.matching.map((slice) => [slice.id, slice.value])).toEqual([["remote", 1], ["not-matched", 4]]);
    expect(result.status.map((slice) => [slice.label, slice.value])).toEqual([
      ["Local + GitHub", 1],
      ["GitHub only", 1],
      ["Local · no Git", 1],
      ["Local · other remote", 2],
    ]);
    // The repository's language wins over the folder's.
    expect(result.languages.map((slice) => slice.label).sort()).toEqual(["No language", "Rust", "TypeScript"]);
    expect(result.languages.find((slice) => slice.id === "No language")?.value).toBe(3);
    expect(result.mostStarred.map((entry) => [entry.name, entry.value])).toEqual([["star", 10], ["clean", 3]]);
    expect(result.recentlyPushed).toEqual([{ name: "star", value: Date.parse("2026-05-30T00:00:00Z"), detail: null }]);
  });

  it("counts Git signals, overlapping, and healthy only when none holds", () => {
    const signals = Object.fromEntries(stats(rows).gitSignals.map((slice) => [slice.id, slice.value]));
    expect(signals).toEqual({ healthy: 1, dirty: 1, ahead: 1, behind: 1, "no-upstream": 1, problem: 1 });
  });

  it("with no public repository the visibility ring has only Private", () => {
    const result = stats(rowsOf([], [repo("a", { isPrivate: true })], "octo", true, null, []));
    expect(result.visibility.map((slice) => slice.id)).toEqual(["private"]);
  });

  it("counts favourite, pinned and protected rows", () => {
    const catalog = {
      ...emptyCatalog(),
      protections: [{ local: { rootId: "work", folder: "bare" }, github: null, reason: "", updatedAt: 0 }],
    };
    const result = computePortfolioStatistics(rows, emptyMetadataStore(), catalog, "octo", new Set([rows[0].id, "gone"]), new Set(), NOW);
    expect([result.favorites, result.pinned, result.protectedProjects]).toEqual([1, 0, 1]);
  });
});

describe("organization and resources", () => {
  const rows = rowsOf([local("a"), local("b"), local("c")], [], "octo", true, null, []);
  const base = {
    categories: [definition("category-web", "Web", "#00ff00"), definition("category-bad", "Bad", "red; background: url(x)")],
    tags: [definition("tag-x", "X")],
  };
  const store = storeWith(
    rows,
    [
      {
        categoryId: "category-web",
        priority: 2,
        tagIds: ["tag-x"],
        pillarIds: ["pillar-gone"],
        notes: "  ",
        resources: [
          resource({ kind: "hosting", provider: " Vercel ", environment: "production", source: "detected" }),
          resource({ kind: "website", provider: "", environment: null }),
        ],
      },
      { categoryId: "category-removed", notes: "kept", tagIds: ["tag-x"] },
      { categoryId: "category-bad" },
    ],
    base,
  );
  const result = stats(rows, { store });

  it("labels categories from the store, a removed one by its id, an unreadable colour grey", () => {
    expect(result.categories.map((slice) => [slice.id, slice.label, slice.color])).toEqual([
      ["category-bad", "Bad", "#9e9e9e"],
      ["category-removed", "category-removed", CHART_PALETTE[1]],
      ["category-web", "Web", "#00ff00"],
    ]);
    expect(result.roles).toEqual([{ id: "no-role", label: "No role", value: 3, color: NEUTRAL_CHART_COLOR }]);
    expect(result.priorities.map((slice) => [slice.label, slice.value])).toEqual([["No priority", 2], ["Priority 2", 1]]);
    expect(result.tags).toEqual([{ id: "tag-x", label: "X", value: 2, color: "#123456" }]);
    expect(result.pillars.map((slice) => slice.label)).toEqual(["pillar-gone"]);
  });

  it("counts coverage and resources by kind, trimmed provider, environment and source", () => {
    expect(result.metadataCoverage.map((slice) => [slice.id, slice.value])).toEqual([
      ["category", 3],
      ["priority", 1],
      ["pillars", 1],
      ["notes", 1],
      ["resources", 1],
    ]);
    expect([result.resourceProjects, result.resourceCount]).toEqual([1, 2]);
    expect(result.resourceKinds.map((slice) => [slice.label, slice.color])).toEqual([
      ["Hosting", CHART_PALETTE[1]],
      ["Website", CHART_PALETTE[0]],
    ]);
    expect(result.resourceProviders.map((slice) => slice.label)).toEqual(["Provider not specified", "Vercel"]);
    expect(result.resourceEnvironments.map((slice) => slice.label)).toEqual(["Production", "Environment not specified"]);
    expect(result.resourceSources.map((slice) => slice.label)).toEqual(["Manual", "Detected"]);
  });
});

describe("activity", () => {
  const rows = rowsOf([local("app")], [], "octo", true, null, []);

  it.each([
    ["29 days ago in seconds", Math.floor((NOW - 29 * DAY_MS) / 1000), 1],
    ["31 days ago in seconds", Math.floor((NOW - 31 * DAY_MS) / 1000), 0],
    ["29 days ago in milliseconds", NOW - 29 * DAY_MS, 1],
    ["exactly 720 hours ago", NOW - 720 * 3_600_000, 1],
    ["31 days ago in milliseconds", NOW - 31 * DAY_MS, 0],
  ])("an entry stamped %s counts %d as recent", (_, timestamp, recent) => {
    expect(stats(rows, { activity: [activity("checkout", timestamp)] }).recentActivity).toBe(recent);
  });

  it("labels actions by their activity title, else with blanks, coloured by first occurrence", () => {
    const result = stats(rows, {
      activity: [activity("open-todo", NOW), activity("future-thing", NOW), activity("checkout", NOW), activity("future-thing", NOW)],
    });
    expect(result.activityActions.map((slice) => [slice.label, slice.value, slice.color])).toEqual([
      ["future thing", 2, CHART_PALETTE[1]],
      ["Check out repository", 1, CHART_PALETTE[2]],
      ["Open project TODO.md", 1, CHART_PALETTE[0]],
    ]);
  });

  it("without activity the list is empty and nothing is recent", () => {
    const result = stats(rows);
    expect([result.activityActions, result.recentActivity]).toEqual([[], 0]);
  });
});
