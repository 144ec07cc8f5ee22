import { describe, expect, it } from "vitest";

import type { LocalProjectEntry, WorkspaceScanResult } from "../../../src/api/types";
import { compareByteOrder, matchProjects } from "../../../src/models/inventory";
import { byteOrderKey } from "../../../src/models/scanOrder";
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

// A seeded generator, so that a failing case fails again the same way.
function generator(seed: number) {
  let state = seed >>> 0;
  return {
    below: (limit: number) => {
      state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
      return Math.floor((state / 2 ** 32) * limit);
    },
    pick<T>(items: readonly T[]): T {
      return items[this.below(items.length)];
    },
  };
}

// Code points where the byte order of UTF-8 and the order of UTF-16 code units part, letters whose
// lower case is longer or depends on the letters around them, and lone surrogates, which the
// encoder writes as U+FFFD.
const UNUSUAL = [
  ..."\u00e9\u00c9\u00df\u1e9e\u0130\u03a3\u03c3\u4e00\ufb01\ue000\ufffd\u{1f600}\u{10000}",
  "\ud800",
  "\udc00",
];

describe("byteOrderKey orders texts as the bytes of their UTF-8 form", () => {
  it.each([
    ["\ufb01", "\u{1f600}", -1],
    ["\ue000", "\u{10000}", -1],
    ["\uffff", "\u{10000}", -1],
    ["\ud7ff", "\ue000", -1],
    ["\u{10000}", "\u{10ffff}", -1],
    ["\u{1f600}a", "\u{1f600}", 1],
    ["\ud800", "\ufffd", 0],
    ["a\udc00b", "a\ufffdb", 0],
    ["\ud800\ud800", "\ufffd\ufffd", 0],
    ["\ud800", "\uffff", -1],
    ["\ud800", "\u{10000}", -1],
    ["z", "\u00e9", -1],
    ["tool", "tool-main", -1],
  ])("%j against %j has the sign %d", (a, b, sign) => {
    const keys = [byteOrderKey(a), byteOrderKey(b)];
    expect(Math.sign(compareByteOrder(a, b))).toBe(sign);
    expect(keys[0] < keys[1] ? -1 : keys[0] > keys[1] ? 1 : 0).toBe(sign);
  });

  it("agrees with the encoded bytes on random texts", () => {
    const random = generator(7);
    const text = () => Array.from({ length: random.below(5) }, () => random.pick([...UNUSUAL, "a", "A", "-", "_"])).join("");
    for (let round = 0; round < 3000; round += 1) {
      const [a, b] = [text(), text()];
      const [left, right] = [byteOrderKey(a), byteOrderKey(b)];
      const label = `${JSON.stringify(a)} against ${JSON.stringify(b)}`;
      expect(left < right ? -1 : left > right ? 1 : 0, label).toBe(Math.sign(compareByteOrder(a, b)));
    }
  });
});

