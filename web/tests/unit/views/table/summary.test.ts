import { describe, expect, it } from "vitest";

import { matchProjects } from "../../../../src/models/inventory";
import { languageMix, sliceTooltip, summaryCards } from "../../../../src/views/table/summary";
import { local, repo } from "../../models/fixtures";

const LOGIN = "octo";
const cardsOf = (rows: ReturnType<typeof matchProjects>) =>
  Object.fromEntries(summaryCards(rows).map((card) => [card.label, card.value]));

describe("summary cards", () => {
  it("counts a matched row once, in Local and GitHub, with the repository's footprint", () => {
    const rows = matchProjects(
      [local("app", { remote: "https://github.com/octo/app", sourceSizeBytes: 999_999, sizeIncomplete: true }), local("loose", { isGit: false, gitHealth: null, sourceSizeBytes: 1024 })],
      [repo("app", { diskUsage: 2, isPrivate: true, stargazerCount: 4 }), repo("old", { isArchived: true, isFork: true, stargazerCount: 1 })],
      LOGIN,
      true,
      null,
      [],
    );
    expect(cardsOf(rows)).toEqual({
      Projects: "3",
      Local: "2",
      GitHub: "2",
      "Needs attention": "1",
      Private: "1",
      Public: "1",
      Archived: "1",
      Forks: "1",
      // 2 KB of the repository and 1 KB of the loose folder; the matched folder's partial size does not count.
      "Total footprint": "3 KB",
      "Stars earned": "5",
    });
    expect(summaryCards(rows).find((card) => card.label === "Needs attention")!.accent).toBe("#c98500");
  });

  it("marks the footprint partial when a local-only folder's size is incomplete", () => {
    const rows = matchProjects([local("big", { remote: "https://example.com/x/big", sourceSizeBytes: 2048, sizeIncomplete: true })], [], LOGIN, true, null, []);
    expect(cardsOf(rows)["Total footprint"]).toBe("~2 KB");
    expect(summaryCards(rows).find((card) => card.label === "Needs attention")!.accent).toBeNull();
  });
});

describe("language mix", () => {
  const withLanguages = (counts: [string | null, number][]) =>
    matchProjects(
      [],
      counts.flatMap(([language, count], index) =>
        Array.from({ length: count }, (_, n) => repo(`r${index}-${n}`, { language })),
      ),
      LOGIN,
      true,
      null,
      [],
    );

  it("gives six coloured slices and Other holding the rest", () => {
    const slices = languageMix(withLanguages([["A", 8], ["B", 7], ["C", 6], ["D", 5], ["E", 4], ["F", 3], ["G", 2], ["H", 1]]));
    expect(slices.map((slice) => [slice.name, slice.count, slice.color])).toEqual([
      ["A", 8, "#3987e5"],
      ["B", 7, "#199e70"],
      ["C", 6, "#c98500"],
      ["D", 5, "#9085e9"],
      ["E", 4, "#e66767"],
      ["F", 3, "#d95926"],
      ["Other", 3, "#6e7681"],
    ]);
  });

  it("has no Other with exactly six languages; ties keep inventory order; no language is a slice", () => {
    const slices = languageMix(withLanguages([["Z", 1], [null, 2], ["Y", 1], ["X", 1], ["W", 1], ["V", 1]]));
    expect(slices.map((slice) => slice.name)).toEqual(["No language", "Z", "Y", "X", "W", "V"]);
  });

  it("falls back to the folder's language and rounds the tooltip's percent", () => {
    const rows = matchProjects([local("app", { language: "Rust" }), local("b"), local("c")], [repo("app")], LOGIN, true, null, []);
    const [first] = languageMix(rows);
    expect(first).toMatchObject({ name: "No language", count: 2 });
    expect(sliceTooltip(languageMix(rows)[1], rows.length)).toBe("Rust — 1 projects (33%)");
  });
});
