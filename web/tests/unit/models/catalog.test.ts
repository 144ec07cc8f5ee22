import { describe, expect, it } from "vitest";

import type { ProjectCatalog } from "../../../src/api/types";
import {
  CatalogSequence,
  configFileEnabled,
  emptyCatalog,
  linkFor,
  linksOfOwner,
  markedRowIds,
  preferenceFor,
  preferenceKeysOf,
  protectionFor,
  readRowPreferences,
  ROW_PREFERENCES_KEY,
  sessionsFor,
  togglePreference,
  type RowPreferences,
} from "../../../src/models/catalog";
import { matchProjects, type ProjectRow } from "../../../src/models/inventory";
import { moveFoldedPreferenceKeys } from "../../../src/models/foldedKeys";
import { local, MemoryStorage, repo } from "./fixtures";

const catalog = (overrides: Partial<ProjectCatalog>): ProjectCatalog => ({ ...emptyCatalog(), ...overrides });

describe("catalog lookups", () => {
  const links = [
    { owner: "Octo", local: { rootId: "work", folder: "App" }, repository: "app", updatedAt: 1 },
    { owner: "octo", local: { rootId: "work", folder: "app" }, repository: "other", updatedAt: 2 },
    { owner: "someone", local: { rootId: "work", folder: "tool" }, repository: null, updatedAt: 3 },
  ];

  it("lists the owner's links in catalog order and finds a folder's first link", () => {
    expect(linksOfOwner(catalog({ links }), "OCTO")).toEqual([
      { rootId: "work", folder: "App", repository: "app" },
      { rootId: "work", folder: "app", repository: "other" },
    ]);
    expect(linkFor(catalog({ links }), "octo", { rootId: "work", folder: "App" })?.repository).toBe("app");
    expect(linkFor(catalog({ links }), "OCTO", { rootId: "work", folder: "app" })?.repository).toBe("other");
    // "App", "app" and "APP" are three folders on Linux.
    expect(linkFor(catalog({ links }), "octo", { rootId: "work", folder: "APP" })).toBeNull();
    expect(linkFor(catalog({ links }), "octo", { rootId: "work", folder: "tool" })).toBeNull();
  });

  it("protects a repository row by its repository and by its matched folder", () => {
    const byRepository = catalog({ protections: [{ local: null, github: { owner: "OCTO", name: "App" }, reason: "prod", updatedAt: 1 }] });
    const byFolder = catalog({ protections: [{ local: { rootId: "work", folder: "app" }, github: null, reason: "", updatedAt: 1 }] });
    const [githubOnly] = matchProjects([], [repo("app")], "octo", true, null, []);
    const [matched] = matchProjects([local("app")], [repo("app")], "octo", true, null, []);
    const [localOnly] = matchProjects([local("app")], [], "octo", true, null, []);
    expect(protectionFor(byRepository, "octo", githubOnly)?.reason).toBe("prod");
    expect(protectionFor(byRepository, "someone", githubOnly)).toBeNull();
    expect(protectionFor(byFolder, "octo", githubOnly)).toBeNull();
    expect(protectionFor(byFolder, "octo", localOnly)).not.toBeNull();
    expect(protectionFor(byFolder, "octo", matched)).not.toBeNull();
  });

  it("protects only the folder named exactly, not its case-only sibling", () => {
    const protections = [
      { local: { rootId: "work", folder: "app" }, github: null, reason: "keep lowercase", updatedAt: 1 },
      { local: { rootId: "work", folder: "Tool" }, github: null, reason: "keep upper", updatedAt: 2 },
    ];
    const rows = matchProjects([local("App"), local("app"), local("tool"), local("Tool")], [], "octo", true, null, []);
    const reasons = rows.map((row) => [row.local?.folder, protectionFor(catalog({ protections }), "octo", row)?.reason ?? null]);
    expect(reasons).toEqual([
      ["App", null],
      ["app", "keep lowercase"],
      ["tool", null],
      ["Tool", "keep upper"],
    ]);
  });

  it.each([
    ["no local project", undefined, [], false],
    ["no override", { rootId: "work", folder: "a" }, [], true],
    ["an override that enables", { rootId: "work", folder: "a" }, [{ local: { rootId: "work", folder: "a" }, enabled: true, updatedAt: 1 }], true],
    ["an override that disables", { rootId: "work", folder: "a" }, [{ local: { rootId: "work", folder: "a" }, enabled: false, updatedAt: 1 }], false],
    ["an override of a case-only sibling", { rootId: "work", folder: "a" }, [{ local: { rootId: "work", folder: "A" }, enabled: false, updatedAt: 1 }], true],
  ])("decides the configuration file with %s", (_name, subject, overrides, enabled) => {
    expect(configFileEnabled(catalog({ projectConfigOverrides: overrides }), subject)).toBe(enabled);
  });

  it("treats a missing override list of an older answer as empty", () => {
    const older = catalog({});
    delete older.projectConfigOverrides;
    expect(configFileEnabled(older, { rootId: "work", folder: "a" })).toBe(true);
  });

  it("finds agent sessions by exact root and folder", () => {
    const sessions = [
      { local: { rootId: "work", folder: "App" }, sessionId: "1" },
      { local: { rootId: "work", folder: "app" }, sessionId: "2" },
    ];
    expect(sessionsFor(catalog({ agentSessions: sessions }), { rootId: "work", folder: "app" }).map((s) => s.sessionId)).toEqual(["2"]);
  });
});

