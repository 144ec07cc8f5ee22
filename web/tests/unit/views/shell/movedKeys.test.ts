// The shell's first loads of a metadata store against a fake core that keeps the store between
// starts: several starts, each with a profile of its own or the same one, and the folders each
// start finds. Whether a root's keys were moved is the store's to say, so no profile or machine
// sharing it moves a folder's record to its case sibling.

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
const entriesOf = (folders: readonly string[]) => folders.map((folder) => local(folder, { rootId: "w" }));
const storeOf = (notes: Record<string, string>): MetadataStore => ({
  ...emptyMetadataStore(),
  projects: Object.fromEntries(Object.entries(notes).map(([key, text]) => [key, { ...defaultProjectMetadata(), notes: text }])),
});
const folderNotes = (store: MetadataStore) =>
  Object.fromEntries(Object.entries(store.projects).filter(([key]) => key.startsWith("local:")).map(([key, record]) => [key, record.notes]));

/** A core whose metadata store outlives each start, as metadata.json does. */
function startWorld(initial: MetadataStore) {
  const shell = installFakeShell();
  const world = { stored: structuredClone(initial), saves: 0 };
  shell.respond("load_project_metadata", () => ok(structuredClone(world.stored)));
  shell.respond("save_project_metadata", (args) => {
    world.saves += 1;
    world.stored = structuredClone(args.store as MetadataStore);
    return ok(structuredClone(world.stored));
  });
  shell.respond("project_metadata_storage_status", () => ok({ readOnly: false, warning: null }));
  shell.respond("load_project_catalog", () => ok({ schemaVersion: 4, links: [], protections: [], activity: [], discoveries: [], discoveryTrackingStartedAt: null, agentSessions: [] }));

  /** One start of the page: the store and a scan of root w holding `folders`. */
  const start = async (profile: Profile, folders: readonly string[]) => {
    shell.respond("scan_builds", () =>
      ok({ roots: [{ id: "w", label: "w", path: "/w" }], revision: "rev-1", entries: entriesOf(folders), rootErrors: [], catalogChanged: false }),
    );
    const controller = new ShellController(profile);
    await controller.loadMetadata();
    await controller.fullScan();
    await vi.waitFor(() => expect(controller.getState().metadataSaving).toBe(false));
    return controller;
  };
  /** What each folder shows when all of `folders` are there. */
  const shown = (folders: readonly string[]) => {
    const rows = matchProjects(entriesOf(folders), [], "octo", true, null, []);
    return Object.fromEntries(rows.map((row) => [row.local?.folder, metadataFor(world.stored, "octo", row).notes]));
  };
  return { world, start, shown };
}

afterEach(() => removeFakeShell());

describe("the mark that a root's keys were moved", () => {
  // Each start: the folders of root w, and the profile (a machine, or one whose storage was cleared) it runs in.
  type Start = { folders: string[]; profile: string };
  it.each<[string, Record<string, string>, Start[], Record<string, string>, Record<string, string>]>([
    [
      "two's own notes stay two's after its storage is cleared while it is away",
      { "local:w:two": "two's own notes" },
      [{ folders: ["Two", "two", "other"], profile: "first" }, { folders: ["Two", "other"], profile: "cleared" }],
      { "local:w:two": "two's own notes" },
      { Two: "", two: "two's own notes", other: "" },
    ],
    [
      "a second machine holding only Two leaves the first machine's two its record",
      { "local:w:two": "two's own notes" },
      [{ folders: ["Two", "two"], profile: "first machine" }, { folders: ["Two"], profile: "second machine" }, { folders: ["Two", "two"], profile: "first machine" }],
      { "local:w:two": "two's own notes" },
      { Two: "", two: "two's own notes" },
    ],
    [
      "an older page's key still moves once, and a sibling made later inherits nothing",
      { "local:w:two": "Two's old notes" },
      [{ folders: ["Two"], profile: "first" }, { folders: ["Two", "two"], profile: "new" }],
      { "local:w:Two": "Two's old notes" },
      { Two: "Two's old notes", two: "" },
    ],
  ])("%s", async (_name, initial, starts, stored, shownAfter) => {
    const { world, start, shown } = startWorld(storeOf(initial));
    const profiles = new Map<string, Profile>();
    for (const { folders, profile } of starts) {
      if (!profiles.has(profile)) profiles.set(profile, newProfile());
      await start(profiles.get(profile) as Profile, folders);
    }
    expect(folderNotes(world.stored)).toEqual(stored);
    expect(world.stored.projects["local-keys-moved:w"]).toEqual(defaultProjectMetadata());
    expect(shown(Object.keys(shownAfter))).toEqual(shownAfter);
  });

  it("is written to the store for a root an earlier page of this profile marked in its preferences, and nothing moves", async () => {
    const { world, start } = startWorld(storeOf({ "local:w:two": "two's own notes" }));
    const profile = newProfile();
    profile.setItem(ROW_PREFERENCES_KEY, JSON.stringify({ "local-keys-moved:metadata:w": { favorite: false, pinned: false } }));
    await start(profile, ["Two"]);
    expect(folderNotes(world.stored)).toEqual({ "local:w:two": "two's own notes" });
    expect(Object.keys(world.stored.projects)).toContain("local-keys-moved:w");
    // The store speaks for itself now: a new profile moves nothing either.
    await start(newProfile(), ["Two"]);
    expect(folderNotes(world.stored)).toEqual({ "local:w:two": "two's own notes" });
  });

  it("comes with the first record a store without folder keys is given, and only then", async () => {
    const { world, start } = startWorld(emptyMetadataStore());
    const controller = await start(newProfile(), ["Two", "two"]);
    expect(world.saves).toBe(0);
    const [, two] = matchProjects(entriesOf(["Two", "two"]), [], "octo", true, null, []);
    expect(two.local?.folder).toBe("two");
    await controller.saveMetadataStore(withProjectMetadata(world.stored, "octo", two, { ...defaultProjectMetadata(), notes: "two's own notes" }));
    expect(Object.keys(world.stored.projects).sort()).toEqual(["local-keys-moved:w", "local:w:two"]);
    await start(newProfile(), ["Two"]);
    expect(folderNotes(world.stored)).toEqual({ "local:w:two": "two's own notes" });
  });
});
