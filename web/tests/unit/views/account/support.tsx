// What the account views' tests share: rendering in the page's theme, a fake
// shell whose answers a test can hold and release, and advancing fake time with
// the promises it lets run.

import type { ReactElement } from "react";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { ThemeProvider } from "@mui/material/styles";
import { expect, vi } from "vitest";
import { theme } from "../../../../src/theme";
import { installFakeShell, type Envelope, type FakeShell } from "../../fakeShell";

// MUI's dialogs and their transitions render slowly in jsdom, the more so on a
// machine shared with other builds; every file of these tests imports this one.
vi.setConfig({ testTimeout: 30_000 });

const inTheme = (element: ReactElement) => <ThemeProvider theme={theme}>{element}</ThemeProvider>;

/** Renders in the page's theme; `rerender` keeps the theme around the new element. */
export function renderInTheme(element: ReactElement) {
  const view = render(inTheme(element));
  return { ...view, rerender: (next: ReactElement) => view.rerender(inTheme(next)) };
}

export const ok = (value: unknown = null): Envelope => ({ ok: true, value });
export const refused = (error: string): Envelope => ({ ok: false, error });

export interface HeldShell extends FakeShell {
  /** Makes every later call of `cmd` wait until `release`. */
  hold(cmd: string): void;
  /** Answers the oldest waiting call of `cmd`. */
  release(cmd: string, envelope: Envelope): void;
  waiting(cmd: string): number;
}

export function installHeldShell(): HeldShell {
  const shell = installFakeShell("linux");
  const queues = new Map<string, Array<(envelope: Envelope) => void>>();
  return {
    ...shell,
    hold(cmd) {
      queues.set(cmd, []);
      shell.respond(cmd, () => new Promise<Envelope>((resolve) => queues.get(cmd)!.push(resolve)));
    },
    release(cmd, envelope) {
      const next = queues.get(cmd)?.shift();
      if (!next) {
        throw new Error(`no call of ${cmd} is waiting`);
      }
      next(envelope);
    },
    waiting: (cmd) => queues.get(cmd)?.length ?? 0,
  };
}

/** Lets pending promises and the renders they cause run. */
export async function settle(rounds = 4) {
  for (let round = 0; round < rounds; round += 1) {
    await act(async () => {
      await Promise.resolve();
    });
  }
}

/** Moves fake time on, running the timers and the promises they start. */
export async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await settle();
}

export const commandsOf = (shell: FakeShell) => shell.calls.map((call) => call.cmd);

/** The texts of the error alerts shown (MUI gives every alert the role). */
export const errorAlerts = () =>
  screen
    .queryAllByRole("alert")
    .filter((alert) => alert.className.includes("MuiAlert-colorError"))
    .map((alert) => alert.textContent);

/** Waits until no dialog is shown (its exit transition ended). */
export const dialogGone = () => waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

export const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

/** Clicks the named button and lets what it started settle. */
export async function press(name: string) {
  fireEvent.click(button(name));
  await settle();
}
