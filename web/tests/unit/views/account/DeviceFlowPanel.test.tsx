import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PAGE_ID, type DeviceFlowPurpose } from "../../../../src/api";
import { AccountGeneration } from "../../../../src/models/inventory";
import { countdownText, DeviceFlowPanel } from "../../../../src/views/account/DeviceFlowPanel";
import { advance, installHeldShell, ok, refused, renderInTheme, settle, type HeldShell } from "./support";

const START = {
  sessionId: "session-1",
  purpose: "connect",
  userCode: "WDJB-MJHT",
  verificationUri: "https://github.com/login/device",
  expiresIn: 900,
  retryAfterSeconds: 5,
};

const pending = (retryAfterSeconds: number | null) => ok({ status: "pending", login: null, retryAfterSeconds });

interface PanelOptions {
  enabled?: boolean;
  disabled?: boolean;
  purpose?: DeviceFlowPurpose;
  generation?: AccountGeneration;
  onCompleted?: (login: string, generation?: number) => Promise<void> | void;
}

function panel(options: PanelOptions = {}) {
  const generation = options.generation ?? new AccountGeneration();
  const onCompleted = vi.fn(options.onCompleted ?? (() => undefined));
  const element = (overrides: PanelOptions = {}) => (
    <DeviceFlowPanel
      enabled={overrides.enabled ?? options.enabled ?? true}
      disabled={overrides.disabled ?? options.disabled ?? false}
      purpose={overrides.purpose ?? options.purpose ?? "connect"}
      startLabel="Sign in with GitHub"
      accountGeneration={generation}
      onCompleted={onCompleted}
    />
  );
  const view = renderInTheme(element());
  const rerender = (overrides: PanelOptions) => view.rerender(element(overrides));
  return { view, generation, onCompleted, rerender };
}

const startButton = () => screen.getByRole("button", { name: "Sign in with GitHub" });
const polls = (shell: HeldShell) => shell.callsOf("poll_github_device_flow").length;
const cancels = (shell: HeldShell) => shell.callsOf("cancel_github_device_flow").map((call) => call.args);

async function startShown(shell: HeldShell, start: Record<string, unknown> = START) {
  shell.respond("start_github_device_flow", () => ok(start));
  fireEvent.click(startButton());
  await settle();
  expect(screen.getByTestId("device-flow-user-code").textContent).toBe(start.userCode);
}

let shell: HeldShell;

