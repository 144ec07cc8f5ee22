import { describe, expect, it } from "vitest";

import type { LocalProjectEntry, WorkspaceScanResult } from "../../../src/api/types";
import { matchProjects } from "../../../src/models/inventory";
import { mergeScanDelta } from "../../../src/views/shell/scanMerge";
import { CORE_SCAN_ORDER, local, repo, scanOf } from "./fixtures";

function permutations<T>(items: readonly T[]): T[][] {
  if (items.length <= 1) return [[...items]];
  return items.flatMap((first, index) =>
    permutations([...items.slice(0, index), ...items.slice(index + 1)]).map((rest) => [first, ...rest]),
  );
}

// A file written into one folder: the delta answers that folder alone.
const touched = (scan: WorkspaceScanResult, folder: string) =>
  mergeScanDelta(scan, {
    upserts: [local(folder, { rootId: "work", remote: null })],
    removed: [],
    catalogChanged: false,
  });

describe("a scan merged from a delta lists its folders as the core's full scan does", () => {
  // Several starting orders: the core's own, reversed, and rotated.
  const starts = [CORE_SCAN_ORDER, [...CORE_SCAN_ORDER].reverse(), [...CORE_SCAN_ORDER.slice(5), ...CORE_SCAN_ORDER.slice(0, 5)]];
  it.each(CORE_SCAN_ORDER.map((folder) => [folder]))("after a change in %s", (folder) => {
    for (const start of starts) {
      const merged = touched(scanOf(start.map((name) => local(name))), folder);
      expect(merged.entries.map((entry) => entry.folder), `from ${JSON.stringify(start)}`).toEqual(CORE_SCAN_ORDER);
    }
  });

  it("keeps root order first, unlisted roots last", () => {
    const entries = [local("b", { rootId: "gone" }), local("tool_wip", { rootId: "play" }), local("tool-main", { rootId: "play" })];
    const merged = touched(scanOf(entries), "tool_old");
    expect(merged.entries.map((entry) => `${entry.rootId}/${entry.folder}`)).toEqual([
      "work/tool_old",
      "play/tool-main",
      "play/tool_wip",
      "gone/b",
    ]);
  });
});

describe("clones of one repository pair the same way on a fresh load and after a delta", () => {
  const clone = "https://github.com/octo/tool.git";
  // Each folder: root, name, whether it is a clone of octo/tool.
  it.each([
    ["clones named with - and _", [["work", "tool-main", true], ["work", "tool_wip", true]], "work/tool-main", "remote"],
    ["clones named with a digit and _", [["work", "tool2", true], ["work", "tool_old", true]], "work/tool2", "remote"],
    ["clones named with . and _", [["work", "tool.x", true], ["work", "tool_wip", true]], "work/tool.x", "remote"],
    [
      "all four clone names",
      [["work", "tool_wip", true], ["work", "tool_old", true], ["work", "tool2", true], ["work", "tool-main", true]],
      "work/tool-main",
      "remote",
    ],
    ["case sibling clones", [["work", "Tool", true], ["work", "TOOL", true]], "work/TOOL", "remote"],
    ["a clone spelled as the repository among others", [["work", "tool_wip", true], ["work", "tool", true], ["work", "tool-main", true]], "work/tool", "remote"],
    ["a case sibling clone among clones of other names", [["work", "tool_wip", true], ["work", "Tool", true], ["work", "tool-main", true]], "work/Tool", "remote"],
    ["clones in two roots", [["work", "tool_wip", true], ["play", "tool-main", true]], "play/tool-main", "remote"],
    ["case siblings by folder name", [["work", "Tool", false], ["work", "TOOL", false], ["work", "tool_wip", false]], "work/TOOL", "folder-name"],
  ] as Array<[string, Array<[string, string, boolean]>, string, string]>)("%s", (_name, folders, paired, provenance) => {
    const pairedFolder = (entries: LocalProjectEntry[]) => {
      const [row] = matchProjects(entries, [repo("tool")], "octo", true, null, []);
      expect(row.matchProvenance).toBe(provenance);
      return `${row.local?.rootId}/${row.local?.folder}`;
    };
    for (const order of permutations(folders)) {
      const entries = order.map(([rootId, folder, cloned]) => local(folder, { rootId, remote: cloned ? clone : null }));
      const label = `scan order ${JSON.stringify(order.map(([rootId, folder]) => `${rootId}/${folder}`))}`;
      expect(pairedFolder(entries), label).toBe(paired);
      expect(pairedFolder(touched(scanOf(entries), "unrelated").entries), `${label}, after a delta`).toBe(paired);
    }
  });
});