describe("a merge into a scan in the core's order places the changed folders as a full sort does", () => {
  const ROOTS = ["work", "play"];
  // What a full scan lists: by root (roots the scan no longer lists last), then the bytes of the
  // lower-cased name, then the name's own bytes.
  const fullySorted = (entries: readonly LocalProjectEntry[]) => {
    const root = (entry: LocalProjectEntry) => (ROOTS.includes(entry.rootId) ? ROOTS.indexOf(entry.rootId) : ROOTS.length);
    return [...entries].sort(
      (a, b) =>
        root(a) - root(b) ||
        compareByteOrder(a.folder.toLowerCase(), b.folder.toLowerCase()) ||
        compareByteOrder(a.folder, b.folder),
    );
  };
  const shown = (entries: readonly LocalProjectEntry[]) => entries.map((entry) => `${entry.rootId}/${entry.folder}`);
  const recase = (name: string, random: ReturnType<typeof generator>) =>
    [...name].map((letter) => (random.below(2) ? letter.toUpperCase() : letter.toLowerCase())).join("");

  type Change = "insert" | "remove" | "update" | "rename" | "recase";
  it.each([
    { name: "inserts", letters: ["a", "b", "-", "_", "1"], changes: ["insert"], roots: ROOTS },
    { name: "removals", letters: ["a", "b", "-", "_", "1"], changes: ["remove", "insert"], roots: ROOTS },
    { name: "renames keeping the directory", letters: ["a", "b", "c", ".", "2"], changes: ["rename", "update"], roots: ROOTS },
    { name: "names equal but for case", letters: ["a", "A", "b", "B"], changes: ["insert", "recase", "remove"], roots: ROOTS },
    { name: "names not in ASCII", letters: [...UNUSUAL, "a", "Z"], changes: ["insert", "remove", "rename", "recase"], roots: ROOTS },
    {
      name: "every change, with a root the scan no longer lists",
      letters: ["a", "A", "\u00e9", "\ue000", "\u{1f600}", "_"],
      changes: ["insert", "remove", "update", "rename", "recase"],
      roots: [...ROOTS, "gone"],
    },
    {
      name: "a first merge into a scan not yet in order",
      letters: ["a", "A", "\u00c9", "\ufb01", "\u{10000}", "-"],
      changes: ["insert", "remove", "rename", "recase"],
      roots: ROOTS,
      unordered: true,
    },
  ] as Array<{ name: string; letters: string[]; changes: Change[]; roots: string[]; unordered?: boolean }>)(
    "$name",
    ({ letters, changes, roots, unordered }) => {
      for (let seed = 1; seed <= 25; seed += 1) {
        const random = generator(seed);
        let identities = 0;
        const identity = () => (random.below(4) === 0 ? null : `dev-${(identities += 1)}`);
        const newName = (rootId: string, taken: readonly LocalProjectEntry[]) => {
          for (;;) {
            const name = Array.from({ length: 1 + random.below(4) }, () => random.pick(letters)).join("");
            if (!taken.some((entry) => entry.rootId === rootId && entry.folder === name)) return name;
          }
        };
        const entries: LocalProjectEntry[] = [];
        for (let count = 0; count < 40; count += 1) {
          const rootId = random.pick(roots);
          entries.push(local(newName(rootId, entries), { rootId, directoryIdentity: identity() }));
        }
        let scan: WorkspaceScanResult = { ...scanOf(unordered ? entries : fullySorted(entries)), roots: ROOTS.map((id) => ({ id, label: id, path: `/${id}` })) };

        for (let step = 0; step < 8; step += 1) {
          const upserts: LocalProjectEntry[] = [];
          const removed: Array<{ rootId: string; folder: string }> = [];
          const touched = new Set<LocalProjectEntry>();
          for (let count = 1 + random.below(4); count > 0; count -= 1) {
            const change = random.pick(changes);
            const taken = [...scan.entries, ...upserts];
            if (change === "insert") {
              const rootId = random.pick(roots);
              upserts.push(local(newName(rootId, taken), { rootId, directoryIdentity: identity() }));
              continue;
            }
            const old = random.pick(scan.entries);
            if (old === undefined || touched.has(old)) continue;
            touched.add(old);
            if (change === "remove") removed.push({ rootId: old.rootId, folder: old.folder });
            else if (change === "update") upserts.push({ ...old, sourceSizeBytes: old.sourceSizeBytes + 1 });
            else if (change === "rename" && old.directoryIdentity) upserts.push({ ...old, folder: newName(old.rootId, taken) });
            else if (change === "recase") {
              const directoryIdentity = random.below(2) ? old.directoryIdentity : null;
              upserts.push({ ...old, folder: recase(old.folder, random), directoryIdentity });
            }
          }
          const label = `seed ${seed}, merge ${step + 1}: ${JSON.stringify({ upserts: shown(upserts), removed })}`;
          const merged = mergeScanDelta(scan, { upserts, removed, catalogChanged: false });

          expect(shown(merged.entries), label).toEqual(shown(fullySorted(merged.entries)));
          for (const upsert of upserts) expect(merged.entries.filter((entry) => entry === upsert), label).toHaveLength(1);
          const named = (folder: { rootId: string; folder: string }) => (entry: LocalProjectEntry) =>
            entry.rootId === folder.rootId && entry.folder === folder.folder;
          for (const gone of removed.filter((folder) => !upserts.some(named(folder)))) {
            expect(merged.entries.some(named(gone)), label).toBe(false);
          }
          scan = merged;
        }
      }
    },
  );
});
