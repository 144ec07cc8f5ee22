import { describe, expect, it } from "vitest";

import {
  AccountGeneration,
  compareByteOrder,
  githubRemoteOf,
  isPublishable,
  locatorKey,
  matchProjects,
  matchProvenanceLabel,
  parseRemoteUrl,
  resolveLocalExactly,
  resolveLocator,
  runPool,
  sameLocal,
  suggestRepositoryName,
  toLocator,
  type OwnerLink,
  type ProjectRow,
} from "../../../src/models/inventory";
import { local, repo } from "./fixtures";

describe("parseRemoteUrl", () => {
  it.each([
    ["git@github.com:Owner/Repo.git", { host: "github.com", owner: "owner", name: "Repo" }],
    ["https://github.com/Owner/Repo.git/", { host: "github.com", owner: "owner", name: "Repo" }],
    ["https://user:secret@GitHub.com:8443/Owner/Repo", { host: "github.com", owner: "owner", name: "Repo" }],
    ["ssh://git@ssh.github.com:443/Owner/Repo.git", { host: "github.com", owner: "owner", name: "Repo" }],
    ["git@SSH.GITHUB.COM:Owner/Repo.git", { host: "github.com", owner: "owner", name: "Repo" }],
    ["https://ssh.github.com/Owner/Repo", { host: "ssh.github.com", owner: "owner", name: "Repo" }],
    ["git://gitlab.com/Group/Tool.GIT", { host: "gitlab.com", owner: "group", name: "Tool.GIT" }],
    ["[::1]:team/app.git", { host: "[::1]", owner: "team", name: "app" }],
    ["github.com:owner/app", { host: "github.com", owner: "owner", name: "app" }],
  ])("parses %s", (text, expected) => {
    expect(parseRemoteUrl(text)).toEqual(expected);
  });

  it.each([
    "https://github.com/Owner/Repo/tree/main",
    "file:///srv/git/owner/repo.git",
    "C:/code/owner/repo",
    "C:\\code\\owner\\repo",
    "https://github.com/Owner/My Repo",
    "git@github.com:Owner/Repo.git\n",
    "https://github.com/Owner/.git",
    "https://github.com/Owner",
    "ftp://github.com/Owner/Repo",
    "git@github.com:",
    "/srv/git/repo.git",
  ])("refuses %s", (text) => {
    expect(parseRemoteUrl(text)).toBeNull();
  });

  it("counts an ssh URL to the port-443 host as GitHub but not an https one", () => {
    const ssh = local("app", { remote: "ssh://git@ssh.github.com:443/octo/app.git" });
    const https = local("app", { remote: "https://ssh.github.com/octo/app.git" });
    expect(githubRemoteOf(ssh)).toEqual({ host: "github.com", owner: "octo", name: "app" });
    expect(githubRemoteOf(https)).toBeNull();
  });
});

describe("githubRemoteOf", () => {
  it("prefers the remote named github when the primary remote is elsewhere", () => {
    const entry = local("app", {
      remote: "https://gitlab.com/octo/app.git",
      remotes: [
        { name: "origin", url: "https://gitlab.com/octo/app.git" },
        { name: "fork", url: "https://github.com/someone/app.git" },
        { name: "github", url: "git@github.com:octo/app.git" },
      ],
    });
    expect(githubRemoteOf(entry)?.owner).toBe("octo");
  });

  it("has none with two GitHub remotes to different repositories and none named github", () => {
    const entry = local("app", {
      remote: "https://gitlab.com/octo/app.git",
      remotes: [
        { name: "a", url: "https://github.com/octo/app.git" },
        { name: "b", url: "https://github.com/octo/other.git" },
      ],
    });
    expect(githubRemoteOf(entry)).toBeNull();
  });

  it("collapses two remotes to one repository spelled differently", () => {
    const entry = local("app", {
      remote: null,
      remotes: [
        { name: "a", url: "https://github.com/Octo/App.git" },
        { name: "b", url: "git@github.com:octo/app" },
      ],
    });
    expect(githubRemoteOf(entry)).toEqual({ host: "github.com", owner: "octo", name: "App" });
  });

  it("has none when the remotes could not be read", () => {
    expect(githubRemoteOf(local("app", { remote: "https://github.com/octo/app", remoteError: "x" }))).toBeNull();
  });
});

