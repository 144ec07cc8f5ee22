import { describe, expect, it } from "vitest";

import type { MetadataStorageStatus, MetadataStore, ProjectMetadata } from "../../../src/api/types";
import { matchProjects, type OwnerLink, type ProjectRow } from "../../../src/models/inventory";
import {
  defaultProjectMetadata,
  definitionColor,
  NEUTRAL_DEFINITION_COLOR,
  emptyMetadataStore,
  findDefinitions,
  isMetadataReadOnly,
  isMetadataReady,
  loadMetadata,
  MetadataSaveError,
  metadataFor,
  metadataKeysOf,
  metadataSearchText,
  nameSlug,
  newDefinition,
  normalizeMetadataStore,
  orderedDefinitions,
  resolveDefinition,
  resolveDefinitions,
  saveMetadata,
  withProjectMetadata,
} from "../../../src/models/metadata";
import { moveFoldedMetadataKeys } from "../../../src/models/foldedKeys";
import { local, repo } from "./fixtures";

const record = (overrides: Partial<ProjectMetadata> = {}): ProjectMetadata => ({ ...defaultProjectMetadata(), ...overrides });

function row(locals: ReturnType<typeof local>[], repos: ReturnType<typeof repo>[], id: string, links: OwnerLink[] = []): ProjectRow {
  const found = matchProjects(locals, repos, "Octo", true, null, links).find((candidate) => candidate.id === id);
  if (!found) throw new Error(`no row ${id}`);
  return found;
}

describe("metadata keys", () => {
  it.each([
    ["a matched repository row", row([local("My-App")], [repo("my-app")], "github:my-app"), [
      "local:work:My-App",
      "github:octo/my-app",
      "name:myapp",
    ]],
    ["a local-only row with another owner's GitHub remote", row([local("tool", { remote: "git@github.com:Someone/Tool.git" })], [], "local:work:tool"), [
      "local:work:tool",
      "local:tool",
      "github:someone/tool",
      "name:tool",
    ]],
    [
      "a folder linked without repository never reads through its remote",
      row([local("tool", { remote: "git@github.com:someone/tool.git" })], [], "local:work:tool", [{ rootId: "work", folder: "tool", repository: null }]),
      ["local:work:tool", "local:tool", "name:tool"],
    ],
    [
      "a folder linked to a repository reads the link's key",
      row([local("Renamed")], [repo("Site")], "github:site", [{ rootId: "work", folder: "Renamed", repository: "Site" }]),
      ["local:work:Renamed", "github:octo/site", "name:site", "name:renamed"],
    ],
    ["a GitHub-only row", row([], [repo("Lib.JS")], "github:lib.js"), ["github:octo/lib.js", "name:libjs"]],
  ])("collects %s", (_name, subject, keys) => {
    expect(metadataKeysOf("Octo", subject)).toEqual(keys);
  });

  it("slugs a name down to letters and digits", () => {
    expect(nameSlug("My App_2 (β)")).toBe("myapp2");
  });
});

