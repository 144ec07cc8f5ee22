import { describe, expect, it } from "vitest";

import type { ProjectConfigGroup } from "../../../src/api/types";
import type { EffectiveProjectConfig } from "../../../src/models/effectiveConfig";
import {
  assessGroupSelection,
  buildGroupIndex,
  groupSearchText,
  humanizeName,
  isValidGroupId,
  layoutGroupedRows,
  suggestComponentLabel,
  validGroupLabel,
} from "../../../src/models/groups";
import { matchProjects, type ProjectRow } from "../../../src/models/inventory";
import { defaultProjectMetadata } from "../../../src/models/metadata";
import { compareRows, defaultSortDirection, type SortDirection, type SortKey } from "../../../src/models/sorting";
import { health, loadedConfig, local, repo } from "./fixtures";

const repoRows = (repos: ReturnType<typeof repo>[]) => matchProjects([], repos, "octo", true, null, []);

function sorted(rows: ProjectRow[], key: SortKey, direction?: SortDirection, pinned: string[] = [], favorites: string[] = [], labels = new Map<string, string>()) {
  return [...rows]
    .sort((a, b) => compareRows(a, b, key, new Set(favorites), new Set(pinned), direction, labels))
    .map((row) => row.name);
}

describe("compareRows", () => {
  const rows = repoRows([
    repo("b", { stargazerCount: 5, pushedAt: "2026-01-02T00:00:00Z", openIssuesCount: 3, diskUsage: 1 }),
    repo("a", { stargazerCount: 5, pushedAt: "2026-01-02T00:00:00Z", openIssuesCount: null, diskUsage: 3 }),
    repo("c", { stargazerCount: 1, pushedAt: "2026-03-01T00:00:00Z", openIssuesCount: 1, diskUsage: 2 }),
  ]);

  it.each([
    ["stars desc, ties by name ascending", "stars", "desc", [], ["a", "b", "c"]],
    ["stars asc", "stars", "asc", [], ["c", "a", "b"]],
    ["a pinned row first under stars desc", "stars", "desc", ["github:c"], ["c", "a", "b"]],
    ["a pinned row first under stars asc", "stars", "asc", ["github:b"], ["b", "c", "a"]],
    ["equal push times by name also under desc", "pushed", "desc", [], ["c", "a", "b"]],
    ["issues asc with the missing count last", "issues", "asc", [], ["c", "b", "a"]],
    ["issues desc with the missing count last", "issues", "desc", [], ["b", "c", "a"]],
    ["size desc", "size", "desc", [], ["a", "c", "b"]],
  ] as const)("orders %s", (_name, key, direction, pinned, expected) => {
    expect(sorted(rows, key, direction, [...pinned])).toEqual(expected);
  });

  it("orders by health score, discovery time and language, ties by name", () => {
    const locals = matchProjects(
      [
        local("b", { gitHealth: health({ dirty: true }), discoveredAt: 20, language: "Rust" }),
        local("a", { gitHealth: health({ dirty: true }), discoveredAt: 10, language: null }),
        local("c", { gitHealth: health(), discoveredAt: 30, language: "Go" }),
      ],
      [],
      "octo",
      true,
      null,
      [],
    );
    expect(sorted(locals, "health")).toEqual(["a", "b", "c"]);
    expect(sorted(locals, "health", "asc")).toEqual(["c", "a", "b"]);
    expect(sorted(locals, "added")).toEqual(["c", "b", "a"]);
    expect(sorted(locals, "language")).toEqual(["a", "c", "b"]);
  });

  it("ignores the direction for favourites and local projects", () => {
    const mixed = matchProjects([local("zeta")], [repo("a", { pushedAt: "2025" }), repo("b", { pushedAt: "2026" })], "octo", true, null, []);
    expect(sorted(mixed, "favorite", "asc", [], ["github:a"])).toEqual(["a", "b", "zeta"]);
    expect(sorted(mixed, "local", "asc")).toEqual(["zeta", "b", "a"]);
  });

  it("keeps rows without a category last in both directions", () => {
    const labels = new Map([
      ["github:a", "Games"],
      ["github:b", "Games"],
      ["github:c", "Apps"],
    ]);
    const four = repoRows([repo("d"), repo("b"), repo("a"), repo("c")]);
    expect(sorted(four, "category", "desc", [], [], labels)).toEqual(["a", "b", "c", "d"]);
    expect(sorted(four, "category", "asc", [], [], labels)).toEqual(["c", "a", "b", "d"]);
  });

  it("uses the repository's disk usage in bytes for a matched row, not the folder's size", () => {
    const matched = matchProjects([local("m", { sourceSizeBytes: 10_000_000 })], [repo("m", { diskUsage: 2 })], "octo", true, null, []);
    const localOnly = matchProjects([local("l", { sourceSizeBytes: 4096 })], [], "octo", true, null, []);
    expect(sorted([...matched, ...localOnly], "size", "desc")).toEqual(["l", "m"]);
  });

  it.each([
    ["name", "asc"],
    ["language", "asc"],
    ["category", "asc"],
    ["pushed", "desc"],
    ["health", "desc"],
  ] as const)("defaults %s to %s", (key, direction) => {
    expect(defaultSortDirection(key)).toBe(direction);
  });
});

