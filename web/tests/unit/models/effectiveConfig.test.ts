import { describe, expect, it } from "vitest";

import type { MetadataStore, ProjectConfigState } from "../../../src/api/types";
import { emptyCatalog } from "../../../src/models/catalog";
import {
  destructiveConfirmationMatches,
  effectiveConfigFor,
  isCommandKeyOfProject,
  projectCommandBlocker,
  projectCommandKey,
  recheckRetriedCommand,
} from "../../../src/models/effectiveConfig";
import { matchProjects } from "../../../src/models/inventory";
import { emptyMetadataStore } from "../../../src/models/metadata";
import { loadedConfig, local } from "./fixtures";

const definition = (id: string, label: string) => ({ id, label, color: "#000000", description: "", order: 0 });

const store: MetadataStore = {
  ...emptyMetadataStore(),
  categories: [definition("cat-web", "Web Apps"), definition("cat-tools", "Tools")],
  roles: [definition("role-lib", "Library")],
  tags: [definition("tag-ts", "TypeScript"), definition("tag-rust", "Rust")],
  pillars: [definition("pillar-a", "Growth")],
};

const command = { index: 2, name: "build", argv: ["npm", "run", "build"], destructive: false };

function rowWith(config: ProjectConfigState | null, overrides: Parameters<typeof local>[1] = {}) {
  return matchProjects([local("app", { projectConfig: config, ...overrides })], [], "octo", true, null, [])[0];
}

describe("effectiveConfigFor", () => {
  it("fills empty fields from the file's defaults and warns about unknown labels", () => {
    const row = rowWith(
      loadedConfig({
        defaults: { category: "web apps ", role: "Maintainer", priority: 4, tags: ["rust", "Go", "RUST"], pillars: [] },
        commands: [command],
        group: { id: "suite", label: "Suite", role: "parent", component: null, order: 0 },
        iconDataUrl: "data:image/png;base64,AAAA",
      }),
      { projectIconDataUrl: "data:image/png;base64,BBBB" },
    );
    const effective = effectiveConfigFor(store, emptyCatalog(), "octo", row);
    expect(effective.metadata).toMatchObject({ categoryId: "cat-web", roleId: null, priority: 4, tagIds: ["tag-rust"], pillarIds: [] });
    expect(effective.appliedFields).toEqual(["category", "priority", "tags"]);
    expect(effective.issues.map((issue) => [issue.code, issue.field, issue.message, issue.severity])).toEqual([
      ["unknown-definition", "defaults.role", 'Role "Maintainer" is not defined in Vantorel and was ignored', "warning"],
      ["unknown-definition", "defaults.tags", 'Tag "Go" is not defined in Vantorel and was ignored', "warning"],
    ]);
    expect(effective).toMatchObject({ enabled: true, commands: [command], iconSource: "config", iconDataUrl: "data:image/png;base64,AAAA" });
    expect(effective.group?.id).toBe("suite");
  });

  it("lets stored values win without an issue for a known default", () => {
    const row = rowWith(loadedConfig({ defaults: { category: "Tools", role: null, priority: 2, tags: ["Rust"], pillars: ["Growth"] } }));
    const stored: MetadataStore = {
      ...store,
      projects: { "local:work:app": { categoryId: "cat-web", tagIds: ["tag-ts"], roleId: null, priority: 5, pillarIds: [], notes: "", resources: [] } },
    };
    const effective = effectiveConfigFor(stored, emptyCatalog(), "octo", row);
    expect(effective.metadata).toMatchObject({ categoryId: "cat-web", priority: 5, tagIds: ["tag-ts"], pillarIds: ["pillar-a"] });
    expect(effective.appliedFields).toEqual(["pillars"]);
    expect(effective.issues).toEqual([]);
  });

  it.each([0, 6, 2.5])("ignores the default priority %s silently", (priority) => {
    const row = rowWith(loadedConfig({ defaults: { category: null, role: null, priority, tags: [], pillars: [] } }));
    const effective = effectiveConfigFor(store, emptyCatalog(), "octo", row);
    expect([effective.metadata.priority, effective.appliedFields, effective.issues]).toEqual([null, [], []]);
  });

  it("applies nothing of a switched-off file but keeps its issues and the conventional icon", () => {
    const warning = { code: "invalid-icon", severity: "warning" as const, field: "icon", message: "Project icon does not exist: x.png", line: null, column: null };
    const row = rowWith(
      loadedConfig({ defaults: { category: "Tools", role: null, priority: 1, tags: [], pillars: [] }, commands: [command], iconDataUrl: "data:a", issues: [warning] }),
      { projectIconDataUrl: "data:b", projectIconWarning: "icon.png: broken" },
    );
    const catalog = { ...emptyCatalog(), projectConfigOverrides: [{ local: { rootId: "work", folder: "app" }, enabled: false, updatedAt: 1 }] };
    const effective = effectiveConfigFor(store, catalog, "octo", row);
    expect(effective).toMatchObject({ enabled: false, group: null, commands: [], iconDataUrl: "data:b", iconSource: "conventional", appliedFields: [] });
    expect(effective.metadata.categoryId).toBeNull();
    expect(effective.issues.map((issue) => issue.code)).toEqual(["invalid-icon", "invalid-conventional-icon"]);
    expect(effective.issues[1]).toMatchObject({ field: "projectIcon", message: "icon.png: broken", severity: "warning" });
  });

  it("takes only the issues of an invalid file", () => {
    const invalid: ProjectConfigState = {
      ...loadedConfig(),
      state: "invalid",
      defaults: null,
      fingerprint: null,
      issues: [{ code: "config-syntax", severity: "error", field: null, message: "Could not parse .vantorel.yaml: x", line: 1, column: 2 }],
    };
    const effective = effectiveConfigFor(store, emptyCatalog(), "octo", rowWith(invalid));
    expect(effective).toMatchObject({ enabled: true, commands: [], group: null, iconDataUrl: null, iconSource: null, appliedFields: [] });
    expect(effective.issues).toHaveLength(1);
  });
});