beforeEach(() => {
  vi.useFakeTimers();
  shell = installHeldShell();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the device-flow panel", () => {
  it("starts, opens the verification page and polls at the core's cadence: its interval, 5 s without one, 1 s for 0", async () => {
    const answers = [pending(3), pending(null), pending(0), pending(7)];
    shell.respond("poll_github_device_flow", () => answers.shift() ?? pending(60));
    const { generation } = panel();
    await startShown(shell);

    expect(shell.callsOf("start_github_device_flow").map((call) => call.args)).toEqual([{ request: { purpose: "connect", pageId: PAGE_ID } }]);
    expect(shell.callsOf("open_external_url").map((call) => call.args)).toEqual([
      { request: { url: "https://github.com/login/device" } },
    ]);
    expect(generation.current()).toBe(1);
    expect(screen.getByText("Waiting for GitHub authorization…")).toBeTruthy();

    // Each gap: no poll a millisecond before it ends, one poll when it ends.
    for (const [gap, count] of [[5000, 1], [3000, 2], [5000, 3], [1000, 4], [7000, 5]] as const) {
      await advance(gap - 1);
      expect(polls(shell)).toBe(count - 1);
      await advance(1);
      expect(polls(shell)).toBe(count);
    }
    expect(shell.callsOf("poll_github_device_flow")[0].args).toEqual({ request: { sessionId: "session-1" } });
  });

  it("starts one sign-in for a double click", async () => {
    shell.hold("start_github_device_flow");
    panel();
    // Both clicks land before React draws the button disabled.
    act(() => {
      startButton().click();
      startButton().click();
    });
    await settle();
    expect(shell.callsOf("start_github_device_flow")).toHaveLength(1);
    shell.release("start_github_device_flow", ok(START));
    await settle();
    expect(screen.getByTestId("device-flow-user-code").textContent).toBe("WDJB-MJHT");
  });

  it.each([
    ["becomes not enabled (the dialog closes or leaves browser mode)", { enabled: false }],
    ["becomes disabled", { disabled: true }],
  ])("cancels the shown session and stops polling when it %s", async (_name, change) => {
    shell.respond("poll_github_device_flow", () => pending(5));
    const { rerender } = panel();
    await startShown(shell);
    rerender(change);
    await settle();
    expect(cancels(shell)).toEqual([{ request: { sessionId: "session-1" } }]);
    expect(screen.queryByTestId("device-flow-user-code")).toBeNull();
    await advance(20000);
    expect(polls(shell)).toBe(0);
  });

  it("cancels the session of a start answered after the panel stopped wanting it", async () => {
    shell.hold("start_github_device_flow");
    const { rerender } = panel();
    fireEvent.click(startButton());
    await settle();
    rerender({ enabled: false });
    await settle();
    shell.release("start_github_device_flow", ok(START));
    await settle();
    expect(cancels(shell)).toEqual([{ request: { sessionId: "session-1" } }]);
    expect(screen.queryByTestId("device-flow-user-code")).toBeNull();
    expect(shell.callsOf("open_external_url")).toHaveLength(0);
    rerender({ enabled: true });
    await settle();
    expect((startButton() as HTMLButtonElement).disabled).toBe(false);
  });

  it("cancels the live session when it goes away", async () => {
    const { view } = panel();
    await startShown(shell);
    view.unmount();
    await settle();
    expect(cancels(shell)).toEqual([{ request: { sessionId: "session-1" } }]);
    await advance(10000);
    expect(polls(shell)).toBe(0);
  });

  it("hands a completed sign-in's login and its generation on, then shows the start button again", async () => {
    shell.respond("poll_github_device_flow", () => ok({ status: "completed", login: "octocat", retryAfterSeconds: null }));
    let finish: () => void = () => {};
    const { onCompleted, generation } = panel({ onCompleted: () => new Promise<void>((resolve) => (finish = resolve)) });
    await startShown(shell);
    await advance(5000);
    expect(onCompleted).toHaveBeenCalledExactlyOnceWith("octocat", generation.current());
    expect(screen.getByText("Finishing GitHub authorization…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Copy code" }) as HTMLButtonElement).disabled).toBe(true);
    finish();
    await settle();
    expect(startButton()).toBeTruthy();
    expect(cancels(shell)).toEqual([]);
  });

  it("shows a failed completion in the panel", async () => {
    shell.respond("poll_github_device_flow", () => ok({ status: "completed", login: "octocat", retryAfterSeconds: null }));
    panel({ onCompleted: () => Promise.reject("The repository inventory could not be loaded") });
    await startShown(shell);
    await advance(5000);
    expect(screen.getByRole("alert").textContent).toBe("The repository inventory could not be loaded");
  });

  it.each([
    ["denied", null, "GitHub authorization was declined. Start again when you are ready."],
    ["expired", null, "The GitHub verification code expired. Start a new authorization."],
    ["completed", null, "GitHub authorization ended before it completed."],
    ["something-else", null, "GitHub authorization ended before it completed."],
    ["cancelled", null, null],
  ])("ends a %s sign-in with its message", async (status, login, message) => {
    shell.respond("poll_github_device_flow", () => ok({ status, login, retryAfterSeconds: 5 }));
    const { onCompleted } = panel();
    await startShown(shell);
    await advance(5000);
    expect(screen.queryByTestId("device-flow-user-code")).toBeNull();
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(message);
    expect(onCompleted).not.toHaveBeenCalled();
    await advance(20000);
    expect(polls(shell)).toBe(1);
  });

  it("shows a failed poll and polls no more", async () => {
    shell.respond("poll_github_device_flow", () => refused("GitHub device authorization session was not found"));
    panel();
    await startShown(shell);
    await advance(5000);
    expect(screen.getByRole("alert").textContent).toBe("GitHub device authorization session was not found");
    expect(startButton()).toBeTruthy();
    await advance(20000);
    expect(polls(shell)).toBe(1);
  });

  it("shows a failed start as the core wrote it", async () => {
    shell.respond("start_github_device_flow", () => refused("A GitHub browser sign-in is already in progress"));
    panel();
    fireEvent.click(startButton());
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("A GitHub browser sign-in is already in progress");
  });

  it("keeps the code on screen when the browser cannot be opened", async () => {
    shell.respond("open_external_url", () => refused("No application handles https addresses"));
    panel();
    await startShown(shell);
    expect(screen.getByRole("alert").textContent).toBe(
      "The code is ready, but Vantorel could not open your browser: No application handles https addresses",
    );
    expect(screen.getByTestId("device-flow-user-code").textContent).toBe("WDJB-MJHT");
  });

  it("abandons a connect sign-in when another account change advances the generation", async () => {
    shell.respond("poll_github_device_flow", () => pending(5));
    const { generation, onCompleted } = panel();
    await startShown(shell);
    generation.advance();
    await advance(5000);
    expect(polls(shell)).toBe(0);
    expect(cancels(shell)).toEqual([{ request: { sessionId: "session-1" } }]);
    expect(screen.queryByTestId("device-flow-user-code")).toBeNull();
    expect(onCompleted).not.toHaveBeenCalled();
  });

  it("drops a poll answer that arrives after the account changed", async () => {
    shell.hold("poll_github_device_flow");
    const { generation, onCompleted } = panel();
    await startShown(shell);
    await advance(5000);
    generation.advance();
    shell.release("poll_github_device_flow", ok({ status: "completed", login: "octocat", retryAfterSeconds: null }));
    await settle();
    expect(onCompleted).not.toHaveBeenCalled();
    expect(cancels(shell)).toEqual([{ request: { sessionId: "session-1" } }]);
  });

  it("keeps a deletion authorization through account changes and completes it with the login only", async () => {
    shell.respond("poll_github_device_flow", () => ok({ status: "completed", login: "octocat", retryAfterSeconds: null }));
    const { generation, onCompleted } = panel({ purpose: "delete-repositories" });
    await startShown(shell, { ...START, purpose: "delete-repositories" });
    expect(shell.callsOf("start_github_device_flow")[0].args).toEqual({ request: { purpose: "delete-repositories", pageId: PAGE_ID } });
    expect(generation.current()).toBe(0);
    generation.advance();
    await advance(5000);
    expect(onCompleted).toHaveBeenCalledExactlyOnceWith("octocat", undefined);
  });

  it("counts down to 0:00 and keeps waiting for the core to report the expiry", async () => {
    shell.respond("poll_github_device_flow", () => pending(30));
    panel();
    await startShown(shell, { ...START, expiresIn: 7, retryAfterSeconds: 30 });
    expect(screen.getByText("Expires in 0:07")).toBeTruthy();
    await advance(3000);
    expect(screen.getByText("Expires in 0:04")).toBeTruthy();
    await advance(10000);
    expect(screen.getByText("Expires in 0:00")).toBeTruthy();
    expect(screen.getByTestId("device-flow-user-code")).toBeTruthy();
  });

  it("copies the code to the clipboard and shows a refused copy", async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("Clipboard access denied"));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    panel();
    await startShown(shell);
    fireEvent.click(screen.getByRole("button", { name: "Copy code" }));
    await settle();
    expect(writeText).toHaveBeenCalledWith("WDJB-MJHT");
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Copy code" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Clipboard access denied");
  });
});

describe("the countdown", () => {
  it.each([
    [845_000, "Expires in 14:05"],
    [7_000, "Expires in 0:07"],
    [6_001, "Expires in 0:07"],
    [0, "Expires in 0:00"],
    [-5_000, "Expires in 0:00"],
  ])("%d ms before the expiry reads %j", (left, text) => {
    expect(countdownText(1_000_000 + left, 1_000_000)).toBe(text);
  });
});
