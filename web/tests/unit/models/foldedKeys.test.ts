import { describe, expect, it } from "vitest";

import type { LocalProjectEntry, MetadataStore, ProjectMetadata, WorkspaceScanResult } from "../../../src/api/types";
import { markedRowIds, readRowPreferences, ROW_PREFERENCES_KEY, togglePreference, type RowPreferences } from "../../../src/models/catalog";
import {
  isMoved,
  moveFoldedMetadataKeys,
  moveFoldedPreferenceKeys,
  movedMarkKey,
  replayKeyMoves,
  wholeScannedRoots,
  withMovedMarks,
} from "../../../src/models/foldedKeys";
import { matchProjects, type ProjectRow } from "../../../src/models/inventory";
import { defaultProjectMetadata, emptyMetadataStore, metadataFor, withProjectMetadata } from "../../../src/models/metadata";
import { local, MemoryStorage } from "./fixtures";

const record = (notes: string): ProjectMetadata => ({ ...defaultProjectMetadata(), notes });
const storeOf = (notes: Record<string, string>): MetadataStore => ({
  ...emptyMetadataStore(),
  projects: Object.fromEntries(Object.entries(notes).map(([key, text]) => [key, record(text)])),
});
const notesOf = (store: MetadataStore) => Object.fromEntries(Object.entries(store.projects).map(([key, value]) => [key, value.notes]));
const rowsOf = (entries: LocalProjectEntry[]) => matchProjects(entries, [], "Octo", true, null, []);
const rowOf = (rows: ProjectRow[], folder: string) => rows.find((row) => row.local?.folder === folder) as ProjectRow;

// The folders of root "work" at the first load of this page; "else" is a root whose scan failed.
const FOLDERS = ["Sib", "sib", "Solo", "APP", "App", "lib", "Gone", "Owned", "Rootless"];
const ENTRIES = [...FOLDERS.map((folder) => local(folder)), local("Later", { rootId: "else" })];

describe("moving the lower-case metadata keys of older pages", () => {
  // What the previous pages left: exact keys and keys with the folder in lower case, with no mark.
  const stored = storeOf({
    "local:work:sib": "sib's",
    "local:work:solo": "folded solo",
    "local:work:app": "folded app",
    "local:lib": "rootless lib",
    "local:work:gone": "folded gone",
    "local:work:Owned": "Owned's own",
    "local:work:owned": "folded owned",
    "local:rootless": "rootless Rootless",
    "local:else:later": "folded later",
    "github:octo/site": "a repository's",
  });

  it("moves each key to the folder that owned it by the scan of that load, once, and keeps every other record", () => {
    const { store, moves } = moveFoldedMetadataKeys(stored, ENTRIES, ["work"]);
    expect(notesOf(store)).toEqual({
      // sib's key is its own; Sib never read it.
      "local:work:sib": "sib's",
      // A lone folder's key moves, so a sibling made later never inherits it.
      "local:work:Solo": "folded solo",
      "local:work:Gone": "folded gone",
      // Neither APP nor App could tell it was theirs.
      "local:work:app": "folded app",
      // A key without root goes to its owner, whatever its case, and no folder made later reads it.
      "local:work:lib": "rootless lib",
      // A folder with a record of its own leaves the lower-case key: it may be the lower-case folder's.
      "local:work:Owned": "Owned's own",
      "local:work:owned": "folded owned",
      "local:work:Rootless": "rootless Rootless",
      // A root that was not scanned whole keeps its keys until it is.
      "local:else:later": "folded later",
      "github:octo/site": "a repository's",
    });
    expect(moves).toEqual([
      { from: "local:work:solo", to: "local:work:Solo", keepFrom: false },
      { from: "local:work:gone", to: "local:work:Gone", keepFrom: false },
      { from: "local:lib", to: "local:work:lib", keepFrom: false },
      { from: "local:rootless", to: "local:work:Rootless", keepFrom: false },
    ]);
  });

  it.each([
    ["Sib", ""],
    ["sib", "sib's"],
    ["Solo", "folded solo"],
    ["APP", ""],
    ["App", ""],
    ["lib", "rootless lib"],
    ["Gone", "folded gone"],
    ["Owned", "Owned's own"],
    ["Rootless", "rootless Rootless"],
  ])("%s reads after the move what it read before it: %j", (folder, notes) => {
    const { store } = moveFoldedMetadataKeys(stored, ENTRIES, ["work"]);
    expect(metadataFor(store, "Octo", rowOf(rowsOf(ENTRIES), folder)).notes).toBe(notes);
  });

  it.each([
    ["a store without lower-case keys of others", storeOf({ "local:work:sib": "sib's", "local:work:Sib": "Sib's" }), ENTRIES],
    ["a lower-case folder's key while its case sibling is away", storeOf({ "local:work:gone": "gone's" }), [local("gone")]],
    ["an empty store", emptyMetadataStore(), ENTRIES],
  ])("leaves %s as it is", (_name, store, entries) => {
    expect(moveFoldedMetadataKeys(store, entries, ["work"])).toEqual({ store, moves: [] });
  });

  it("replays the moves on a copy taken before them, and leaves a store that has them", () => {
    const { store, moves } = moveFoldedMetadataKeys(stored, ENTRIES, ["work"]);
    expect(replayKeyMoves(stored, moves)).toEqual(store);
    expect(replayKeyMoves(store, moves)).toBe(store);
    // An editor that saved Solo meanwhile keeps its record; the lower-case key is left, as the move leaves it.
    const edited = withProjectMetadata(stored, "Octo", rowOf(rowsOf(ENTRIES), "Solo"), record("edited"));
    expect(notesOf(replayKeyMoves(edited, moves))).toMatchObject({ "local:work:Solo": "edited", "local:work:solo": "folded solo" });
  });
});