describe("CatalogSequence", () => {
  it("drops a load answer that arrives after a change's answer", () => {
    const sequence = new CatalogSequence();
    const slowLoad = sequence.beginLoad();
    sequence.change();
    expect(sequence.loadMayApply(slowLoad)).toBe(false);
    const freshLoad = sequence.beginLoad();
    expect(sequence.loadMayApply(freshLoad)).toBe(true);
  });
});

describe("row preferences", () => {
  const [matched] = matchProjects([local("App")], [repo("app")], "Octo", true, null, []);
  const [localOnly] = matchProjects([local("tool")], [], "Octo", true, null, []);

  it("lists the row's own key, then the older forms", () => {
    expect(preferenceKeysOf("Octo", matched)).toEqual(["octo/github:app", "octo/local:work:App", "octo/app"]);
  });

  it("moves a mark kept under an older key to the row's own key and removes the record when cleared", () => {
    const storage = new MemoryStorage();
    storage.setItem(ROW_PREFERENCES_KEY, JSON.stringify({ "octo/local:tool": { favorite: true, pinned: false } }));
    let preferences = readRowPreferences(storage);
    preferences = togglePreference(storage, preferences, "Octo", localOnly, "pinned");
    expect(JSON.parse(storage.getItem(ROW_PREFERENCES_KEY) as string)).toEqual({ "octo/local:work:tool": { favorite: true, pinned: true } });
    preferences = togglePreference(storage, preferences, "Octo", localOnly, "favorite");
    preferences = togglePreference(storage, preferences, "Octo", localOnly, "pinned");
    expect(preferences).toEqual({});
    expect(storage.getItem(ROW_PREFERENCES_KEY)).toBe("{}");
  });

  describe("of case-only sibling folders", () => {
    // Sib and sib are siblings, so are APP and App; Solo is alone in its root.
    const locals = ["Sib", "sib", "Solo", "APP", "App"].map((folder) => local(folder));
    const rows = matchProjects(locals, [], "Octo", true, null, []);
    const rowOf = (folder: string) => rows.find((row) => row.local?.folder === folder) as ProjectRow;
    // What earlier pages stored: every key in lower case; the first load moved it.
    const stored = moveFoldedPreferenceKeys(
      {
        "octo/local:work:sib": { favorite: true, pinned: false },
        "octo/local:work:solo": { favorite: false, pinned: true },
        "octo/local:work:app": { favorite: true, pinned: true },
      },
      locals,
      ["work"],
    );

    it.each([
      ["Sib", ["octo/local:work:Sib"], null],
      ["sib", ["octo/local:work:sib", "octo/local:sib"], { favorite: true, pinned: false }],
      ["Solo", ["octo/local:work:Solo"], { favorite: false, pinned: true }],
      ["APP", ["octo/local:work:APP"], null],
      ["App", ["octo/local:work:App"], null],
    ])("%s reads its keys %j", (folder, keys, value) => {
      expect(preferenceKeysOf("Octo", rowOf(folder))).toEqual(keys);
      expect(preferenceFor(stored, "Octo", rowOf(folder))).toEqual(value);
    });

    it("marks each folder on its own key, and never drops another folder's", () => {
      const storage = new MemoryStorage();
      let preferences: RowPreferences = structuredClone(stored);
      preferences = togglePreference(storage, preferences, "Octo", rowOf("Sib"), "pinned");
      preferences = togglePreference(storage, preferences, "Octo", rowOf("Solo"), "favorite");
      preferences = togglePreference(storage, preferences, "Octo", rowOf("App"), "favorite");
      expect(JSON.parse(storage.getItem(ROW_PREFERENCES_KEY) as string)).toEqual({
        "octo/local:work:sib": { favorite: true, pinned: false },
        "octo/local:work:Sib": { favorite: false, pinned: true },
        "octo/local:work:Solo": { favorite: true, pinned: true },
        "octo/local:work:app": { favorite: true, pinned: true },
        "octo/local:work:App": { favorite: true, pinned: false },
      });
      const marks = markedRowIds(preferences, "octo", rows);
      expect([...marks.favorites].sort()).toEqual(["local:work:App", "local:work:Solo", "local:work:sib"]);
      expect([...marks.pinned].sort()).toEqual(["local:work:Sib", "local:work:Solo"]);
    });
  });

  it("shows marks only to the login that made them", () => {
    const storage = new MemoryStorage();
    const preferences = togglePreference(storage, {}, "octo", matched, "favorite");
    expect(markedRowIds(preferences, "octo", [matched]).favorites.has(matched.id)).toBe(true);
    expect(markedRowIds(preferences, "someone", [matched]).favorites.size).toBe(0);
    expect(markedRowIds(preferences, "", [matched]).favorites.size).toBe(0);
  });

  it.each(["not json", "[1,2]", "null", '"text"'])("reads the unreadable text %s as empty", (text) => {
    const storage = new MemoryStorage();
    storage.setItem(ROW_PREFERENCES_KEY, text);
    expect(readRowPreferences(storage)).toEqual({});
  });
});
