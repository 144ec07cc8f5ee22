import { describe, expect, it } from "vitest";

import { emptyCatalog } from "../../../../src/models/catalog";
import { matchProjects } from "../../../../src/models/inventory";
import { emptyMetadataStore } from "../../../../src/models/metadata";
import { defaultTableViewState } from "../../../../src/models/tablePreferences";
import {
  carrySelection,
  countText,
  deriveRows,
  headerCheckState,
  runPipeline,
  selectedRepositoryNames,
  toggleDisplayed,
} from "../../../../src/views/table/rows";
import { local, repo } from "../../models/fixtures";

const LOGIN = "octo";
const rowsOf = (locals: ReturnType<typeof local>[], repos: ReturnType<typeof repo>[]) =>
  matchProjects(locals, repos, LOGIN, true, null, []);

describe("selection carried over a change of the project list", () => {
  it("keeps a local folder that became matched under its new id, keeps surviving ids, drops vanished ones", () => {
    const before = rowsOf([local("site"), local("gone")], [repo("lib")]);
    const after = rowsOf([local("site", { remote: "https://github.com/octo/site" })], [repo("lib"), repo("site")]);
    const selected = new Set(["local:work:site", "local:work:gone", "github:lib"]);
    expect([...carrySelection(before, after, selected)].sort()).toEqual(["github:lib", "github:site"]);
  });

  it("keeps a repository row that gained its folder", () => {
    const before = rowsOf([], [repo("app")]);
    const after = rowsOf([local("app")], [repo("app")]);
    expect([...carrySelection(before, after, new Set(["github:app"]))]).toEqual(["github:app"]);
  });
});

describe("the header checkbox over the displayed rows", () => {
  it.each([
    [[], [], "disabled"],
    [["a", "b"], [], "none"],
    [["a", "b"], ["a"], "some"],
    [["a", "b"], ["a", "b", "hidden"], "all"],
  ])("displayed %j, selected %j: %s", (displayed, selected, expected) => {
    expect(headerCheckState(displayed, new Set(selected))).toBe(expected);
  });

  it("clears only the displayed rows when all were selected, else adds them; hidden ones stay", () => {
    expect([...toggleDisplayed(["a", "b"], new Set(["a", "b", "hidden"]))]).toEqual(["hidden"]);
    expect([...toggleDisplayed(["a", "b"], new Set(["hidden", "a"]))].sort()).toEqual(["a", "b", "hidden"]);
  });
});

describe("counts and the bulk bar's names", () => {
  it.each([
    [3, 3, 10, "3 of 10"],
    [4, 3, 10, "4 rows · 3 projects"],
    [1, 2, 10, "1 row · 2 projects"],
  ])("%i shown, %i passing of %i: %s", (displayed, passingCount, total, expected) => {
    expect(countText(displayed, passingCount, total)).toBe(expected);
  });

  it("names each selected repository once, also when filtered away", () => {
    const rows = rowsOf([local("app"), local("App"), local("loose")], [repo("app"), repo("lib")]);
    expect(selectedRepositoryNames(rows, new Set(["github:app", "github:lib", "local:work:loose"]))).toEqual(["app", "lib"]);
  });

  it("lays out a valid group's parent with its components, and counts rows apart when collapsed", () => {
    const group = (role: "parent" | "component") => ({
      state: "loaded" as const,
      source: ".vantorel.yaml",
      schemaVersion: 3,
      defaults: null,
      group: { id: "suite", label: "Suite", role, component: role === "component" ? "Web" : null, order: 1 },
      commands: [],
      iconDataUrl: null,
      fingerprint: "f",
      issues: [],
    });
    const rows = rowsOf([local("core", { projectConfig: group("parent") }), local("web", { projectConfig: group("component") })], []);
    const derived = deriveRows(rows, emptyMetadataStore(), emptyCatalog(), LOGIN);
    const state = defaultTableViewState();
    const open = runPipeline(rows, derived, state, new Set(), new Set());
    expect(open.laidOut.map((placement) => [placement.project.name, placement.depth])).toEqual([
      ["core", 0],
      ["web", 1],
    ]);
    expect(countText(open.laidOut.length, open.passing.length, rows.length)).toBe("2 of 2");
    state.layout.collapsedGroupIds = ["suite"];
    const collapsed = runPipeline(rows, derived, state, new Set(), new Set());
    expect(countText(collapsed.laidOut.length, collapsed.passing.length, rows.length)).toBe("1 row · 2 projects");
  });
});
