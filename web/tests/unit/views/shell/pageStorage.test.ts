import { describe, expect, it } from "vitest";
import { bulkReport } from "../../../../src/views/shell/bulkReport";
import {
  INVENTORY_CACHE_KEY,
  isRejectedTokenText,
  readInventoryCache,
  writeInventoryCache,
} from "../../../../src/views/shell/pageStorage";
import { repo } from "../../models/fixtures";

function storageWith(items: Record<string, string>, refuseWrites = false) {
  const map = new Map(Object.entries(items));
  return {
    getItem: (key: string) => map.get(key) ?? null,
    setItem: (key: string, value: string) => {
      if (refuseWrites) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      map.set(key, value);
    },
    removeItem: (key: string) => void map.delete(key),
    map,
  };
}

describe("the inventory cache", () => {
  it.each([
    ["not JSON", "{login:", null],
    ["no repositories", JSON.stringify({ login: "octo" }), null],
    ["a list instead of the record", JSON.stringify([repo("a")]), null],
  ])("is ignored when %s", (_case, text, expected) => {
    expect(readInventoryCache(storageWith({ [INVENTORY_CACHE_KEY]: text }))).toBe(expected);
  });

  it("keeps a finite issue count and reads any other as unknown, field by field", () => {
    const stored = {
      login: "octo",
      repos: [
        { ...repo("counted"), openIssuesCount: 3 },
        { ...repo("as-text"), openIssuesCount: "3" },
        { ...repo("huge"), openIssuesCount: 1e400 },
        { ...repo("nameless"), name: 7 },
        { name: "bare" },
      ],
    };
    // JSON turns 1e400 into null on the way in; written as text it parses to Infinity.
    const text = JSON.stringify(stored).replace('"openIssuesCount":null', '"openIssuesCount":1e400');
    const cached = readInventoryCache(storageWith({ [INVENTORY_CACHE_KEY]: text }));
    expect(cached?.login).toBe("octo");
    expect(cached?.repos.map((r) => [r.name, r.openIssuesCount])).toEqual([
      ["counted", 3],
      ["as-text", null],
      ["huge", null],
      ["bare", null],
    ]);
    expect(cached?.repos[3]).toEqual({ ...repo("bare"), url: "", openIssuesCount: null });
  });

  it("survives a storage that refuses the write", () => {
    const storage = storageWith({}, true);
    expect(() => writeInventoryCache(storage, "octo", [repo("a")])).not.toThrow();
    expect(storage.map.size).toBe(0);
  });
});

describe("a stored token the core refused", () => {
  it.each([
    ["Enter a GitHub access token", true],
    ["The GitHub token contains control characters", true],
    ["GitHub authentication failed (401 Unauthorized): Bad credentials", true],
    ["GitHub authentication failed (403 Forbidden): Resource not accessible", true],
    ["GitHub authentication failed (502 Bad Gateway): 502 Bad Gateway", false],
    ["GitHub authentication failed (503 Service Unavailable): 503 Service Unavailable", false],
    ["GitHub authentication failed (429 Too Many Requests): slow down", false],
    ["GitHub authentication failed (408 Request Timeout): 408 Request Timeout", false],
    ["GitHub authentication failed (not a status): Bad credentials", false],
    ["Could not reach GitHub: Couldn't resolve host name", false],
    ["The credential store is unavailable: no Secret Service", false],
    ["Enter a GitHub access token.", false],
  ])("%s → %s", (text, rejected) => {
    expect(isRejectedTokenText(text)).toBe(rejected);
  });
});

describe("the bulk report", () => {
  it.each([
    ["Archived", { ok: ["a", "b"], failed: [] }, undefined, "Archived 2 repos", "success"],
    ["Made private", { ok: ["a"], failed: [] }, undefined, "Made private 1 repo", "success"],
    ["Moved to Trash", { ok: ["x"], failed: [] }, "folder", "Moved to Trash 1 folder", "success"],
    [
      "Archived",
      {
        ok: ["a", "b"],
        failed: [
          { name: "c", error: "Not Found", cause: "Not Found" },
          { name: "d", error: "Later", cause: "Later" },
        ],
      },
      undefined,
      "Archived 2, failed 2 (c: Not Found)",
      "error",
    ],
  ] as const)("%s %j", (verb, result, noun, message, severity) => {
    const pool = { ok: [...result.ok], failed: [...result.failed] };
    expect(bulkReport(verb, pool, noun)).toEqual({ message, severity });
  });
});
