import { act, fireEvent, render, screen } from "@testing-library/react";
import { ThemeProvider } from "@mui/material/styles";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WindowControls } from "../../../src/components/WindowControls";
import { theme } from "../../../src/theme";
import { AppShell } from "../../../src/views/AppShell";
import { installFakeShell, type FakeShell } from "../fakeShell";

// The tests that mount the whole page shell, table included, need jsdom's time on a busy machine.
const PAGE_SHELL_TEST_MS = 30_000;

// A shell whose window can be maximized behind the page's back.
function windowShell(os = "windows") {
  const shell = installFakeShell(os);
  const state = { maximized: false, nextId: 0 };
  shell.respond("plugin:window|is_maximized", () => ({ ok: true, value: state.maximized }));
  shell.respond("plugin:window|toggle_maximize", () => {
    state.maximized = !state.maximized;
    return { ok: true, value: null };
  });
  shell.respond("plugin:event|listen", () => ({ ok: true, value: ++state.nextId }));
  return { shell, state };
}

const reads = (shell: FakeShell) => shell.callsOf("plugin:window|is_maximized").length;

async function flush() {
  await act(async () => {
    await Promise.resolve();
  });
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await flush();
}

function renderControls(onError = vi.fn()) {
  const view = render(
    <ThemeProvider theme={theme}>
      <WindowControls onError={onError} />
    </ThemeProvider>,
  );
  return { ...view, onError };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("window buttons", () => {
  it("appear in the header only when the shell runs on windows", { timeout: PAGE_SHELL_TEST_MS }, async () => {
    for (const [os, shown] of [["linux", false], ["windows", true], ["macos", false]] as const) {
      windowShell(os);
      const view = render(
        <ThemeProvider theme={theme}>
          <AppShell />
        </ThemeProvider>,
      );
      await flush();
      expect(screen.queryByRole("banner")).not.toBeNull();
      const labels = screen
        .queryAllByRole("button")
        .map((button) => button.getAttribute("aria-label"))
        .filter((label) => label?.endsWith(" window"));
      expect(labels).toEqual(shown ? ["Minimize window", "Maximize window", "Close window"] : []);
      view.unmount();
    }
  });

  it("show Restore 80 ms after the resize events of an outside maximize stop", async () => {
    const { shell, state } = windowShell();
    renderControls();
    await flush();
    expect(reads(shell)).toBe(1);
    expect(screen.getByRole("button", { name: "Maximize window" })).toBeTruthy();
    expect(screen.getByTestId("CropSquareIcon")).toBeTruthy();

    state.maximized = true;
    shell.emit("vantorel://resize", null);
    await advance(50);
    shell.emit("vantorel://resize", null);
    await advance(50);
    shell.emit("vantorel://resize", null);
    await advance(79);
    expect(reads(shell)).toBe(1);
    expect(screen.getByRole("button", { name: "Maximize window" })).toBeTruthy();

    await advance(1);
    expect(reads(shell)).toBe(2);
    expect(screen.getByRole("button", { name: "Restore window" })).toBeTruthy();
    expect(screen.getByTestId("FilterNoneIcon")).toBeTruthy();
    fireEvent.mouseOver(screen.getByRole("button", { name: "Restore window" }));
    await advance(200);
    expect(screen.getByRole("tooltip").textContent).toBe("Restore");
  });

  it("toggle the maximized state and read it back after a click", async () => {
    const { shell } = windowShell();
    renderControls();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Maximize window" }));
    await flush();
    await flush();
    expect(shell.calls.map((call) => call.cmd)).toEqual([
      "plugin:window|is_maximized",
      "plugin:event|listen",
      "plugin:window|toggle_maximize",
      "plugin:window|is_maximized",
    ]);
    expect(screen.getByRole("button", { name: "Restore window" })).toBeTruthy();
  });

  it.each<[string, string, string, boolean]>([
    ["Close window", "plugin:window|close", "close", false],
    ["Minimize window", "plugin:window|minimize", "minimize", false],
    ["Maximize window", "plugin:window|toggle_maximize", "maximize", false],
    ["Restore window", "plugin:window|toggle_maximize", "restore", true],
  ])("report a failed %s with its verb", async (label, cmd, verb, startMaximized) => {
    const { shell, state } = windowShell();
    state.maximized = startMaximized;
    shell.respond(cmd, () => ({ ok: false, error: "the compositor refused" }));
    const { onError } = renderControls();
    await flush();
    fireEvent.click(screen.getByRole("button", { name: label }));
    await flush();
    expect(onError).toHaveBeenCalledExactlyOnceWith(`Could not ${verb} the Vantorel window: the compositor refused`);
  });

  it("show a failed close as an error message of the page", { timeout: PAGE_SHELL_TEST_MS }, async () => {
    const { shell } = windowShell();
    shell.respond("plugin:window|close", () => ({ ok: false, error: "close request timed out" }));
    render(
      <ThemeProvider theme={theme}>
        <AppShell />
      </ThemeProvider>,
    );
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Close window" }));
    await flush();
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("Could not close the Vantorel window: close request timed out");
    expect(alert.className).toContain("MuiAlert-filledError");
  });

  it("log failed reads and subscriptions as warnings only", async () => {
    const shell = installFakeShell("windows");
    shell.respond("plugin:window|is_maximized", () => ({ ok: false, error: "no window" }));
    shell.respond("plugin:event|listen", () => ({ ok: false, error: "listen denied" }));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { onError } = renderControls();
    await flush();
    expect(warn.mock.calls.map((args) => args[0])).toEqual([
      "Could not read the state of the Vantorel window: no window",
      "Could not monitor the Vantorel window: listen denied",
    ]);
    expect(onError).not.toHaveBeenCalled();
  });

  it("stop listening and reading when they go away", async () => {
    const { shell } = windowShell();
    const { unmount } = renderControls();
    await flush();
    shell.emit("vantorel://resize", null);
    unmount();
    await flush();
    await advance(200);
    expect(reads(shell)).toBe(1);
    expect(shell.callsOf("plugin:event|unlisten").map((call) => call.args)).toEqual([
      { event: "vantorel://resize", id: 1 },
    ]);
  });
});