const byId = (rows: ProjectRow[]) => Object.fromEntries(rows.map((row) => [row.id, row]));

describe("matchProjects", () => {
  it("matches by explicit link, then by remote, then by folder name, each claiming once", () => {
    const locals = [
      local("renamed", { remote: null }),
      local("clone", { remote: "git@github.com:octo/api.git" }),
      local("web", { remote: null }),
      local("other-web", { remote: "git@github.com:octo/web.git" }),
    ];
    const links: OwnerLink[] = [{ rootId: "work", folder: "renamed", repository: "Site" }];
    const rows = byId(matchProjects(locals, [repo("site"), repo("api"), repo("web")], "Octo", true, null, links));
    expect(rows["github:site"]).toMatchObject({ matchProvenance: "explicit", linkOverride: "Site", status: "no-remote" });
    expect(rows["github:site"].local?.folder).toBe("renamed");
    expect(rows["github:api"]).toMatchObject({ matchProvenance: "remote", status: "local-github" });
    // The remote pass runs over every folder before the folder-name pass.
    expect(rows["github:web"].local?.folder).toBe("other-web");
    expect(rows["github:web"].matchProvenance).toBe("remote");
    expect(rows["local:work:web"]).toMatchObject({ status: "no-remote", repo: null });
    expect(rows["local:work:web"]).not.toHaveProperty("linkOverride");
  });

  it("keeps a folder linked without repository out of automatic matching", () => {
    const locals = [local("app", { remote: "git@github.com:octo/app.git" })];
    const rows = matchProjects(locals, [repo("app")], "octo", true, null, [{ rootId: "work", folder: "app", repository: null }]);
    expect(rows.map((row) => [row.id, row.status, row.linkOverride])).toEqual([
      ["github:app", "github-only", undefined],
      ["local:work:app", "other-remote", null],
    ]);
    expect(matchProvenanceLabel(rows[1])).toBe("Automatic matching explicitly disabled");
    expect(matchProvenanceLabel(rows[0])).toBe("No local ↔ GitHub match");
  });

  it("lets the first of two links to one repository claim it", () => {
    const links: OwnerLink[] = [
      { rootId: "work", folder: "a", repository: "app" },
      { rootId: "work", folder: "b", repository: "APP" },
      { rootId: "work", folder: "A", repository: "other" },
    ];
    const rows = byId(matchProjects([local("a"), local("b")], [repo("app")], "octo", true, null, links));
    expect(rows["github:app"].local?.folder).toBe("a");
    expect(rows["github:app"].linkOverride).toBe("app");
    expect(rows["local:work:b"].linkOverride).toBe("APP");
  });

  it("gives each of two case-only sibling folders its own link", () => {
    const links: OwnerLink[] = [
      { rootId: "work", folder: "App", repository: "one" },
      { rootId: "work", folder: "app", repository: "two" },
      { rootId: "work", folder: "Lib", repository: null },
    ];
    const locals = [local("App"), local("app"), local("Lib"), local("lib")];
    const rows = matchProjects(locals, [repo("one"), repo("two"), repo("lib")], "octo", true, null, links);
    expect(rows.map((row) => [row.id, row.local?.folder ?? null, row.matchProvenance, row.linkOverride])).toEqual([
      ["github:one", "App", "explicit", "one"],
      ["github:two", "app", "explicit", "two"],
      // "Lib" is kept out of automatic matching; its sibling "lib" is not.
      ["github:lib", "lib", "folder-name", undefined],
      ["local:work:Lib", "Lib", null, null],
    ]);
  });

  it("gives case-only sibling folders a row each, and marks them as siblings", () => {
    const locals = [local("Sib"), local("sib"), local("SIB", { rootId: "home" }), local("solo"), local("Site")];
    const rows = matchProjects(locals, [repo("site")], "octo", true, null, []);
    expect(rows.map((row) => [row.id, row.local?.rootId, row.local?.folder, row.hasCaseSibling ?? false])).toEqual([
      ["github:site", "work", "Site", false],
      ["local:work:Sib", "work", "Sib", true],
      ["local:work:sib", "work", "sib", true],
      // A folder of another root is no sibling.
      ["local:home:SIB", "home", "SIB", false],
      ["local:work:solo", "work", "solo", false],
    ]);
  });

  it("matches another owner's remote only by folder name, as other-remote", () => {
    const rows = matchProjects([local("app", { remote: "git@github.com:someone/app.git" })], [repo("App")], "octo", true, null, []);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ id: "github:app", matchProvenance: "folder-name", status: "other-remote" });
  });

  it("gives a folder name shared by two roots to the first folder in scan order", () => {
    const locals = [local("app", { rootId: "one" }), local("app", { rootId: "two" })];
    const rows = matchProjects(locals, [repo("app")], "octo", true, null, []);
    expect(rows.map((row) => [row.id, row.local?.rootId])).toEqual([
      ["github:app", "one"],
      ["local:two:app", "two"],
    ]);
  });

  describe("pairs a repository with the same one of its case siblings, whatever the scan order", () => {
    const orders = (folders: string[]): string[][] =>
      folders.length <= 1 ? [folders] : folders.flatMap((first) => orders(folders.filter((folder) => folder !== first)).map((rest) => [first, ...rest]));
    it.each([
      ["SIB", ["Sib", "sib"], "Sib"],
      ["SIB", ["Sib", "sib", "unrelated"], "Sib"],
      ["sib", ["Sib", "sib", "SIB"], "sib"],
      ["Sib", ["SIB", "sib", "Sib"], "Sib"],
      ["SIB", ["sib", "SIB", "Sib"], "SIB"],
      ["sIB", ["sib", "SIB", "Sib"], "SIB"],
    ])("%s among %j pairs with %s", (repository, folders, paired) => {
      for (const order of orders(folders)) {
        const rows = matchProjects(order.map((folder) => local(folder)), [repo(repository)], "octo", true, null, []);
        const [repositoryRow] = rows;
        expect(repositoryRow.local?.folder, `scan order ${JSON.stringify(order)}`).toBe(paired);
        expect(repositoryRow.matchProvenance).toBe("folder-name");
      }
    });
  });

  describe("pairs a repository with the same one of the case siblings cloned from it, whatever the scan order", () => {
    const orders = (folders: string[]): string[][] =>
      folders.length <= 1 ? [folders] : folders.flatMap((first) => orders(folders.filter((folder) => folder !== first)).map((rest) => [first, ...rest]));
    const clone = "https://github.com/octo/SIB.git";
    // Each folder: its name, and whether it is a clone of the repository.
    it.each([
      ["SIB", [["Sib", true], ["sib", true]], "Sib"],
      ["SIB", [["Sib", true], ["sib", true], ["unrelated", false]], "Sib"],
      ["SIB", [["sib", true], ["SIB", true], ["Sib", true]], "SIB"],
      ["sib", [["Sib", true], ["sib", true]], "sib"],
      // The remote pass comes first: a folder spelled like the repository without its remote loses.
      ["SIB", [["Sib", true], ["sib", true], ["SIB", false]], "Sib"],
    ] as Array<[string, Array<[string, boolean]>, string]>)("%s among %j pairs with %s", (repository, folders, paired) => {
      const remotes = new Map(folders);
      for (const order of orders(folders.map(([folder]) => folder))) {
        const locals = order.map((folder) => local(folder, { remote: remotes.get(folder) ? clone : null }));
        const [repositoryRow] = matchProjects(locals, [repo(repository)], "octo", true, null, []);
        expect(repositoryRow.local?.folder, `scan order ${JSON.stringify(order)}`).toBe(paired);
        expect(repositoryRow.matchProvenance).toBe("remote");
      }
    });

    it("gives clones of other names to the first in byte order, whatever the scan order", () => {
      for (const order of [["lib-b", "lib-a"], ["lib-a", "lib-b"]]) {
        const locals = order.map((folder) => local(folder, { remote: "git@github.com:octo/lib.git" }));
        const [repositoryRow] = matchProjects(locals, [repo("lib")], "octo", true, null, []);
        expect(repositoryRow).toMatchObject({ local: { folder: "lib-a" }, matchProvenance: "remote" });
      }
    });
  });

  it.each([
    // Byte order, not the order of UTF-16 code units: U+FB01 (three UTF-8 bytes) comes before U+1F600 (four).
    ["\uFB01", "\u{1F600}", -1],
    ["\u{1F600}", "\uFB01", 1],
    ["Sib", "sib", -1],
    ["sib", "sib", 0],
    ["sib", "sibling", -1],
    ["\u00e9", "z", 1],
  ])("compareByteOrder(%j, %j) has the sign %d", (a, b, sign) => {
    expect(Math.sign(compareByteOrder(a, b))).toBe(sign);
    // JS's own comparison orders the first two the other way.
    if (a === "\uFB01") expect(a < b).toBe(false);
  });

  it.each([
    ["a folder of the default root blocks checkout", "work", true],
    ["a folder of another root does not block while a default root is set", "other", false],
    ["any root blocks when no default root is set", null, true],
  ])("%s", (_name, defaultRoot, blocked) => {
    const rows = matchProjects([local("Tool", { rootId: "work" })], [repo("tool"), repo("free")], "octo", true, defaultRoot, [
      { rootId: "work", folder: "Tool", repository: null },
    ]);
    expect(rows.find((row) => row.id === "github:tool")?.checkoutBlocked).toBe(blocked);
    expect(rows.find((row) => row.id === "github:free")?.checkoutBlocked).toBe(false);
  });

  it("lists only unknown repository rows before the first scan", () => {
    const rows = matchProjects([local("app")], [repo("app"), repo("b")], "octo", false, null, []);
    expect(rows.map((row) => [row.id, row.status, row.local, row.checkoutBlocked])).toEqual([
      ["github:app", "unknown", null, false],
      ["github:b", "unknown", null, false],
    ]);
  });

  it.each([
    [local("n", { isGit: false, gitHealth: null }), "no-git"],
    [local("n", { remoteError: "Inspecting configured Git remotes timed out" }), "unknown"],
    [local("n", { remote: null }), "no-remote"],
    [local("n", { remote: "https://gitlab.com/x/n" }), "other-remote"],
  ])("gives a local-only row its folder's status (%#)", (entry, status) => {
    expect(matchProjects([entry], [], "", true, null, [])[0].status).toBe(status);
  });
});

