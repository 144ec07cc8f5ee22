// The shell's first loads of a metadata store against a fake core that keeps the store between
// starts: several starts, each on a machine (whose data folder keeps the settled roots) and in a
// profile (the page's own storage) of its own or the same one, and the folders each start finds.
// No profile or machine sharing the store moves a folder's record to its case sibling, and a
// start that moves no record writes nothing to the store.

import { afterEach, describe, expect, it, vi } from "vitest";
import type { MetadataStore } from "../../../../src/api/types";
import { ROW_PREFERENCES_KEY } from "../../../../src/models/catalog";
import { matchProjects } from "../../../../src/models/inventory";
import { defaultProjectMetadata, emptyMetadataStore, metadataFor, withProjectMetadata } from "../../../../src/models/metadata";
import { ShellController } from "../../../../src/views/shell/ShellController";
import { installFakeShell, removeFakeShell } from "../../fakeShell";
import { local, MemoryStorage } from "../../models/fixtures";

const ok = (value: unknown = null) => ({ ok: true as const, value });
/** A profile's browser storage. */
const newProfile = () => Object.assign(new MemoryStorage(), { removeItem(this: MemoryStorage, key: string) { this.items.delete(key); } });
type Profile = ReturnType<typeof newProfile>;
const entriesOf = (folders: readonly string[], rootId = "w") => folders.map((folder) => local(folder, { rootId }));
const storeOf = (notes: Record<string, string>): MetadataStore => ({
  ...emptyMetadataStore(),
  projects: Object.fromEntries(Object.entries(notes).map(([key, text]) => [key, { ...defaultProjectMetadata(), notes: text }])),
});
const folderNotes = (store: MetadataStore) =>
  Object.fromEntries(Object.entries(store.projects).filter(([key]) => key.startsWith("local:")).map(([key, record]) => [key, record.notes]));

/** A core whose metadata store outlives each start, as metadata.json does, shared by every machine. */
function startWorld(initial: MetadataStore) {
  const shell = installFakeShell();
  const world = { stored: structuredClone(initial), saves: 0, settled: new Map<string, Set<string>>() };
  let machine = "first";
  const settledHere = () => world.settled.get(machine) ?? world.settled.set(machine, new Set()).get(machine)!;
  shell.respond("load_project_metadata", () => ok(structuredClone(world.stored)));
  shell.respond("save_project_metadata", (args) => {
    world.saves += 1;
    world.stored = structuredClone(args.store as MetadataStore);
    return ok(structuredClone(world.stored));
  });
  shell.respond("project_metadata_storage_status", () => ok({ readOnly: false, warning: null }));
  shell.respond("load_project_catalog", () => ok({ schemaVersion: 4, links: [], protections: [], activity: [], discoveries: [], discoveryTrackingStartedAt: null, agentSessions: [] }));
  shell.respond("load_moved_key_roots", () => ok([...settledHere()]));
  shell.respond("mark_moved_key_roots", (args) => {
    for (const rootId of args.rootIds as string[]) settledHere().add(rootId);
    return ok([...settledHere()]);
  });

  /** One start of the page on `on`: the store and a scan of root `rootId` holding `folders`. */
  const start = async (profile: Profile, folders: readonly string[], on = "first", rootId = "w") => {
    machine = on;
    shell.respond("scan_builds", () =>
      ok({ roots: [{ id: rootId, label: rootId, path: `/${rootId}` }], revision: "rev-1", entries: entriesOf(folders, rootId), rootErrors: [], catalogChanged: false }),
    );
    const controller = new ShellController(profile);
    await controller.loadMetadata();
    await controller.fullScan();
    await vi.waitFor(() => expect(shell.callsOf("load_moved_key_roots").length).toBeGreaterThan(0));
    await vi.waitFor(() => expect(controller.getState().metadataSaving).toBe(false));
    // What the start settled or moved has reached the core.
    await new Promise((resolve) => setTimeout(resolve, 0));
    return controller;
  };
  /** What each folder shows when all of `folders` are there. */
  const shown = (folders: readonly string[]) => {
    const rows = matchProjects(entriesOf(folders), [], "octo", true, null, []);
    return Object.fromEntries(rows.map((row) => [row.local?.folder, metadataFor(world.stored, "octo", row).notes]));
  };
  return { world, start, shown, shell };
}

afterEach(() => removeFakeShell());