describe("reading and writing a row's record", () => {
  const matched = row([local("app")], [repo("app")], "github:app");

  it("reads the folder's root key first and writes every alias on save", () => {
    const store: MetadataStore = {
      ...emptyMetadataStore(),
      projects: {
        "local:app": record({ notes: "old form" }),
        "github:octo/app": record({ notes: "github" }),
        "local:work:app": record({ notes: "root" }),
      },
    };
    expect(metadataFor(store, "octo", matched).notes).toBe("root");
    const saved = withProjectMetadata(store, "octo", matched, record({ notes: "  new  ", tagIds: ["t", "t"] }));
    expect(saved.projects["local:work:app"]).toEqual(record({ notes: "new", tagIds: ["t"] }));
    expect(saved.projects["github:octo/app"]).toEqual(saved.projects["local:work:app"]);
    expect(saved.projects["github:octo/app"]).not.toBe(saved.projects["local:work:app"]);
    expect(saved.projects).not.toHaveProperty("local:app");
    expect(store.projects["local:app"].notes).toBe("old form");
  });

  it("reads a seed entry by name and leaves it untouched on save", () => {
    const seed = record({ notes: "seeded" });
    const store: MetadataStore = { ...emptyMetadataStore(), projects: { "name:app": seed } };
    expect(metadataFor(store, "octo", matched)).toBe(seed);
    const saved = withProjectMetadata(store, "octo", matched, record({ notes: "mine" }));
    expect(saved.projects["name:app"]).toBe(seed);
    expect(Object.keys(saved.projects).sort()).toEqual(["github:octo/app", "local:work:app", "name:app"]);
  });

  it.each([
    ["writes the key of another owner's repository for a folder with that remote", [], ["github:someone/tool", "local:work:tool"]],
    ["leaves it alone when the folder is linked without repository", [{ rootId: "work", folder: "tool", repository: null }], ["local:work:tool"]],
  ])("%s", (_name, links, keys) => {
    const subject = row([local("tool", { remote: "git@github.com:Someone/Tool.git" })], [], "local:work:tool", links as OwnerLink[]);
    const saved = withProjectMetadata(emptyMetadataStore(), "octo", subject, record({ notes: "mine" }));
    expect(Object.keys(saved.projects).sort()).toEqual(keys);
  });

  it("gives the default record without a store or an entry", () => {
    expect(metadataFor(null, "octo", matched)).toEqual(defaultProjectMetadata());
  });
});

describe("case-only sibling folders", () => {
  // Sib and sib are siblings, so are APP and App; Solo and lib are alone in their root.
  const locals = ["Sib", "sib", "Solo", "APP", "App", "lib"].map((folder) => local(folder));
  const rows = matchProjects(locals, [], "Octo", true, null, []);
  const rowOf = (folder: string) => rows.find((candidate) => candidate.local?.folder === folder) as ProjectRow;
  // What earlier pages stored, with every folder in lower case, once the first load moved it.
  const { store: stored } = moveFoldedMetadataKeys(
    {
      ...emptyMetadataStore(),
      projects: {
        "local:work:sib": record({ notes: "folded sib" }),
        "local:work:solo": record({ notes: "folded solo" }),
        "local:work:app": record({ notes: "folded app" }),
        "local:lib": record({ notes: "rootless lib" }),
      },
    },
    locals,
    ["work"],
  );

  it.each([
    ["Sib", ["local:work:Sib", "name:sib"], ""],
    ["sib", ["local:work:sib", "local:sib", "name:sib"], "folded sib"],
    ["Solo", ["local:work:Solo", "name:solo"], "folded solo"],
    // Neither of two siblings is named in lower case: the folded key is no one's for certain.
    ["APP", ["local:work:APP", "name:app"], ""],
    ["App", ["local:work:App", "name:app"], ""],
    ["lib", ["local:work:lib", "local:lib", "name:lib"], "rootless lib"],
  ])("%s reads its keys %j and the notes %j", (folder, keys, notes) => {
    expect(metadataKeysOf("Octo", rowOf(folder))).toEqual(keys);
    expect(metadataFor(stored, "Octo", rowOf(folder)).notes).toBe(notes);
  });

  it("keeps each folder's record under its own key, and never drops another folder's", () => {
    let store = stored;
    store = withProjectMetadata(store, "Octo", rowOf("Sib"), record({ notes: "upper notes", priority: 2 }));
    expect(store.projects["local:work:sib"].notes).toBe("folded sib");
    store = withProjectMetadata(store, "Octo", rowOf("sib"), record({ notes: "lower notes", tagIds: ["tag-a"] }));
    store = withProjectMetadata(store, "Octo", rowOf("Solo"), record({ notes: "solo notes" }));
    store = withProjectMetadata(store, "Octo", rowOf("App"), record({ notes: "App notes" }));
    expect(Object.fromEntries(Object.entries(store.projects).map(([key, value]) => [key, value.notes]))).toEqual({
      "local:work:Sib": "upper notes",
      "local:work:sib": "lower notes",
      // A lone folder's folded key moved to its own, so a sibling made later never inherits it.
      "local:work:Solo": "solo notes",
      "local:work:App": "App notes",
      "local:work:app": "folded app",
      // The key without root was given to lib by the move.
      "local:work:lib": "rootless lib",
    });
    expect(metadataFor(store, "Octo", rowOf("Sib"))).toEqual(record({ notes: "upper notes", priority: 2 }));
    expect(metadataFor(store, "Octo", rowOf("sib"))).toEqual(record({ notes: "lower notes", tagIds: ["tag-a"] }));
    expect(metadataFor(store, "Octo", rowOf("APP")).notes).toBe("");
  });
});