describe("project commands", () => {
  const project = { rootId: "work", folder: "app" };
  const key = projectCommandKey(project, command);

  it("keys a command by root, folder and index", () => {
    expect(key).toBe("work\u0000app\u00002");
    expect(isCommandKeyOfProject(key, project)).toBe(true);
    expect(isCommandKeyOfProject(key, { rootId: "work", folder: "ap" })).toBe(false);
  });

  it.each([
    ["the scan is running", false, "f", "d", false, null, "Wait for the workspace scan to finish"],
    ["no fingerprint", true, null, "d", false, null, "Refresh Vantorel before running this project command"],
    ["no directory identity", true, "f", null, false, null, "Refresh Vantorel before running this project command"],
    ["this command runs", true, "f", "d", true, key, "Running build"],
    ["another command runs", true, "f", "d", true, "work\u0000app\u00001", "Another local project operation is in progress"],
    ["another operation is busy", true, "f", "d", true, null, "Another local project operation is in progress"],
    ["nothing blocks", true, "f", "d", false, null, null],
  ])("blocks when %s", (_name, ready, fingerprint, identity, busy, running, reason) => {
    expect(projectCommandBlocker(ready, fingerprint, identity, busy, running, key, "build")).toBe(reason);
  });

  it("repeats a command only while the configuration is unchanged", () => {
    expect(recheckRetriedCommand([command], "a", "b", 2, "build")).toEqual({
      command: null,
      error: "The project command configuration changed. Choose the command again.",
    });
    expect(recheckRetriedCommand([command], null, null, 2, "build").error).toBe("The project command configuration changed. Choose the command again.");
    expect(recheckRetriedCommand([command], "a", "a", 2, "build")).toEqual({ command, error: null });
    expect(recheckRetriedCommand([command], "a", "a", 2, "test").error).toBe(
      "The original project command is no longer available. Choose a command again.",
    );
  });

  it("accepts a destructive confirmation only when typed exactly", () => {
    const destructive = { ...command, destructive: true, name: "Wipe" };
    expect(destructiveConfirmationMatches(destructive, "Wipe")).toBe(true);
    expect(destructiveConfirmationMatches(destructive, "wipe")).toBe(false);
    expect(destructiveConfirmationMatches(command, "build")).toBe(false);
  });
});
