import { describe, expect, it } from "vitest";

import type { ProjectConfigGroup } from "../../../src/api/types";
import { effectiveConfigFor, type EffectiveProjectConfig } from "../../../src/models/effectiveConfig";
import { emptyCatalog } from "../../../src/models/catalog";
import {
  groupBatch,
  groupIdOf,
  groupSelectionIdentity,
  initialGroupForm,
  reviewedGroupBatch,
  sameGroupBatch,
  validateGroupForm,
  type ProjectGroupForm,
} from "../../../src/models/groupForm";
import { assessGroupSelection, buildGroupIndex } from "../../../src/models/groups";
import { matchProjects, type ProjectRow } from "../../../src/models/inventory";
import { loadedConfig, local } from "./fixtures";

function world(folders: string[], groups: Record<string, ProjectConfigGroup> = {}, fingerprints: Record<string, string | null> = {}) {
  const rows = matchProjects(
    folders.map((folder) =>
      local(folder, {
        projectConfig:
          fingerprints[folder] === null
            ? null
            : loadedConfig({ group: groups[folder] ?? null, fingerprint: fingerprints[folder] ?? `fp-${folder}` }),
      }),
    ),
    [],
    "octo",
    true,
    "work",
    [],
  );
  const configs = new Map<string, EffectiveProjectConfig>(rows.map((row) => [row.id, effectiveConfigFor(null, emptyCatalog(), "octo", row)]));
  const index = buildGroupIndex(rows, new Map(rows.map((row) => [row.id, configs.get(row.id)?.group ?? null])));
  return { rows, configs, index };
}

const byFolder = (rows: ProjectRow[], folder: string) => rows.find((row) => row.local?.folder === folder) as ProjectRow;

describe("groupIdOf", () => {
  it.each([
    ["Web App", "web-app"],
    ["Café Tools", "cafe-tools"],
    ["  --Suite__ ", "suite"],
    ["A.B_c", "a.b_c"],
    ["Ünïcödé   & more!!", "unicode-more"],
    ["x".repeat(79) + "-y", "x".repeat(79)],
    ["日本", ""],
  ])("%j gives %j", (name, id) => {
    expect(groupIdOf(name)).toBe(id);
  });
});

describe("the initial form", () => {
  it("proposes Web App, web-app, the first folder as parent and Api at order 20", () => {
    const { rows, index, configs } = world(["web-app", "web-app-api"]);
    const assessment = assessGroupSelection(rows, configs, index);
    const initial = initialGroupForm(rows, index, assessment);
    expect(initial).toEqual({
      form: {
        label: "Web App",
        id: "web-app",
        parentProjectId: rows[0].id,
        members: { [rows[0].id]: { label: "Web App", order: 10 }, [rows[1].id]: { label: "Api", order: 20 } },
      },
      idEdited: false,
    });
  });

  it("takes an existing group's label, id, parent and component orders, with the id marked edited", () => {
    const { rows, index, configs } = world(["core", "cli", "extra"], {
      cli: { id: "suite", label: "Suite", role: "parent", component: null, order: 0 },
      core: { id: "suite", label: "Suite", role: "component", component: "Core", order: 7 },
    });
    const assessment = assessGroupSelection(rows, configs, index);
    expect(assessment.mode).toBe("expand");
    const initial = initialGroupForm(rows, index, assessment);
    expect(initial?.idEdited).toBe(true);
    expect(initial?.form).toMatchObject({ label: "Suite", id: "suite", parentProjectId: byFolder(rows, "cli").id });
    expect(initial?.form.members[byFolder(rows, "core").id]).toEqual({ label: "Core", order: 7 });
    expect(initial?.form.members[byFolder(rows, "extra").id].order).toBe(30);
  });

  it("is absent when the assessment refuses", () => {
    const { rows, index, configs } = world(["only"]);
    expect(initialGroupForm(rows, index, assessGroupSelection(rows, configs, index))).toBeNull();
  });
});

