import { describe, expect, it } from "vitest";
import type { LocalProjectEntry, WorkspaceScanResult } from "../../../../src/api/types";
import { mergeScanDelta } from "../../../../src/views/shell/scanMerge";
import { local, scanOf } from "../../models/fixtures";

const entry = (rootId: string, folder: string, identity: string | null = null): LocalProjectEntry =>
  local(folder, { rootId, directoryIdentity: identity });

const shown = (scan: WorkspaceScanResult) => scan.entries.map((e) => `${e.rootId}/${e.folder}${e.directoryIdentity ? `#${e.directoryIdentity}` : ""}`);

describe("merging an incremental scan", () => {
  it.each([
    {
      name: "a folder renamed only in letter case, neither with an identity, leaves the upsert",
      old: [entry("work", "App")],
      upserts: [entry("work", "app")],
      expected: ["work/app"],
    },
    {
      name: "one side without an identity still counts as the same folder",
      old: [entry("work", "App", "A")],
      upserts: [entry("work", "app")],
      expected: ["work/app"],
    },
    {
      name: "two different identities under case-distinct names are two folders",
      old: [entry("work", "App", "A")],
      upserts: [entry("work", "app", "B")],
      // As the core orders them: names equal but for case by their own bytes.
      expected: ["work/App#A", "work/app#B"],
    },
    {
      name: "an upsert with an old entry's identity under another name replaces it",
      old: [entry("work", "before", "A"), entry("work", "other", "C")],
      upserts: [entry("work", "after", "A")],
      expected: ["work/after#A", "work/other#C"],
    },
    {
      name: "the same identity in another root is another folder",
      old: [entry("play", "before", "A")],
      upserts: [entry("work", "after", "A")],
      expected: ["work/after#A", "play/before#A"],
    },
    {
      name: "two old case-distinct folders are not guessed at",
      old: [entry("work", "App"), entry("work", "APP")],
      upserts: [entry("work", "app")],
      expected: ["work/APP", "work/App", "work/app"],
    },
    {
      name: "an upsert of the same folder replaces it in place",
      old: [entry("work", "one", "A"), entry("work", "two", "B")],
      upserts: [entry("work", "one", "A2")],
      expected: ["work/one#A2", "work/two#B"],
    },
  ])("$name", ({ old, upserts, expected }) => {
    const merged = mergeScanDelta(scanOf(old), { upserts, removed: [], catalogChanged: false });
    expect(shown(merged)).toEqual(expected);
  });

  it("drops removed folders by exact name and sorts by root order, then folder, unlisted roots last", () => {
    const old = [entry("gone", "z"), entry("play", "b"), entry("work", "keep"), entry("work", "Drop")];
    const merged = mergeScanDelta(scanOf(old), {
      upserts: [entry("play", "a"), entry("work", "Another")],
      removed: [
        { rootId: "work", folder: "Drop" },
        { rootId: "work", folder: "KEEP" },
      ],
      catalogChanged: true,
    });
    expect(shown(merged)).toEqual(["work/Another", "work/keep", "play/a", "play/b", "gone/z"]);
    expect(merged.catalogChanged).toBe(true);
    expect(merged.revision).toBe("r1");
  });
});
