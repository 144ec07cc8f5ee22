import { useState } from "react";
import { fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { AccountGeneration } from "../../../../src/models/inventory";
import { GitHubTokenDialog } from "../../../../src/views/account/GitHubTokenDialog";
import { button, dialogGone, errorAlerts, type HeldShell, installHeldShell, ok, refused, renderInTheme, settle } from "./support";

interface Behaviour {
  hasToken?: boolean;
  /** What the shell's token save does; closes the dialog when it resolves. */
  save?: (token: string) => Promise<void>;
  clear?: () => Promise<void>;
}

// Stands where the shell stands: it keeps the open flag and closes the dialog
// after a save or disconnection, as the shell's handlers do.
function Harness({ behaviour, calls }: { behaviour: Behaviour; calls: { saved: string[]; closed: number } }) {
  const [open, setOpen] = useState(true);
  const [generation] = useState(() => new AccountGeneration());
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Reopen
      </button>
      <GitHubTokenDialog
        open={open}
        hasToken={behaviour.hasToken ?? false}
        accountGeneration={generation}
        onConnected={async () => setOpen(false)}
        onSave={async (token) => {
          calls.saved.push(token);
          await (behaviour.save ?? (async () => {}))(token);
          setOpen(false);
        }}
        onClear={async () => {
          await (behaviour.clear ?? (async () => {}))();
          setOpen(false);
        }}
        onClose={() => {
          calls.closed += 1;
          setOpen(false);
        }}
      />
    </>
  );
}

function renderDialog(behaviour: Behaviour = {}) {
  const calls = { saved: [] as string[], closed: 0 };
  renderInTheme(<Harness behaviour={behaviour} calls={calls} />);
  return calls;
}

const dialog = () => screen.getByRole("dialog");
const tokenField = () => screen.getByLabelText("Personal access token") as HTMLInputElement;

async function typeToken(text: string) {
  fireEvent.click(button("Advanced: use a personal access token instead"));
  await settle();
  fireEvent.change(tokenField(), { target: { value: text } });
}

async function reopenInTokenMode() {
  fireEvent.click(screen.getByRole("button", { name: "Reopen", hidden: true }));
  await settle();
  // It opens again on the browser sign-in.
  expect(screen.getByRole("button", { name: /^Sign in with / })).toBeTruthy();
  fireEvent.click(button("Advanced: use a personal access token instead"));
  await settle();
}

function pressEscape() {
  fireEvent.keyDown(dialog(), { key: "Escape" });
}

function clickBackdrop() {
  const container = document.querySelector(".MuiDialog-container")!;
  fireEvent.mouseDown(container);
  fireEvent.click(container);
}

let shell: HeldShell;

beforeEach(() => {
  shell = installHeldShell();
});