describe("validateGroupForm", () => {
  const { rows, index, configs } = world(["app", "app-web", "app-cli"]);
  const assessment = assessGroupSelection(rows, configs, index);
  const base = (initialGroupForm(rows, index, assessment) as { form: ProjectGroupForm }).form;
  const member = (folder: string, patch: Partial<{ label: string; order: number }>): ProjectGroupForm => ({
    ...base,
    members: { ...base.members, [byFolder(rows, folder).id]: { ...base.members[byFolder(rows, folder).id], ...patch } },
  });

  it.each<[string, ProjectGroupForm, string | null]>([
    ["a valid proposal", base, null],
    ["a blank product name", { ...base, label: "   " }, "Product name must contain between 1 and 80 characters"],
    ["a control character", { ...base, label: "Bad\u0085name" }, "Product name must contain between 1 and 80 characters"],
    ["an upper-case id", { ...base, id: "App" }, "Group ID must be a lowercase slug using letters, numbers, dots, dashes, or underscores"],
    ["an id of 81 characters", { ...base, id: "a".repeat(81) }, "Group ID must be a lowercase slug using letters, numbers, dots, dashes, or underscores"],
    ["an id of 80 characters", { ...base, id: "a".repeat(80) }, null],
    ["a parent outside the selection", { ...base, parentProjectId: "nowhere" }, "Choose exactly one parent project"],
    ["an empty component label", member("app-web", { label: "  " }), "Enter a component label for app-web"],
    ["API and api", { ...member("app-web", { label: " API " }), members: { ...member("app-web", { label: " API " }).members, [byFolder(rows, "app-cli").id]: { label: "api ", order: 30 } } }, "Component labels must be unique within the group"],
    ["an empty order", member("app-cli", { order: Number.NaN }), "Order for app-cli must be a whole number from 0 to 9999"],
    ["order 10000", member("app-cli", { order: 10000 }), "Order for app-cli must be a whole number from 0 to 9999"],
    ["order 2.5", member("app-cli", { order: 2.5 }), "Order for app-cli must be a whole number from 0 to 9999"],
    ["order 0", member("app-cli", { order: 0 }), null],
  ])("%s", (_name, form, message) => {
    expect(validateGroupForm(form, rows, index, assessment)).toBe(message);
  });

  it("refuses an id another group uses outside the selection and allows the existing group's own", () => {
    const other = world(["a", "b", "c", "d"], {
      c: { id: "taken", label: "Taken", role: "parent", component: null, order: 0 },
      d: { id: "taken", label: "Taken", role: "component", component: "D", order: 10 },
    });
    const pair = [byFolder(other.rows, "a"), byFolder(other.rows, "b")];
    const pairAssessment = assessGroupSelection(pair, other.configs, other.index);
    const form = (initialGroupForm(pair, other.index, pairAssessment) as { form: ProjectGroupForm }).form;
    expect(validateGroupForm({ ...form, id: "taken" }, pair, other.index, pairAssessment)).toBe('Group ID "taken" is already used by Taken');
    const members = [byFolder(other.rows, "c"), byFolder(other.rows, "d")];
    const editing = assessGroupSelection(members, other.configs, other.index);
    const own = (initialGroupForm(members, other.index, editing) as { form: ProjectGroupForm }).form;
    expect(validateGroupForm(own, members, other.index, editing)).toBeNull();
  });
});

describe("the batch", () => {
  const { rows, index, configs } = world(["web-app", "web-app-api"], {}, { "web-app-api": null });
  const assessment = assessGroupSelection(rows, configs, index);

  it("sends the parent at order 0 without component, and null for a missing configuration file", () => {
    expect(assessment.allowed).toBe(true);
    const form = (initialGroupForm(rows, index, assessment) as { form: ProjectGroupForm }).form;
    expect(groupBatch({ ...form, label: "  Web App " }, rows, configs)).toEqual([
      {
        local: { rootId: "work", folder: "web-app" },
        expectedFingerprint: "fp-web-app",
        expectedProjectIdentity: null,
        group: { id: "web-app", label: "Web App", role: "parent", component: null, order: 0 },
      },
      {
        local: { rootId: "work", folder: "web-app-api" },
        expectedFingerprint: null,
        expectedProjectIdentity: null,
        group: { id: "web-app", label: "Web App", role: "component", component: "Api", order: 20 },
      },
    ]);
  });

  it("takes the preview's identities, and names what the preview left out", () => {
    const form = (initialGroupForm(rows, index, assessment) as { form: ProjectGroupForm }).form;
    const batch = groupBatch(form, rows, configs);
    const entry = (folder: string, projectIdentity: string) => ({ local: { rootId: "work", folder }, projectIdentity, action: "update" as const, contents: "" });
    const reviewed = reviewedGroupBatch(batch, [entry("web-app", "id-1"), entry("web-app-api", "id-2")]);
    expect(typeof reviewed === "string" ? reviewed : reviewed.map((member) => member.expectedProjectIdentity)).toEqual(["id-1", "id-2"]);
    expect(reviewedGroupBatch(batch, [entry("web-app", "id-1"), entry("web-app", "id-1")])).toBe("The native preview did not return every selected project");
    expect(reviewedGroupBatch(batch, [entry("web-app", "id-1"), entry("elsewhere", "id-3")])).toBe("The native preview omitted web-app-api");
    expect(sameGroupBatch(batch, reviewed as never)).toBe(true);
    const relabelled = groupBatch({ ...form, members: { ...form.members, [rows[1].id]: { label: "Server", order: 20 } } }, rows, configs);
    expect(sameGroupBatch(relabelled, reviewed as never)).toBe(false);
    expect(sameGroupBatch(batch, null)).toBe(false);
  });

  it("changes its selection identity with a fingerprint, never with a new row object", () => {
    const again = world(["web-app", "web-app-api"], {}, { "web-app-api": null });
    expect(groupSelectionIdentity(again.rows, again.configs, assessment)).toBe(groupSelectionIdentity(rows, configs, assessment));
    const changed = world(["web-app", "web-app-api"], {}, { "web-app": "fp-new", "web-app-api": null });
    expect(groupSelectionIdentity(changed.rows, changed.configs, assessment)).not.toBe(groupSelectionIdentity(rows, configs, assessment));
  });
});
