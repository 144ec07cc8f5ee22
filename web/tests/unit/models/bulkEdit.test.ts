import { describe, expect, it } from "vitest";

import type { MetadataStore, ProjectMetadata } from "../../../src/api/types";
import {
  addNamedDefinition,
  applyBulkEdit,
  applyBulkEditForm,
  applyBulkEditToRows,
  emptyBulkEdit,
  emptyBulkEditForm,
  isBulkEditFormUnchanged,
  moveDefinition,
  removeDefinition,
  resolveBulkEditForm,
  validateDefinitions,
  type BulkEditForm,
} from "../../../src/models/bulkEdit";
import { matchProjects } from "../../../src/models/inventory";
import { defaultProjectMetadata, emptyMetadataStore, metadataFor } from "../../../src/models/metadata";
import { local, repo } from "./fixtures";

const definition = (id: string, label: string, color = "#000000") => ({ id, label, color, description: "", order: 0 });
const record = (overrides: Partial<ProjectMetadata> = {}): ProjectMetadata => ({ ...defaultProjectMetadata(), ...overrides });

function form(overrides: Partial<BulkEditForm> = {}): BulkEditForm {
  return { ...emptyBulkEditForm(), ...overrides };
}

describe("applyBulkEdit", () => {
  const before = record({ categoryId: "c", tagIds: ["a", "b"], notes: "keep", priority: 2, resources: [{ id: "r1", pinned: false, source: "manual", createdAt: 1, updatedAt: 1, label: "x", url: "", provider: "", kind: "", environment: null, notes: "", sourceKey: null, evidence: null }] });

  it.each([
    ["add keeps existing tags in place and appends the new ones once", { tags: { mode: "add", values: ["b", "c", "c"] } }, { tagIds: ["a", "b", "c"] }],
    ["remove drops the listed tags", { tags: { mode: "remove", values: ["a"] } }, { tagIds: ["b"] }],
    ["replace takes the values without repeats", { tags: { mode: "replace", values: ["z", "z", "y"] } }, { tagIds: ["z", "y"] }],
    ["clear empties the list", { tags: { mode: "clear" } }, { tagIds: [] }],
    ["notes clear gives the empty text", { notes: { mode: "clear" } }, { notes: "" }],
    ["set replaces a single value", { priority: { mode: "set", value: 5 } }, { priority: 5 }],
    ["clear nulls a single value", { category: { mode: "clear" } }, { categoryId: null }],
  ] as const)("%s", (_name, change, expected) => {
    const edited = applyBulkEdit(before, { ...emptyBulkEdit(), ...change } as never);
    expect(edited).toMatchObject(expected);
    expect(edited.resources).toEqual(before.resources);
    expect(edited.resources).not.toBe(before.resources);
  });
});

describe("resolveBulkEditForm", () => {
  it("creates one category for a new label shared by the whole selection", () => {
    const working = emptyMetadataStore();
    const rows = matchProjects([local("a"), local("b"), local("c")], [], "octo", true, null, []);
    const edit = resolveBulkEditForm(working, form({ category: { mode: "set", value: "  Games " } }));
    if (typeof edit === "string") throw new Error(edit);
    applyBulkEditToRows(working, "octo", rows, edit);
    expect(working.categories).toHaveLength(1);
    expect(working.categories[0].label).toBe("Games");
    expect(rows.map((row) => metadataFor(working, "octo", row).categoryId)).toEqual(Array(3).fill(working.categories[0].id));
  });

  it.each([
    ["a category set without value", form({ category: { mode: "set", value: "  " } }), "Choose or create a category"],
    ["a role set without value", form({ role: { mode: "set", value: null } }), "Choose or create a role"],
    ["removing an undefined tag", form({ tags: { mode: "remove", values: ["Known", "Ghost"] } }), "Remove mode only accepts existing tags: Ghost"],
    ["removing undefined pillars", form({ pillars: { mode: "remove", values: ["P1", "P2"] } }), "Remove mode only accepts existing pillars: P1, P2"],
  ])("stops at %s", (_name, subject, message) => {
    const working: MetadataStore = { ...emptyMetadataStore(), tags: [definition("tag-k", "Known")] };
    expect(resolveBulkEditForm(working, subject)).toBe(message);
    expect(working.pillars).toHaveLength(0);
  });
});

describe("applyBulkEditToRows", () => {
  it("edits two clones sharing a GitHub key from the records they had before the first write", () => {
    const rows = matchProjects(
      [local("app", { remote: "https://github.com/octo/app.git" }), local("app-copy", { remote: "git@github.com:octo/app.git" })],
      [repo("app")],
      "octo",
      true,
      null,
      [],
    );
    const [matched, clone] = [rows.find((row) => row.id === "github:app"), rows.find((row) => row.id === "local:work:app-copy")];
    if (!matched || !clone) throw new Error("rows missing");
    const working: MetadataStore = {
      ...emptyMetadataStore(),
      projects: {
        "local:work:app": record({ tagIds: ["one"] }),
        "local:work:app-copy": record({ tagIds: ["two"] }),
      },
    };
    applyBulkEditToRows(working, "octo", [matched, clone], { ...emptyBulkEdit(), tags: { mode: "add", values: ["new"] } });
    expect(working.projects["local:work:app"].tagIds).toEqual(["one", "new"]);
    expect(working.projects["local:work:app-copy"].tagIds).toEqual(["two", "new"]);
    expect(working.projects["github:octo/app"].tagIds).toEqual(["two", "new"]);
    working.projects["local:work:app-copy"].tagIds.push("mutated");
    expect(working.projects["github:octo/app"].tagIds).toEqual(["two", "new"]);
  });
});