describe("locators", () => {
  const rows = matchProjects(
    [local("App", { rootId: "work" }), local("app", { rootId: "home" }), local("tool")],
    [repo("site", { url: "https://github.com/Octo/site" })],
    "octo",
    true,
    null,
    [],
  );

  it("names a row by its local project, its repository or its id", () => {
    const site = rows.find((row) => row.id === "github:site") as ProjectRow;
    expect(toLocator(site)).toEqual({ projectId: "github:site", local: null, repository: "site", repositoryOwner: "octo" });
    expect(locatorKey(toLocator(site))).toBe('["github","octo","site"]');
    expect(locatorKey(toLocator(rows[1]))).toBe('["local","work","App"]');
    expect(locatorKey({ projectId: "x", local: null, repository: null, repositoryOwner: null })).toBe('["id","x"]');
  });

  it("resolves a local project by its exact folder only, never by a case-only sibling", () => {
    const folder = (name: string) => ({ projectId: "?", local: { rootId: "work", folder: name }, repository: null, repositoryOwner: null });
    expect(resolveLocator(rows, folder("App"))?.local?.folder).toBe("App");
    expect(resolveLocator(rows, folder("APP"))).toBeNull();
    expect(resolveLocator(rows, { ...folder("APP"), projectId: "local:work:app" })).toBeNull();
    expect(resolveLocalExactly(rows, folder("APP"))).toBeNull();
    const siblings = matchProjects([local("Sib"), local("sib")], [], "octo", true, null, []);
    expect(siblings.map((row) => resolveLocator(siblings, toLocator(row)))).toEqual(siblings);
    expect(resolveLocator(rows, null)).toBeNull();
  });

  it("refuses a repository of another owner", () => {
    expect(resolveLocator(rows, { projectId: "github:site", local: null, repository: "site", repositoryOwner: "someone" })).toBeNull();
    expect(resolveLocator(rows, { projectId: "github:site", local: null, repository: "SITE", repositoryOwner: "Octo" })?.id).toBe("github:site");
  });

  it("compares local references exactly", () => {
    expect(sameLocal({ rootId: "r", folder: "äpp" }, { rootId: "r", folder: "äpp" })).toBe(true);
    expect(sameLocal({ rootId: "r", folder: "ÄPP" }, { rootId: "r", folder: "äpp" })).toBe(false);
    expect(sameLocal({ rootId: "R", folder: "a" }, { rootId: "r", folder: "a" })).toBe(false);
    expect(sameLocal(null, { rootId: "r", folder: "a" })).toBe(false);
  });
});