describe("definitions", () => {
  it("creates one definition for a new label resolved twice, matching trimmed labels ignoring case", () => {
    const working = emptyMetadataStore();
    working.categories.push({ id: "categorie-1", label: "Web Apps", color: "#3987e5", description: "", order: 0 });
    expect(resolveDefinition(working, "categories", "  web apps ")).toBe("categorie-1");
    const created = resolveDefinition(working, "categories", "Tools");
    expect(resolveDefinition(working, "categories", "tools")).toBe(created);
    expect(created).toMatch(/^categorie-[0-9a-f-]{36}$/);
    expect(working.categories).toHaveLength(2);
    expect(resolveDefinition(working, "categories", "   ")).toBeNull();
    expect(resolveDefinitions(working, "categories", ["Tools", null, "TOOLS", "Web Apps"])).toEqual([created, "categorie-1"]);
  });

  it("colours new tags from the palette by position", () => {
    const tags = [] as ReturnType<typeof newDefinition>[];
    for (let i = 0; i < 9; i++) tags.push(newDefinition("tags", ` tag ${i} `, tags));
    expect(tags[0]).toMatchObject({ color: "#3987e5", order: 0, label: "tag 0", description: "" });
    expect(tags[0].id.startsWith("tag-")).toBe(true);
    expect(tags[8]).toMatchObject({ color: "#3987e5", order: 8 });
    expect(tags[1].color).toBe("#199e70");
  });

  it("finds definitions without creating any", () => {
    const store = emptyMetadataStore();
    store.tags.push({ id: "tag-a", label: "Alpha", color: "#000000", description: "", order: 0 });
    const found = findDefinitions(store, "tags", ["alpha ", "Beta", " Beta", { id: "tag-a", label: "x", color: "", description: "", order: 0 }, { id: "gone", label: " Old ", color: "", description: "", order: 0 }, ""]);
    expect(found).toEqual({ ids: ["tag-a"], missing: ["Beta", "Old"] });
    expect(store.tags).toHaveLength(1);
  });

  it.each([
    ["#A1b2C3", "#A1b2C3"],
    ["#fff", NEUTRAL_DEFINITION_COLOR],
    ["red", NEUTRAL_DEFINITION_COLOR],
    ["#123456; background: url(x)", NEUTRAL_DEFINITION_COLOR],
    ["#1234567", NEUTRAL_DEFINITION_COLOR],
  ])("draws the colour %j as %s", (color, drawn) => {
    expect(definitionColor({ color })).toBe(drawn);
  });

  it("orders by order, ties by label", () => {
    const d = (label: string, order: number) => ({ id: label, label, color: "#000000", description: "", order });
    expect(orderedDefinitions([d("b", 1), d("c", 0), d("a", 1)]).map((x) => x.label)).toEqual(["c", "a", "b"]);
  });
});