describe("the pasted token", () => {
  it.each<[string, Behaviour, () => void | Promise<void>]>([
    ["Continue locally", {}, () => void fireEvent.click(button("Continue locally"))],
    ["Close", { hasToken: true }, () => void fireEvent.click(button("Close"))],
    ["Escape", {}, pressEscape],
    ["a click on the backdrop", {}, clickBackdrop],
    ["a save that closes the dialog", {}, () => void fireEvent.click(button("Save token"))],
    ["Enter in the field, saving", {}, () => void fireEvent.keyDown(tokenField(), { key: "Enter" })],
  ])("is emptied when %s closes the dialog", async (_road, behaviour, close) => {
    renderDialog(behaviour);
    await typeToken("github_pat_secret");
    await close();
    await settle();
    await dialogGone();
    await reopenInTokenMode();
    expect(tokenField().value).toBe("");
  });

  it("is emptied by Back to browser sign-in", async () => {
    renderDialog();
    await typeToken("ghp_secret");
    fireEvent.click(button("Back to browser sign-in"));
    await settle();
    fireEvent.click(button("Advanced: use a personal access token instead"));
    await settle();
    expect(tokenField().value).toBe("");
  });

  it("stays after a failed save, with the failure, while the dialog stays open", async () => {
    const calls = renderDialog({ save: () => Promise.reject("GitHub authentication failed (401): Bad credentials") });
    await typeToken("  ghp_wrong  ");
    fireEvent.click(button("Save token"));
    await settle();
    expect(calls.saved).toEqual(["ghp_wrong"]);
    expect(errorAlerts()).toEqual(["GitHub authentication failed (401): Bad credentials"]);
    expect(tokenField().value).toBe("  ghp_wrong  ");
  });

  it("cannot be saved blank, names the accepted forms and is sent trimmed", async () => {
    const calls = renderDialog();
    await typeToken("   ");
    expect(button("Save token").disabled).toBe(true);
    fireEvent.keyDown(tokenField(), { key: "Enter" });
    await settle();
    expect(calls.saved).toEqual([]);
    expect(tokenField().placeholder).toBe("github_pat_… or ghp_…");
    expect(tokenField().type).toBe("password");
    fireEvent.change(tokenField(), { target: { value: "\tgithub_pat_abc \n" } });
    fireEvent.click(button("Save token"));
    await settle();
    expect(calls.saved).toEqual(["github_pat_abc"]);
  });

  it("keeps the dialog from closing while a save runs", async () => {
    let finish: () => void = () => {};
    const calls = renderDialog({ save: () => new Promise<void>((resolve) => (finish = resolve)) });
    await typeToken("ghp_slow");
    fireEvent.click(button("Save token"));
    await settle();
    expect(tokenField().disabled).toBe(true);
    expect(button("Continue locally").disabled).toBe(true);
    pressEscape();
    clickBackdrop();
    await settle();
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(calls.closed).toBe(0);
    finish();
    await settle();
    await dialogGone();
  });
});

describe("the GitHub connection dialog", () => {
  it("cancels a shown sign-in code when it switches to token mode", async () => {
    shell.respond("start_github_device_flow", () =>
      ok({ sessionId: "s-9", purpose: "connect", userCode: "ABCD-EFGH", verificationUri: "https://github.com/login/device", expiresIn: 900, retryAfterSeconds: 5 }),
    );
    renderDialog();
    fireEvent.click(button("Sign in with GitHub"));
    await settle();
    expect(screen.getByTestId("device-flow-user-code").textContent).toBe("ABCD-EFGH");
    fireEvent.click(button("Advanced: use a personal access token instead"));
    await settle();
    expect(shell.callsOf("cancel_github_device_flow").map((call) => call.args)).toEqual([{ request: { sessionId: "s-9" } }]);
  });

  it("offers the settings link of the OAuth App when connected, and shows a failed opening", async () => {
    shell.respond("open_external_url", () => refused("No application handles https addresses"));
    renderDialog({ hasToken: true });
    expect(screen.getByRole("button", { name: "Sign in with another GitHub account" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Review or revoke Vantorel in GitHub settings" }));
    await settle();
    expect(shell.callsOf("open_external_url").map((call) => call.args)).toEqual([
      { request: { url: "https://github.com/settings/connections/applications/Ov23liVantorelDesk01" } },
    ]);
    expect(errorAlerts()).toEqual(["No application handles https addresses"]);
  });

  it("has no settings link and no disconnection without a stored token", () => {
    renderDialog();
    expect(screen.queryByRole("button", { name: "Review or revoke Vantorel in GitHub settings" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Disconnect GitHub" })).toBeNull();
  });

  it("opens the page for a new fine-grained token", async () => {
    renderDialog();
    await typeToken("");
    fireEvent.click(screen.getByRole("button", { name: "Create a fine-grained token" }));
    await settle();
    expect(shell.callsOf("open_external_url").map((call) => call.args)).toEqual([
      { request: { url: "https://github.com/settings/personal-access-tokens/new" } },
    ]);
  });

  it("shows a failed disconnection and stays open", async () => {
    const clear = vi.fn(() => Promise.reject("Could not delete the GitHub token from the credential store"));
    renderDialog({ hasToken: true, clear });
    fireEvent.click(button("Disconnect GitHub"));
    await settle();
    expect(clear).toHaveBeenCalledOnce();
    expect(errorAlerts()).toEqual(["Could not delete the GitHub token from the credential store"]);
  });
});