describe("case siblings after the move, present or away", () => {
  // Each of Gone, gone, Two and two saved notes of its own.
  const all = ["Gone", "gone", "Two", "two"].map((folder) => local(folder));
  const saved = rowsOf(all).reduce(
    (store, row) => withProjectMetadata(store, "Octo", row, record(`${row.local?.folder} notes`)),
    emptyMetadataStore(),
  );

  it.each([
    ["all present", ["Gone", "gone", "Two", "two"]],
    ["the lower-case ones away", ["Gone", "Two"]],
    ["the others away", ["gone", "two"]],
  ])("with %s each folder reads and writes only its own record", (_name, present) => {
    const rows = rowsOf(present.map((folder) => local(folder)));
    for (const folder of present) expect(metadataFor(saved, "Octo", rowOf(rows, folder)).notes).toBe(`${folder} notes`);
    const written = rows.reduce((store, row) => withProjectMetadata(store, "Octo", row, record(`${row.local?.folder} again`)), saved);
    const expected = Object.fromEntries(
      ["Gone", "gone", "Two", "two"].map((folder) => [`local:work:${folder}`, present.includes(folder) ? `${folder} again` : `${folder} notes`]),
    );
    expect(notesOf(written)).toEqual(expected);
    // A load of this store finds nothing to move, whichever folders are there.
    expect(moveFoldedMetadataKeys(written, present.map((folder) => local(folder)), ["work"]).moves).toEqual([]);
  });
});

describe("moving the lower-case favourite and pinned marks of older pages", () => {
  const marks = (favorite: boolean, pinned: boolean) => ({ favorite, pinned });
  const stored: RowPreferences = {
    "octo/local:work:sib": marks(true, false),
    "octo/local:work:solo": marks(false, true),
    "octo/local:work:app": marks(true, true),
    "octo/local:work:gone": marks(true, true),
    "someone/local:work:gone": marks(true, false),
    "octo/local:rootless": marks(true, false),
    "octo/local:else:later": marks(true, false),
    // A root id that is not in lower case was lowered too.
    "octo/local:mixed:tool": marks(false, true),
    "octo/github:site": marks(true, false),
  };
  const entries = [...ENTRIES, local("tool", { rootId: "Mixed" })];

  it("moves each mark to the folder's own key for every login, and keeps every other mark", () => {
    expect(moveFoldedPreferenceKeys(stored, entries, ["work", "Mixed"])).toEqual({
      "octo/local:work:sib": marks(true, false),
      "octo/local:work:Solo": marks(false, true),
      "octo/local:work:app": marks(true, true),
      "octo/local:work:Gone": marks(true, true),
      "someone/local:work:Gone": marks(true, false),
      "octo/local:work:Rootless": marks(true, false),
      "octo/local:else:later": marks(true, false),
      "octo/local:Mixed:tool": marks(false, true),
      "octo/github:site": marks(true, false),
    });
  });

  it("leaves preferences without others' lower-case keys as they are", () => {
    const own = { "octo/local:work:gone": marks(true, true), "octo/local:work:Two": marks(true, false) };
    expect(moveFoldedPreferenceKeys(own, [local("Two")], ["work"])).toBe(own);
  });

  it("keeps a lower-case folder's marks from its case sibling while it is away", () => {
    const storage = new MemoryStorage();
    // gone is a favourite and pinned, two a favourite; gone and two are away.
    let preferences: RowPreferences = { "octo/local:work:gone": marks(true, true), "octo/local:work:two": marks(true, false) };
    const rows = rowsOf([local("Gone"), local("Two")]);
    expect([...markedRowIds(preferences, "Octo", rows).favorites]).toEqual([]);
    preferences = togglePreference(storage, preferences, "Octo", rowOf(rows, "Two"), "favorite");
    preferences = togglePreference(storage, preferences, "Octo", rowOf(rows, "Two"), "favorite");
    preferences = togglePreference(storage, preferences, "Octo", rowOf(rows, "Gone"), "pinned");
    expect(preferences).toEqual({
      "octo/local:work:gone": marks(true, true),
      "octo/local:work:two": marks(true, false),
      "octo/local:work:Gone": marks(false, true),
    });
  });
});