describe("normalisation and search", () => {
  it("trims texts, lower-cases colours, renumbers order and tidies resources", () => {
    const store: MetadataStore = {
      ...emptyMetadataStore(),
      tags: [
        { id: "b", label: " B ", color: "#ABCDEF", description: " d ", order: 7 },
        { id: "a", label: "A", color: "#123456", description: "", order: 3 },
      ],
      projects: {
        k: record({
          notes: " n ",
          pillarIds: ["p", "q", "p"],
          resources: [{ id: "r1", pinned: false, source: "manual", createdAt: 1, updatedAt: 1, label: " L ", url: " https://x ", provider: " P ", kind: "website", environment: null, notes: " ", sourceKey: "  ", evidence: " e ", extra: 1 }],
        }),
      },
    };
    const normalized = normalizeMetadataStore(store);
    expect(normalized.tags).toEqual([
      { id: "b", label: "B", color: "#abcdef", description: "d", order: 0 },
      { id: "a", label: "A", color: "#123456", description: "", order: 1 },
    ]);
    expect(normalized.projects.k.pillarIds).toEqual(["p", "q"]);
    expect(normalized.projects.k.resources[0]).toEqual({ id: "r1", pinned: false, source: "manual", createdAt: 1, updatedAt: 1, label: "L", url: "https://x", provider: "P", kind: "website", environment: null, notes: "", sourceKey: null, evidence: "e", extra: 1 });
  });

  it("builds the search text from labels, priority, notes and resources", () => {
    const store: MetadataStore = {
      ...emptyMetadataStore(),
      categories: [{ id: "c", label: "Games", color: "#000000", description: "", order: 0 }],
      tags: [{ id: "t", label: "Rust", color: "#000000", description: "", order: 0 }],
    };
    const text = metadataSearchText(store)(
      record({ categoryId: "c", tagIds: ["t", "missing"], priority: 4, notes: "Fast", resources: [{ id: "r1", pinned: false, source: "manual", createdAt: 1, updatedAt: 1, label: "Docs", url: "https://D", provider: "Pages", kind: "website", environment: "Prod", notes: "", sourceKey: null, evidence: null }] }),
    );
    expect(text).toContain("games");
    expect(text).toContain("rust");
    expect(text).toContain("priority 4");
    expect(text).toContain("fast");
    expect(text).toContain("docs pages website prod https://d");
    expect(text).toBe(text.toLowerCase());
  });
});

describe("loading and saving", () => {
  const status: MetadataStorageStatus = { readOnly: false, warning: null };
  const fail = (text: string) => () => Promise.reject(new Error(text));

  it("joins the load and status failures into one message", async () => {
    await expect(loadMetadata({ load: fail("Load broke."), status: fail("Status broke."), save: fail("") })).rejects.toThrow(
      "Load broke. Storage status could not be loaded: Status broke.",
    );
    await expect(loadMetadata({ load: fail("Load broke."), status: async () => status, save: fail("") })).rejects.toThrow(/^Load broke\.$/);
  });

  it("keeps the store and its status after a load", async () => {
    const store = emptyMetadataStore();
    expect(await loadMetadata({ load: async () => store, status: async () => status, save: fail("") })).toEqual({ store, status, statusError: null });
  });

  it("keeps a loaded store read-only when only its status cannot be read", async () => {
    const store = emptyMetadataStore();
    const outcome = await loadMetadata({ load: async () => store, status: fail("Status broke."), save: fail("") });
    expect(outcome).toEqual({ store, status: null, statusError: "Status broke." });
    expect([isMetadataReady(outcome.store), isMetadataReadOnly(outcome.store, outcome.status)]).toEqual([true, true]);
  });

  it.each([
    ["no store", null, status, false, false],
    ["a store with a writable status", emptyMetadataStore(), status, true, false],
    ["a store with a read-only status", emptyMetadataStore(), { readOnly: true, warning: "Portfolio storage is offline" }, true, true],
    ["a store without status", emptyMetadataStore(), null, true, true],
  ])("judges readiness with %s", (_name, store, storageStatus, ready, readOnly) => {
    expect([isMetadataReady(store), isMetadataReadOnly(store, storageStatus)]).toEqual([ready, readOnly]);
  });

  it("gives an editor the save's own text and the page the joined notice", async () => {
    const error = await saveMetadata({ load: fail(""), save: fail("Disk full."), status: fail("No status.") }, emptyMetadataStore()).catch((e) => e);
    expect(error).toBeInstanceOf(MetadataSaveError);
    expect(error.message).toBe("Disk full.");
    expect(error.notice).toBe("Disk full. Storage status could not be refreshed: No status.");
    const refreshed = await saveMetadata({ load: fail(""), save: fail("Disk full."), status: async () => status }, emptyMetadataStore()).catch((e) => e);
    expect([refreshed.notice, refreshed.status]).toEqual(["Disk full.", status]);
  });

  it("replaces the store with the core's answer", async () => {
    const answer = { ...emptyMetadataStore(), schemaVersion: 2 };
    const outcome = await saveMetadata({ load: fail(""), save: async () => answer, status: async () => status }, emptyMetadataStore());
    expect(outcome).toEqual({ store: answer, status, statusError: null });
  });
});