describe("repository names for local projects", () => {
  it.each([
    ["My App (old)", "My-App-old"],
    ["  spaced  ", "spaced"],
    ["ünïcødé", "n-c-d"],
    ["日本語", "project"],
    ["..", "project"],
    ["a".repeat(120), "a".repeat(100)],
  ])("suggests a name for %s", (folder, suggestion) => {
    const [row] = matchProjects([local(folder)], [], "", true, null, []);
    expect(suggestRepositoryName(row)).toBe(suggestion);
  });

  it("publishes only local projects without repository, readable remotes and no remote", () => {
    const rows = matchProjects(
      [local("a", { isGit: false, gitHealth: null }), local("b", { remote: null }), local("c", { remote: "https://gitlab.com/x/c" }), local("d", { remoteError: "x" })],
      [],
      "",
      true,
      null,
      [],
    );
    expect(rows.map(isPublishable)).toEqual([true, true, false, false]);
  });
});

describe("runPool", () => {
  it("never runs more than the concurrency at once and reports every item", async () => {
    let running = 0;
    let peak = 0;
    const items = Array.from({ length: 12 }, (_, index) => index);
    const result = await runPool(
      items,
      async (item) => {
        running++;
        peak = Math.max(peak, running);
        await new Promise((resolve) => setTimeout(resolve, 1));
        running--;
        if (item % 4 === 0) throw new Error(`item ${item} failed`);
        if (item === 5) throw "plain text";
      },
      5,
    );
    expect(peak).toBe(5);
    expect(result.ok.length + result.failed.length).toBe(12);
    expect(result.failed.map((failure) => [failure.name, failure.error]).sort()).toEqual([
      [0, "item 0 failed"],
      [4, "item 4 failed"],
      [5, "plain text"],
      [8, "item 8 failed"],
    ]);
  });

  it("finishes at once with no items", async () => {
    expect(await runPool([], async () => undefined)).toEqual({ ok: [], failed: [] });
  });
});

describe("AccountGeneration", () => {
  it("advances, recognises the current value and wraps to 1", () => {
    const generation = new AccountGeneration();
    const first = generation.advance();
    expect(generation.isCurrent(first)).toBe(true);
    generation.advance();
    expect(generation.isCurrent(first)).toBe(false);
    (generation as unknown as { value: number }).value = Number.MAX_SAFE_INTEGER;
    expect(generation.advance()).toBe(1);
  });
});