describe("organization editor", () => {
  it("removes a deleted definition from every project", () => {
    const store: MetadataStore = {
      ...emptyMetadataStore(),
      categories: [definition("c1", "One")],
      tags: [definition("t1", "T1"), definition("t2", "T2")],
      projects: { a: record({ categoryId: "c1", tagIds: ["t1", "t2"] }), b: record({ categoryId: "c2" }) },
    };
    const withoutCategory = removeDefinition(store, "categories", "c1");
    expect(withoutCategory.categories).toEqual([]);
    expect([withoutCategory.projects.a.categoryId, withoutCategory.projects.b.categoryId]).toEqual([null, "c2"]);
    expect(removeDefinition(store, "tags", "t1").projects.a.tagIds).toEqual(["t2"]);
    expect(store.projects.a.categoryId).toBe("c1");
  });

  it("numbers new definitions after a taken name", () => {
    let store: MetadataStore = { ...emptyMetadataStore(), tags: [definition("t", "new TAG")] };
    for (let i = 0; i < 3; i++) store = addNamedDefinition(store, "tags");
    expect(store.tags.map((tag) => tag.label)).toEqual(["new TAG", "New tag 2", "New tag 3", "New tag 4"]);
    expect(addNamedDefinition(emptyMetadataStore(), "categories").categories[0].label).toBe("New category");
  });

  it.each([
    ["an empty name", { categories: [definition("c", "  ")] }, "category names cannot be empty"],
    ["a duplicate role while categories are fine", { categories: [definition("c", "A")], roles: [definition("r1", "Lead"), definition("r2", " lead ")] }, "Roles contain duplicate name “lead”"],
    ["a short colour", { pillars: [definition("p", " Growth ", "#fff")] }, "Growth must use a six-digit color"],
    ["nothing wrong", { tags: [definition("t", "A", "#ABCDEF")] }, null],
  ])("validates %s", (_name, lists, problem) => {
    expect(validateDefinitions({ ...emptyMetadataStore(), ...lists })).toBe(problem);
  });

  it("swaps a definition with its neighbour", () => {
    const store: MetadataStore = { ...emptyMetadataStore(), tags: [definition("a", "A"), definition("b", "B")] };
    expect(moveDefinition(store, "tags", 0, 1).tags.map((tag) => tag.id)).toEqual(["b", "a"]);
    expect(moveDefinition(store, "tags", 0, -1)).toBe(store);
  });
});

describe("applyBulkEditForm", () => {
  const rows = matchProjects([local("a"), local("b"), local("c")], [], "octo", true, null, []);
  const store = (): MetadataStore => ({ ...emptyMetadataStore(), tags: [definition("tag-k", "Known")], projects: { "local:work:a": record({ tagIds: ["tag-k"] }) } });

  it("resets to every mode unchanged with priority 3 and empty notes", () => {
    expect(emptyBulkEditForm()).toMatchObject({ priority: { mode: "unchanged", value: 3 }, notes: { mode: "unchanged", value: "" } });
    expect(isBulkEditFormUnchanged(emptyBulkEditForm())).toBe(true);
    expect(isBulkEditFormUnchanged(form({ notes: { mode: "clear", value: "" } }))).toBe(false);
  });

  it("edits a copy of the store, creates a new label once and normalises the result", () => {
    const original = store();
    const result = applyBulkEditForm(original, "octo", rows, form({ category: { mode: "set", value: "Games" }, notes: { mode: "set", value: "  shared  " } }));
    if (typeof result === "string") throw new Error(result);
    expect(result.categories.map((category) => [category.label, category.order])).toEqual([["Games", 0]]);
    expect(rows.map((row) => metadataFor(result, "octo", row))).toEqual(
      Array(3).fill(expect.objectContaining({ categoryId: result.categories[0].id, notes: "shared" })),
    );
    expect(metadataFor(result, "octo", rows[0]).tagIds).toEqual(["tag-k"]);
    expect(original.categories).toEqual([]);
    expect(original.projects).toEqual(store().projects);
  });

  it("refuses to remove an undefined tag and changes nothing", () => {
    const original = store();
    const result = applyBulkEditForm(original, "octo", rows, form({ category: { mode: "set", value: "New" }, tags: { mode: "remove", values: ["Ghost"] } }));
    expect(result).toBe("Remove mode only accepts existing tags: Ghost");
    expect(original).toEqual(store());
  });
});
