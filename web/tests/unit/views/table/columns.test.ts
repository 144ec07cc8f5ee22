import { describe, expect, it } from "vitest";

import { defaultTableLayout, normalizeTableLayout } from "../../../../src/models/tablePreferences";
import {
  clampWidth,
  effectiveWidth,
  totalWidth,
  visibleColumns,
  withColumnMoved,
  withColumnShown,
  withStoredWidth,
} from "../../../../src/views/table/columns";
import { outsideColor, withAlpha } from "../../../../src/views/table/colors";
import { languageLogo } from "../../../../src/views/table/languageLogos";

describe("column widths", () => {
  it.each([
    ["a stored 2,000 for project shows as 900", "project", { project: 2000 }, null, 900],
    ["the default without a stored width", "health", {}, null, 170],
    ["the live width during a drag", "health", { health: 200 }, { id: "health", width: 150 }, 150],
    ["another column's drag leaves it", "health", { health: 200 }, { id: "size", width: 150 }, 200],
  ] as const)("%s", (_, id, widths, live, expected) => {
    expect(effectiveWidth(id, widths, live)).toBe(expected);
  });

  it("drags details down to 38, where the stored range settles it at 44", () => {
    expect(clampWidth("details", 10)).toBe(38);
    const dragged = withStoredWidth(defaultTableLayout(), "details", 38);
    expect(dragged.columnWidths.details).toBe(38);
    expect(normalizeTableLayout(dragged).columnWidths.details).toBe(44);
  });

  it("stores nothing for a width equal to the effective one", () => {
    const layout = defaultTableLayout();
    expect(withStoredWidth(layout, "size", 90)).toBe(layout);
  });

  it("sums the visible columns for the table's minimum width", () => {
    expect(totalWidth(visibleColumns(defaultTableLayout()), {}, null)).toBe(1610);
  });
});

describe("column visibility and order", () => {
  it("hiding every hideable column leaves details, selection, project and actions", () => {
    let layout = defaultTableLayout();
    for (const id of layout.columnOrder) layout = withColumnShown(layout, id, false);
    expect(visibleColumns(layout)).toEqual(["details", "selection", "project", "actions"]);
  });

  it("moves a column by swapping it with its neighbour, never past the ends", () => {
    const layout = defaultTableLayout();
    expect(withColumnMoved(layout, "category", -1).columnOrder.slice(2, 5)).toEqual(["projectIcon", "category", "project"]);
    expect(withColumnMoved(layout, "details", -1)).toBe(layout);
    expect(withColumnMoved(layout, "actions", 1)).toBe(layout);
  });
});

describe("colours from outside", () => {
  it.each([
    ["#3178c6", "#3178c6"],
    ["#ABCDEF", "#ABCDEF"],
    ["#abc", "#9e9e9e"],
    ["red", "#9e9e9e"],
    ["#123456; background: url(x)", "#9e9e9e"],
    ["#12345678", "#9e9e9e"],
    [null, "#9e9e9e"],
  ])("%j is drawn as %s", (given, drawn) => {
    expect(outsideColor(given)).toBe(drawn);
    expect(withAlpha(given ?? "", "40")).toBe(`${drawn}40`);
  });
});

describe("language logos", () => {
  it.each([
    ["TypeScript ", "typescript"],
    ["C#", "dotnet"],
    ["Shell", "gnubash"],
    ["Vue", "vuedotjs"],
    ["Haskell", null],
  ])("%j: %s", (language, slug) => {
    expect(languageLogo(language)?.slug ?? null).toBe(slug);
  });
});