const group = (role: "parent" | "component", overrides: Partial<ProjectConfigGroup> = {}): ProjectConfigGroup => ({
  id: "suite",
  label: "Suite",
  role,
  component: null,
  order: 0,
  ...overrides,
});

function grouped(folders: string[]) {
  return matchProjects(folders.map((folder) => local(folder)), [], "octo", true, null, []);
}

describe("group index and layout", () => {
  const rows = grouped(["app", "app-web", "app-cli", "other"]);
  const [app, web, cli, other] = rows;
  const declarations = new Map([
    [app.id, group("parent")],
    [web.id, group("component", { component: "Web", order: 2 })],
    [cli.id, group("component", { component: "CLI", order: 1 })],
  ]);
  const index = buildGroupIndex(rows, declarations);

  it("judges a valid group and orders its components", () => {
    expect(index.groupsById.get("suite")).toEqual({
      id: "suite",
      label: "Suite",
      status: "valid",
      parentId: app.id,
      parentIds: [app.id],
      componentIds: [cli.id, web.id],
      memberIds: [app.id, cli.id, web.id],
      labelMismatch: false,
    });
    expect(index.warningsByProjectId.size).toBe(0);
    expect(index.projectLabelsById.get(other.id)).toBe("other");
    expect(groupSearchText(index, cli.id)).toBe("suite suite component cli product component");
    expect(groupSearchText(index, other.id)).toBe("");
  });

  it("places a block at its best-sorted member, collapses it, and drops filtered components", () => {
    const layout = (order: ProjectRow[], collapsed: string[] = []) =>
      layoutGroupedRows(order, index, { grouped: true, collapsedGroupIds: collapsed }).map((line) => [line.project.name, line.depth]);
    expect(layout([other, web, app, cli])).toEqual([["other", 0], ["app", 0], ["app-cli", 1], ["app-web", 1]]);
    expect(layout([web, app, cli], ["suite"])).toEqual([["app", 0]]);
    expect(layout([cli, web])).toEqual([["app-cli", 0], ["app-web", 0]]);
    expect(layout([app])).toEqual([["app", 0]]);
    expect(layoutGroupedRows([web, app], index, { grouped: false, collapsedGroupIds: [] }).map((line) => line.depth)).toEqual([0, 0]);
  });

  it("warns every member of a group with two parents and differing labels", () => {
    const pair = grouped(["x", "y"]);
    const broken = buildGroupIndex(pair, new Map([
      [pair[0].id, group("parent", { label: "Suite" })],
      [pair[1].id, group("parent", { label: "Other" })],
    ]));
    expect(broken.groupsById.get("suite")?.status).toBe("multiple-parents");
    expect(broken.warningsByProjectId.get(pair[1].id)).toBe(
      'Product group "Suite" declares multiple parent projects. Product group "Suite" uses inconsistent labels across its members.',
    );
    expect(layoutGroupedRows(pair, broken, { grouped: true, collapsedGroupIds: [] })).toHaveLength(2);
    const orphan = buildGroupIndex(pair, new Map([[pair[0].id, group("component")]]));
    expect(orphan.warningsByProjectId.get(pair[0].id)).toBe('Product group "Suite" has no parent project in the current inventory.');
  });

  const configs = (selection: ProjectRow[], overrides: Partial<EffectiveProjectConfig> = {}) =>
    new Map(
      selection.map((row) => [
        row.id,
        {
          enabled: true,
          status: loadedConfig(),
          metadata: defaultProjectMetadata(),
          appliedFields: [],
          issues: [],
          group: declarations.get(row.id) ?? null,
          commands: [],
          iconDataUrl: null,
          iconSource: null,
          ...overrides,
        } as EffectiveProjectConfig,
      ]),
    );

  it.each([
    ["one row", [app], "Select at least two projects to create a project group"],
    ["two of three members", [app, web], 'Select every existing member of "Suite" before editing it: app-cli'],
  ])("refuses %s", (_name, selection, reason) => {
    expect(assessGroupSelection(selection, configs(selection), index).reason).toBe(reason);
  });

  it("expands a complete group with an ungrouped folder and edits an exact one", () => {
    expect(assessGroupSelection([app, web, cli, other], configs([app, web, cli, other]), index)).toEqual({
      allowed: true,
      reason: null,
      mode: "expand",
      existingGroupId: "suite",
    });
    expect(assessGroupSelection([cli, app, web], configs([app, web, cli]), index).mode).toBe("edit");
  });

  it.each([
    ["a GitHub-only row", (rows: ProjectRow[]) => [...rows, ...repoRows([repo("remote-only")])], {}, "remote-only is GitHub-only; every grouped project must be available locally"],
    ["a switched-off file", (rows: ProjectRow[]) => rows, { enabled: false }, "Enable .vantorel.yaml for x before grouping it"],
    ["an invalid file", (rows: ProjectRow[]) => rows, { status: { ...loadedConfig(), state: "invalid" as const, issues: [] } }, "Fix x/.vantorel.yaml before grouping it: the configuration is invalid or unsupported"],
    ["a file without fingerprint", (rows: ProjectRow[]) => rows, { status: loadedConfig({ fingerprint: null }) }, "Refresh x before grouping it"],
  ])("refuses a selection with %s", (_name, select, overrides, reason) => {
    const selection = select(grouped(["x", "y"]));
    expect(assessGroupSelection(selection, configs(selection, overrides), buildGroupIndex(selection, new Map())).reason).toBe(reason);
  });

  it("refuses more than 64 projects and a row without effective configuration", () => {
    const many = grouped(Array.from({ length: 65 }, (_, i) => `p${i}`));
    expect(assessGroupSelection(many, configs(many), buildGroupIndex(many, new Map())).reason).toBe("Project groups can contain at most 64 projects");
    const pair = grouped(["x", "y"]);
    expect(assessGroupSelection(pair, configs(pair.slice(0, 1)), buildGroupIndex(pair, new Map())).reason).toBe("Configuration status is unavailable for y");
  });

  it("refuses a selection over two groups and names a group the index cannot resolve", () => {
    const four = grouped(["a1", "a2", "b1", "b2"]);
    const twoGroups = new Map([
      [four[0].id, group("parent", { id: "alpha" })],
      [four[1].id, group("component", { id: "alpha" })],
      [four[2].id, group("parent", { id: "beta" })],
      [four[3].id, group("component", { id: "beta" })],
    ]);
    const both = buildGroupIndex(four, twoGroups);
    expect(assessGroupSelection(four, configs(four), both).reason).toBe("The selection spans multiple existing groups; edit one complete group at a time");
    both.groupsById.delete("alpha");
    expect(assessGroupSelection(four.slice(0, 2), configs(four.slice(0, 2)), both)).toEqual({
      allowed: false,
      reason: 'The existing group "alpha" could not be resolved',
      mode: "edit",
      existingGroupId: "alpha",
    });
  });

  it("groups case-only sibling folders as the two projects they are", () => {
    const twins = grouped(["App", "app"]);
    expect(twins.map((row) => row.id)).toEqual(["local:work:App", "local:work:app"]);
    expect(assessGroupSelection(twins, configs(twins), buildGroupIndex(twins, new Map()))).toMatchObject({ allowed: true, mode: "create" });
  });

  it("allows creating a group of folders without configuration files", () => {
    const pair = grouped(["x", "y"]);
    expect(assessGroupSelection(pair, configs(pair, { status: null }), buildGroupIndex(pair, new Map()))).toMatchObject({ allowed: true, mode: "create" });
  });
});

