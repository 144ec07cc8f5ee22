import { describe, expect, it } from "vitest";
import type { RunRecord } from "../../../../src/models/runs";
import { filterRuns, formatDuration, progressView, statusForTab } from "../../../../src/views/runs/runsView";

function run(overrides: Partial<RunRecord>): RunRecord {
  return {
    id: "git-init:1",
    kind: "git-init",
    title: "Initialize Git repository",
    project: null,
    projectName: "notes",
    target: "notes",
    status: "failed",
    startedAt: 0,
    finishedAt: 1000,
    summary: "Initialized 0 projects; 1 failed",
    details: ["Work/notes: Permission denied"],
    progress: null,
    cancellable: false,
    retry: null,
    source: "session",
    ...overrides,
  };
}

describe("runs page derivations", () => {
  it.each([
    [0, "0s"],
    [59_999, "59s"],
    [65_000, "1m 5s"],
    [3_599_000, "59m 59s"],
    [3_720_000, "1h 2m"],
    [-5_000, "0s"],
  ])("shows %i ms as %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it("searches every field of a run, a collapsed detail line and the labels included", () => {
    const runs = [run({}), run({ id: "b", kind: "trash", title: "Move project to Trash", details: [], summary: "Moved", status: "succeeded" })];
    const all = { kind: "all", status: "all" } as const;
    expect(filterRuns(runs, { ...all, search: " permission " }).map((r) => r.id)).toEqual(["git-init:1"]);
    expect(filterRuns(runs, { ...all, search: "git initialization" }).map((r) => r.id)).toEqual(["git-init:1"]);
    expect(filterRuns(runs, { ...all, search: "SUCCEEDED" }).map((r) => r.id)).toEqual(["b"]);
    expect(filterRuns(runs, { search: "", kind: "trash", status: "all" }).map((r) => r.id)).toEqual(["b"]);
    expect(filterRuns(runs, { search: "", kind: "all", status: "failed" }).map((r) => r.id)).toEqual(["git-init:1"]);
  });

  it("resets a status the new tab does not offer", () => {
    expect(statusForTab("failed", "active")).toBe("all");
    expect(statusForTab("running", "active")).toBe("running");
    expect(statusForTab("all", "recent")).toBe("all");
  });

  it.each([
    [{ value: 3, total: 0, label: "Projects" }, "3 / 0", null],
    [{ value: 1, total: null, label: "Projects" }, null, null],
    [{ value: 1, total: 4, label: "Projects" }, "1 / 4", 25],
    [{ value: 9, total: 4, label: "Projects" }, "9 / 4", 100],
    [{ value: 1500, total: 2000, label: "Files" }, "1,500 / 2,000", 75],
  ])("progress %j", (progress, text, percent) => {
    expect(progressView(progress)).toEqual({ text, percent });
  });
});
