import { act, fireEvent, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SEARCH_DEBOUNCE_MS, SearchField } from "../../../../src/views/table/SearchField";
import { renderInTheme } from "../account/support";

/**
 * The field under a table that takes each hand-on at once, as the project table's state does,
 * but passes the text back as `value` only when the test releases it: the order a busy machine
 * produces when a keystroke lands between the hand-on and the table's render.
 */
function mountUnderSlowTable() {
  let search = "";
  const late: string[] = [];
  let showValue: (text: string) => void = () => undefined;
  function Table() {
    const [value, setValue] = useState("");
    showValue = setValue;
    return (
      <SearchField
        value={value}
        onApply={(text) => {
          search = text;
          late.push(text);
        }}
        onDraft={() => undefined}
      />
    );
  }
  renderInTheme(<Table />);
  const input = () => screen.getByPlaceholderText("Filter projects…") as HTMLInputElement;
  return {
    input,
    /** What the table filters by. */
    get search() {
      return search;
    },
    late,
    type: (text: string) => fireEvent.change(input(), { target: { value: text } }),
    wait: (ms = SEARCH_DEBOUNCE_MS) => act(() => vi.advanceTimersByTime(ms)),
    /** Passes the oldest held hand-on back as `value`. */
    echo: () => {
      const text = late.shift();
      if (text === undefined) throw new Error("no hand-on is waiting for its echo");
      act(() => showValue(text));
    },
    /** A search set elsewhere: a saved view, Clear, a palette action. */
    setFromOutside: (text: string) => {
      search = text;
      late.length = 0;
      act(() => showValue(text));
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the project search field under a table that answers late", () => {
  it.each([
    ["r01, paused after r0", ["r", "r0"], ["r01"]],
    ["r005, paused after r0", ["r", "r0"], ["r00", "r005"]],
    ["r01, paused after r", ["r"], ["r0", "r01"]],
  ])("keeps the keys typed before the echo came back (%s)", (_, beforePause, afterPause) => {
    const field = mountUnderSlowTable();
    beforePause.forEach(field.type);
    field.wait();
    const handed = beforePause[beforePause.length - 1];
    expect(field.late).toEqual([handed]);

    afterPause.forEach(field.type);
    field.echo();
    const typed = afterPause[afterPause.length - 1];
    expect(field.input().value).toBe(typed);

    field.wait();
    expect(field.search).toBe(typed);
    field.echo();
    expect(field.input().value).toBe(typed);
    expect(field.late).toEqual([]);

    // A search set elsewhere still replaces the draft, and a draft waiting then is dropped.
    field.type(`${typed}x`);
    field.setFromOutside("tools");
    expect(field.input().value).toBe("tools");
    field.wait();
    expect(field.search).toBe("tools");
  });

  it.each<[string, (field: ReturnType<typeof mountUnderSlowTable>) => void]>([
    ["the wait ends", (field) => field.wait()],
    ["Enter is pressed", (field) => fireEvent.keyDown(field.input(), { key: "Enter" })],
    ["the field is left", (field) => fireEvent.blur(field.input())],
  ])("hands on a draft typed back to the shown value while a newer text is unanswered, when %s", (_, apply) => {
    const field = mountUnderSlowTable();
    field.type("r");
    field.wait();
    field.echo();
    field.type("r0");
    field.wait();
    expect(field.late).toEqual(["r0"]);

    field.type("r");
    apply(field);
    expect(field.search).toBe("r");
    field.echo();
    field.echo();
    // Handed on once: the wait that was running ends without a second hand-on.
    field.wait();
    expect(field.late).toEqual([]);
    expect(field.input().value).toBe("r");
    expect(field.search).toBe("r");
  });

  it("clears at once and stays empty when the echo of an older text comes back", () => {
    const field = mountUnderSlowTable();
    field.type("r");
    field.type("r0");
    field.wait();
    field.type("r01");
    fireEvent.click(screen.getByRole("button", { name: "Clear project filter" }));
    expect(field.search).toBe("");

    field.echo();
    expect(field.input().value).toBe("");
    field.echo();
    field.wait();
    expect(field.input().value).toBe("");
    expect(field.search).toBe("");
  });
});