describe("group values and labels", () => {
  it.each([
    ["a", true],
    ["my-app.v2_x", true],
    ["a".repeat(80), true],
    ["a".repeat(81), false],
    ["-a", false],
    ["a-", false],
    ["App", false],
    ["", false],
  ])("checks the group id %s", (id, valid) => {
    expect(isValidGroupId(id)).toBe(valid);
  });

  it("checks labels by code points and control characters", () => {
    expect(validGroupLabel("  Suite  ")).toBe("Suite");
    expect(validGroupLabel("😀".repeat(80))).toBe("😀".repeat(80));
    expect(validGroupLabel("a".repeat(81))).toBeNull();
    expect(validGroupLabel("a\u0085b")).toBeNull();
    expect(validGroupLabel("   ")).toBeNull();
  });

  it.each([
    ["myapp-server", "myapp", "Server"],
    ["myapp_cli", "myapp", "Myapp Cli"],
    ["MyApp-web-ui", "myapp", "Web Ui"],
    ["x", "myapp", "X"],
  ])("proposes a component label for %s under %s", (componentFolder, parentFolder, label) => {
    const [component, parent] = grouped([componentFolder, parentFolder]);
    expect(suggestComponentLabel(component, parent)).toBe(label);
  });

  it("humanizes names", () => {
    expect(humanizeName("  my--app.v2_x y ")).toBe("My App V2 X Y");
  });
});