describe("the roots whose keys are settled", () => {
  // Each start: the folders of root w, the machine it runs on and the profile (one whose storage
  // was cleared, or another) it runs in.
  type Start = { folders: string[]; profile: string; machine?: string };
  it.each<[string, Record<string, string>, Start[], Record<string, string>, Record<string, string>, number]>([
    [
      "two's own notes stay two's after its storage is cleared while it is away",
      { "local:w:two": "two's own notes" },
      [{ folders: ["Two", "two", "other"], profile: "first" }, { folders: ["Two", "other"], profile: "cleared" }],
      { "local:w:two": "two's own notes" },
      { Two: "", two: "two's own notes", other: "" },
      0,
    ],
    [
      "a second profile holding only Two leaves the first profile's two its record",
      { "local:w:two": "two's own notes" },
      [{ folders: ["Two", "two"], profile: "first" }, { folders: ["Two"], profile: "second" }, { folders: ["Two", "two"], profile: "first" }],
      { "local:w:two": "two's own notes" },
      { Two: "", two: "two's own notes" },
      0,
    ],
    [
      "a machine that finds a root an earlier build marked in the store moves nothing",
      { "local:w:two": "two's own notes", "local-keys-moved:w": "" },
      [{ folders: ["Two"], profile: "other", machine: "other" }],
      { "local:w:two": "two's own notes" },
      { Two: "", two: "two's own notes" },
      0,
    ],
    [
      "an older page's key still moves once, and a sibling made later inherits nothing",
      { "local:w:two": "Two's old notes" },
      [{ folders: ["Two"], profile: "first" }, { folders: ["Two", "two"], profile: "new" }],
      { "local:w:Two": "Two's old notes" },
      { Two: "Two's old notes", two: "" },
      1,
    ],
  ])("%s", async (_name, initial, starts, stored, shownAfter, saves) => {
    const { world, start, shown } = startWorld(storeOf(initial));
    const profiles = new Map<string, Profile>();
    for (const { folders, profile, machine } of starts) {
      if (!profiles.has(profile)) profiles.set(profile, newProfile());
      await start(profiles.get(profile) as Profile, folders, machine);
    }
    expect(folderNotes(world.stored)).toEqual(stored);
    expect(Object.keys(world.stored.projects).filter((key) => key.startsWith("local-keys-moved:"))).toEqual(
      Object.keys(initial).filter((key) => key.startsWith("local-keys-moved:")),
    );
    expect(world.saves).toBe(saves);
    expect(shown(Object.keys(shownAfter))).toEqual(shownAfter);
  });

  it("writes nothing when two machines with roots of their own start on one store, and keeps an edit made meanwhile", async () => {
    const initial = { "local:wA:two": "two's notes", "local:wA:Two": "Two's notes", "github:octo/unrelated": "elsewhere" };
    const { world, start } = startWorld(storeOf(initial));
    const onA = await start(newProfile(), ["Two", "two"], "A", "wA");
    await start(newProfile(), ["Two"], "B", "vB");
    expect(world.saves).toBe(0);
    expect([...world.settled.entries()].map(([machine, roots]) => [machine, [...roots]])).toEqual([["A", ["wA"]], ["B", ["vB"]]]);
    const two = onA.getState().scan?.entries.find((entry) => entry.folder === "two");
    const [row] = matchProjects(two ? [two] : [], [], "octo", true, null, []);
    await onA.saveMetadataStore(withProjectMetadata(world.stored, "octo", row, { ...defaultProjectMetadata(), notes: "two's new notes" }));
    expect(world.saves).toBe(1);
    expect(Object.keys(world.stored.projects).sort()).toEqual(["github:octo/unrelated", "local:wA:Two", "local:wA:two"]);
    expect(world.stored.projects["local:wA:two"].notes).toBe("two's new notes");
  });

  it("settles a root an earlier page of this profile marked in its preferences, and nothing moves", async () => {
    const { world, start } = startWorld(storeOf({ "local:w:two": "two's own notes" }));
    const profile = newProfile();
    profile.setItem(ROW_PREFERENCES_KEY, JSON.stringify({ "local-keys-moved:metadata:w": { favorite: false, pinned: false } }));
    await start(profile, ["Two"]);
    expect(folderNotes(world.stored)).toEqual({ "local:w:two": "two's own notes" });
    expect(world.saves).toBe(0);
    expect([...(world.settled.get("first") ?? [])]).toEqual(["w"]);
    // The machine speaks for the root now: a new profile moves nothing either.
    await start(newProfile(), ["Two"]);
    expect(folderNotes(world.stored)).toEqual({ "local:w:two": "two's own notes" });
    expect(world.saves).toBe(0);
  });

  it("settles a store without folder keys with nothing written, and the first record given later stays its folder's", async () => {
    const { world, start } = startWorld(emptyMetadataStore());
    const controller = await start(newProfile(), ["Two", "two"]);
    expect(world.saves).toBe(0);
    const [, two] = matchProjects(entriesOf(["Two", "two"]), [], "octo", true, null, []);
    expect(two.local?.folder).toBe("two");
    await controller.saveMetadataStore(withProjectMetadata(world.stored, "octo", two, { ...defaultProjectMetadata(), notes: "two's own notes" }));
    expect(Object.keys(world.stored.projects).sort()).toEqual(["local:w:two"]);
    await start(newProfile(), ["Two"]);
    expect(folderNotes(world.stored)).toEqual({ "local:w:two": "two's own notes" });
  });

  it("moves nothing while the settled roots cannot be read, and says why", async () => {
    const { world, start, shell } = startWorld(storeOf({ "local:w:two": "two's own notes" }));
    shell.respond("load_moved_key_roots", () => ({ ok: false as const, error: "Could not read the settled workspace roots: Permission denied (os error 13)" }));
    const controller = await start(newProfile(), ["Two"]);
    expect(world.saves).toBe(0);
    expect(folderNotes(world.stored)).toEqual({ "local:w:two": "two's own notes" });
    expect(controller.getState().message?.message).toBe("Could not read the settled workspace roots: Permission denied (os error 13)");
  });
});
