import { describe, expect, it } from "vitest";

import type { ActivityEntry } from "../../../src/api/types";
import { emptyCatalog } from "../../../src/models/catalog";
import { effectiveConfigFor } from "../../../src/models/effectiveConfig";
import { matchProjects } from "../../../src/models/inventory";
import { sideStatistics, readChangeSnapshot } from "../../../src/models/gitChanges";
import {
  configStatusChip,
  issuePosition,
  projectEditorKey,
  projectPageKey,
  projectSubtitle,
  protectionReason,
  recentActivity,
} from "../../../src/models/projectPage";
import { loadedConfig, local, repo } from "./fixtures";

const entry = (id: string, timestamp: number, target: string, message = ""): ActivityEntry => ({
  id,
  action: "trash-local",
  target,
  message,
  outcome: "success",
  timestamp,
});

describe("recentActivity", () => {
  const [row] = matchProjects([local("Site-App", { remote: "https://github.com/octo/site.git" })], [repo("site")], "octo", true, "work", []);

  it("matches any needle in target or message ignoring case, newest first, seconds and milliseconds alike", () => {
    const entries = [
      entry("old", 1_700_000_000, "local:work/site-app"),
      entry("ms", 1_700_000_500_000, "other", "Moved SITE-APP to Trash"),
      entry("s", 1_700_000_600, "github:OCTO/SITE"),
      entry("none", 1_800_000_000, "github:octo/elsewhere", "nothing"),
    ];
    expect(recentActivity(entries, row, "octo").map((item) => item.id)).toEqual(["s", "ms", "old"]);
  });

  it("lists at most eight", () => {
    const entries = Array.from({ length: 12 }, (_, n) => entry(`e${n}`, 1_000 + n, "site"));
    expect(recentActivity(entries, row, "octo").map((item) => item.id)).toEqual(["e11", "e10", "e9", "e8", "e7", "e6", "e5", "e4"]);
  });
});

describe("the page's keys and texts", () => {
  const [localRow] = matchProjects([local("App")], [], "octo", true, "work", []);
  const [githubRow] = matchProjects([], [repo("Tool")], "Octo", true, "work", []);

  it("keys a local row by root and exact folder, a GitHub row by login and name", () => {
    expect(projectPageKey(localRow, "octo")).toBe("local:work:App");
    const [upper, lower] = matchProjects([local("App"), local("app")], [], "octo", true, null, []);
    expect(projectPageKey(upper, "octo")).not.toBe(projectPageKey(lower, "octo"));
    expect(projectEditorKey(upper)).not.toBe(projectEditorKey(lower));
    expect(projectPageKey(githubRow, "Octo")).toBe("github:octo/tool");
  });

  it("names how the row was matched, or why it was not", () => {
    const link = (repository: string | null) => ({ owner: "octo", local: { rootId: "work", folder: "App" }, repository, updatedAt: 1 });
    expect(projectSubtitle(localRow, null)).toBe("No local ↔ GitHub match");
    expect(projectSubtitle(localRow, link(null))).toBe("Automatic matching explicitly disabled");
    const [matched] = matchProjects([local("site", { remote: "git@github.com:octo/site.git" })], [repo("site")], "octo", true, "work", []);
    expect(projectSubtitle(matched, null)).toBe("Matched from Git remote");
  });

  it("sends a blank protection reason as null and trims the rest", () => {
    expect(protectionReason(true, "   ")).toBeNull();
    expect(protectionReason(true, "  prod ")).toBe("prod");
    expect(protectionReason(false, "prod")).toBeNull();
  });

  it("gives the configuration chip by switch, presence and state", () => {
    const chip = (projectConfig: ReturnType<typeof loadedConfig> | null, enabled = true) => {
      const [row] = matchProjects([local("x", { projectConfig })], [], "octo", true, "work", []);
      const catalog = enabled ? emptyCatalog() : { ...emptyCatalog(), projectConfigOverrides: [{ local: { rootId: "work", folder: "x" }, enabled: false, updatedAt: 1 }] };
      return configStatusChip(effectiveConfigFor(null, catalog, "octo", row));
    };
    expect(chip(loadedConfig(), false)).toEqual({ label: "Disabled", color: "default" });
    expect(chip(null)).toEqual({ label: "Not found", color: "default" });
    expect(chip(loadedConfig())).toEqual({ label: "Loaded", color: "success" });
    expect(chip(loadedConfig({ state: "unsupported" }))).toEqual({ label: "Unsupported", color: "warning" });
    expect(chip(loadedConfig({ state: "invalid" }))).toEqual({ label: "Invalid", color: "error" });
  });

  it.each([
    ["no line", { message: "Bad value", line: null, column: 3 }, ""],
    ["a line only", { message: "Bad value", line: 4, column: null }, " (line 4)"],
    ["a line and a column", { message: "Bad value", line: 4, column: 7 }, " (line 4, column 7)"],
    ["a message that ends with the same place", { message: "Could not parse .vantorel.yaml: did not find expected key at line 3 column 1", line: 3, column: 1 }, ""],
    ["a message that ends with the same line", { message: "Bad value at line 4", line: 4, column: null }, ""],
    ["a message that ends with another place", { message: "Bad value at line 3 column 1", line: 4, column: 2 }, " (line 4, column 2)"],
    ["a message that names the place before its end", { message: "at line 4 column 7 a bad value", line: 4, column: 7 }, " (line 4, column 7)"],
    ["a message ending with a longer line number", { message: "Bad value at line 14 column 7", line: 4, column: 7 }, " (line 4, column 7)"],
  ])("places an issue by line and column: %s", (_, issue, expected) => {
    expect(issuePosition(issue)).toBe(expected);
  });
});

describe("the change snapshot", () => {
  it.each([
    [true, 3, 1, "binary"],
    [false, 3, 1, "+3 -1"],
    [false, null, 1, null],
    [false, 0, 0, "+0 -0"],
  ])("binary %s, +%s -%s reads %j", (binary, additions, deletions, text) => {
    expect(sideStatistics(binary, additions, deletions)).toBe(text);
  });

  it("reads what the core sent field by field", () => {
    const snapshot = readChangeSnapshot({ snapshotId: "abc", totalChanges: 2, changes: [{ id: "1", path: "a", stagedAdditions: "3" }, "junk"], truncated: true });
    expect(snapshot).toMatchObject({ snapshotId: "abc", totalChanges: 2, stagedCount: 0, truncated: true });
    expect(snapshot.changes).toHaveLength(1);
    expect(snapshot.changes[0]).toMatchObject({ id: "1", path: "a", stagedAdditions: null, conflict: false, originalPath: null });
  });
});