describe("the marks of moved roots", () => {
  it("are kept by every rewrite of the preferences and are no row's marks", () => {
    const storage = new MemoryStorage();
    const marked = withMovedMarks({}, "metadata", ["work"]);
    expect(withMovedMarks(marked, "metadata", ["work"])).toBe(marked);
    storage.setItem(ROW_PREFERENCES_KEY, JSON.stringify(withMovedMarks(marked, "marks", ["work", "else"])));
    const [row] = rowsOf([local("tool")]);
    const toggled = togglePreference(storage, readRowPreferences(storage), "Octo", row, "favorite");
    const read = readRowPreferences(storage);
    expect(read).toEqual(toggled);
    expect(["metadata", "marks"].map((kind) => isMoved(read, kind as "metadata" | "marks", "work"))).toEqual([true, true]);
    expect([isMoved(read, "metadata", "else"), isMoved(read, "marks", "else")]).toEqual([false, true]);
    expect(Object.keys(read).sort()).toEqual([movedMarkKey("marks", "else"), movedMarkKey("marks", "work"), movedMarkKey("metadata", "work"), "octo/local:work:tool"]);
  });

  it("are given only to roots that a scan listed whole", () => {
    const scan = {
      roots: [{ id: "work" }, { id: "else" }, { id: "third" }],
      rootErrors: [{ rootId: "else", label: "else", message: "gone" }],
    } as unknown as WorkspaceScanResult;
    expect(wholeScannedRoots(scan)).toEqual(["work", "third"]);
  });
});

describe("a key without root of a page older than roots, once given to its folder", () => {
  const at = (rootId: string, folder: string) => local(folder, { rootId });
  const oldStore = storeOf({ "local:solo": "Solo's old notes", "local:other": "other's" });
  const oldMarks: RowPreferences = { "octo/local:solo": { favorite: true, pinned: false } };

  it.each([
    ["Solo alone; solo made later beside it", [at("k", "Solo")], at("k", "solo")],
    ["Solo alone; solo made later in another root", [at("k", "Solo"), at("j", "x")], at("j", "solo")],
    ["Solo and a solo of another root; solo made later in a third root", [at("k", "Solo"), at("j", "solo")], at("m", "solo")],
    ["solo alone; Solo made later in another root", [at("k", "solo")], at("j", "Solo")],
  ])("%s: no folder but its owners reads it, and the owner's edits are the only record", (_name, present, later) => {
    const roots = ["k", "j", "m"];
    let { store } = moveFoldedMetadataKeys(oldStore, present, roots);
    let preferences = moveFoldedPreferenceKeys(oldMarks, present, roots);
    expect(Object.keys(store.projects)).not.toContain("local:solo");
    expect(Object.keys(preferences)).not.toContain("octo/local:solo");
    const [owner, ...others] = rowsOf(present).filter((row) => row.local?.folder.toLowerCase() === "solo");
    for (const row of [owner, ...others]) {
      expect(metadataFor(store, "Octo", row).notes).toBe("Solo's old notes");
      expect(markedRowIds(preferences, "Octo", [row]).favorites.size).toBe(1);
    }
    store = withProjectMetadata(store, "Octo", owner, record("Solo's new notes"));
    preferences = togglePreference(new MemoryStorage(), preferences, "Octo", owner, "favorite");

    const rows = rowsOf([...present, later]);
    const laterRow = rows.find((row) => row.local?.rootId === later.rootId && row.local.folder === later.folder) as ProjectRow;
    expect(metadataFor(store, "Octo", laterRow).notes).toBe("");
    expect(markedRowIds(preferences, "Octo", rows).favorites).toEqual(new Set(others.map((row) => row.id)));
    expect(metadataFor(store, "Octo", rows.find((row) => row.id === owner.id) as ProjectRow).notes).toBe("Solo's new notes");
    // The other folder's key without root is left for it.
    expect(store.projects["local:other"]?.notes).toBe("other's");
  });

  it.each([
    ["no folder owns it", [local("APP"), local("App")]],
    ["its folder has a record of its own", [local("Solo")]],
  ])("stays where it is when %s", (_name, present) => {
    const stored = storeOf({ "local:solo": "Solo's old notes", "local:app": "app's old notes", "local:work:Solo": "Solo's own" });
    expect(moveFoldedMetadataKeys(stored, present, ["work"])).toEqual({ store: stored, moves: [] });
  });
});
