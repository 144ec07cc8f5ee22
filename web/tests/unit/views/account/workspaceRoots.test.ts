import { describe, expect, it } from "vitest";
import type { WorkspaceSettings } from "../../../../src/api";
import {
  addWorkspaceRoot,
  isMonitoredPath,
  removeWorkspaceRoot,
  workspaceLabelFromPath,
  workspaceRootFromPath,
} from "../../../../src/views/account/workspaceRoots";

const root = (id: string, path = `/work/${id}`) => ({ id, label: id, path });
const settings = (defaultRootId: string | null, ...ids: string[]): WorkspaceSettings => ({
  schemaVersion: 2,
  defaultRootId,
  roots: ids.map((id) => root(id)),
  warning: "kept",
});

describe("workspace labels from paths", () => {
  it.each([
    ["/home/ada/code", "code"],
    ["/home/ada/code/", "code"],
    ["/home/ada/code//", "code"],
    ["C:\\Users\\ada\\Projects", "Projects"],
    ["C:\\Users\\ada\\Projects\\", "Projects"],
    ["C:\\", "C:"],
    ["D:/mixed\\separators/last", "last"],
    ["\\\\server\\share", "share"],
    ["relative", "relative"],
    ["/", "Workspace"],
    ["\\/\\", "Workspace"],
    ["", "Workspace"],
    // A last piece of white space only: the core trims a label of it to nothing.
    ["/home/ada/ ", "Workspace"],
    ["/home/ada/ /", "Workspace"],
    ["/home/ada/\u3000", "Workspace"],
    ["/home/ada/\t\u00a0\u2028\u0085", "Workspace"],
    ["C:\\Users\\ada\\  \\", "Workspace"],
    // White space around other characters is a name the core keeps (trimmed).
    [" /home/ada/ code ", " code "],
    ["/home/ada/\u3000code", "\u3000code"],
    // Not white space to the core, so the piece is a label of its own.
    ["/home/ada/\ufeff", "\ufeff"],
    ["/home/ada/\u200b", "\u200b"],
  ])("%j is labelled %j", (path, label) => {
    expect(workspaceLabelFromPath(path)).toBe(label);
  });
});

describe("long folder names are cut to the 80 characters a label may hold", () => {
  const b = (n: number) => "b".repeat(n);
  const han = (n: number) => "\u6f22".repeat(n);
  const face = "\u{1F600}";
  it.each([
    ["80 ASCII letters stay whole", b(80), b(80)],
    ["81 ASCII letters", b(81), b(80)],
    ["200 ASCII letters", b(200), b(80)],
    ["80 CJK characters stay whole", han(80), han(80)],
    ["81 CJK characters", han(81), han(80)],
    ["an astral character as the 80th stays whole", b(79) + face + face, b(79) + face],
    ["an astral character as the 81st is left out", b(80) + face, b(80)],
    ["81 astral characters", face.repeat(81), face.repeat(80)],
    // The core counts after trimming, so white space around 80 characters is no reason to cut.
    ["white space around 80 characters", ` ${b(80)}\u3000`, ` ${b(80)}\u3000`],
    ["white space before 81 characters", `\u3000 ${b(81)}`, b(80)],
    ["white space left at the cut", `${b(79)} c${b(5)}`, b(79)],
  ])("%s", (_name, folder, label) => {
    expect(workspaceLabelFromPath(`/home/ada/${folder}/`)).toBe(label);
    expect(workspaceRootFromPath(`/home/ada/${folder}`)).toMatchObject({ label, path: `/home/ada/${folder}` });
  });
});

describe("adding and removing roots", () => {
  it("makes the first root the checkout destination and keeps an existing one", () => {
    const first = addWorkspaceRoot(settings(null), root("a"));
    expect(first).toEqual({ schemaVersion: 2, defaultRootId: "a", roots: [root("a")], warning: "kept" });
    const second = addWorkspaceRoot(first, root("b"));
    expect(second.defaultRootId).toBe("a");
    expect(second.roots.map((entry) => entry.id)).toEqual(["a", "b"]);
    expect(first.roots).toHaveLength(1);
  });

  it.each([
    ["the destination moves to the first remaining root", settings("b", "a", "b", "c"), "b", "a", ["a", "c"]],
    ["another root leaves the destination", settings("c", "a", "b", "c"), "a", "c", ["b", "c"]],
    ["the last root leaves no destination", settings("a", "a"), "a", null, []],
    ["an unknown id changes nothing", settings("a", "a", "b"), "z", "a", ["a", "b"]],
  ] as const)("removing: %s", (_name, before, id, destination, remaining) => {
    const after = removeWorkspaceRoot(before, id);
    expect(after.defaultRootId).toBe(destination);
    expect(after.roots.map((entry) => entry.id)).toEqual(remaining);
    expect(after.warning).toBe("kept");
    expect(before.roots.length).toBeGreaterThanOrEqual(after.roots.length);
  });

  it("names a chosen folder after its last piece with a fresh id", () => {
    const one = workspaceRootFromPath("/srv/projects/");
    const two = workspaceRootFromPath("/srv/projects/");
    expect(one).toMatchObject({ label: "projects", path: "/srv/projects/" });
    expect(one.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(one.id).not.toBe(two.id);
  });

  it("treats only the exact path as already monitored", () => {
    const current: WorkspaceSettings = { schemaVersion: 2, defaultRootId: "a", roots: [root("a", "/work/Code")] };
    expect(isMonitoredPath(current, "/work/Code")).toBe(true);
    for (const other of ["/work/code", "/work/Code/", "/work/Code/sub"]) {
      expect(isMonitoredPath(current, other)).toBe(false);
    }
  });
});
