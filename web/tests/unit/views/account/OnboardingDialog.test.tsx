import { useState } from "react";
import { fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OnboardingState, WorkspaceSettings } from "../../../../src/api";
import { AccountGeneration } from "../../../../src/models/inventory";
import { OnboardingDialog } from "../../../../src/views/account/OnboardingDialog";
import { advance, button, dialogGone, errorAlerts, type HeldShell, installHeldShell, ok, press, refused, renderInTheme, settle } from "./support";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const stateAt = (step: OnboardingState["step"], warning: string | null = null): OnboardingState => ({
  schemaVersion: 1,
  step,
  completed: false,
  githubMode: null,
  warning,
});

interface Setup {
  state?: OnboardingState;
  settings?: WorkspaceSettings | null;
  hasToken?: boolean | null;
  /** Refuses the next saves of the state with these texts, in order. */
  refuseStates?: string[];
  refuseWorkspace?: string;
}

// Stands where the shell stands: keeps the state, the settings and the token
// mark, and closes the dialog on a completed state, as its handlers do.
function renderOnboarding(setup: Setup = {}) {
  const saved = { states: [] as OnboardingState[], workspaces: [] as WorkspaceSettings[], connected: [] as string[] };
  const refusals = [...(setup.refuseStates ?? [])];
  function Harness() {
    const [state, setState] = useState(setup.state ?? stateAt("welcome"));
    const [settings, setSettings] = useState<WorkspaceSettings | null>(
      setup.settings === undefined ? { schemaVersion: 2, defaultRootId: null, roots: [] } : setup.settings,
    );
    const [hasToken, setHasToken] = useState<boolean | null>(setup.hasToken === undefined ? false : setup.hasToken);
    const [login, setLogin] = useState("");
    const [open, setOpen] = useState(true);
    const [generation] = useState(() => new AccountGeneration());
    return (
      <OnboardingDialog
        open={open}
        state={state}
        settings={settings}
        hasToken={hasToken}
        login={login}
        accountGeneration={generation}
        onChangeState={async (next) => {
          saved.states.push(structuredClone(next));
          const refusal = refusals.shift();
          if (refusal !== undefined) {
            throw refusal;
          }
          setState(next);
          if (next.completed) {
            setOpen(false);
          }
        }}
        onSaveWorkspace={async (next) => {
          saved.workspaces.push(structuredClone(next));
          if (setup.refuseWorkspace !== undefined) {
            throw setup.refuseWorkspace;
          }
          setSettings(next);
        }}
        onGithubConnected={async (connected) => {
          saved.connected.push(connected);
          setLogin(connected);
          setHasToken(true);
        }}
        onClose={() => setOpen(false)}
      />
    );
  }
  renderInTheme(<Harness />);
  return saved;
}


let shell: HeldShell;

beforeEach(() => {
  shell = installHeldShell();
});

describe("onboarding", () => {
  it("saves each step exactly and finishes locally", async () => {
    shell.respond("plugin:dialog|open", () => ok("/home/ada/code/"));
    const saved = renderOnboarding();
    expect(screen.getByText("Your project command center")).toBeTruthy();
    await press("Continue");

    expect(screen.getByText("No workspace is configured yet. You can continue without one and add folders later.")).toBeTruthy();
    await press("Choose workspace folder");
    expect(shell.callsOf("plugin:dialog|open").map((call) => call.args)).toEqual([
      { options: { directory: true, multiple: false } },
    ]);
    expect(saved.workspaces).toHaveLength(1);
    const [first] = saved.workspaces;
    expect(first).toEqual({
      schemaVersion: 2,
      defaultRootId: first.roots[0].id,
      roots: [{ id: first.roots[0].id, label: "code", path: "/home/ada/code/" }],
    });
    expect(first.roots[0].id).toMatch(UUID);
    expect(screen.getByText("/home/ada/code/")).toBeTruthy();

    // The same folder again: refused in the page, nothing saved.
    await press("Add another workspace");
    expect(errorAlerts()).toEqual(["That workspace is already monitored."]);
    expect(saved.workspaces).toHaveLength(1);

    await press("Continue");
    await press("Continue locally");
    expect(saved.states).toEqual([
      { schemaVersion: 1, step: "workspace", completed: false, githubMode: null, warning: null },
      { schemaVersion: 1, step: "github", completed: false, githubMode: null, warning: null },
      { schemaVersion: 1, step: "done", completed: true, githubMode: "local", warning: null },
    ]);
    await dialogGone();
  });

  it("adds a second folder after the first, keeping the checkout destination", async () => {
    shell.respond("plugin:dialog|open", () => ok("/srv/other"));
    const existing = { id: "root-1", label: "code", path: "/home/ada/code" };
    const saved = renderOnboarding({
      state: stateAt("workspace"),
      settings: { schemaVersion: 2, defaultRootId: "root-1", roots: [existing] },
    });
    await press("Add another workspace");
    expect(saved.workspaces).toEqual([
      { schemaVersion: 2, defaultRootId: "root-1", roots: [existing, { id: expect.stringMatching(UUID), label: "other", path: "/srv/other" }] },
    ]);
  });

  it.each([
    ["a cancelled choice", () => ok(null), []],
    ["a failed choice", () => refused("The folder dialog could not be opened"), ["The folder dialog could not be opened"]],
  ])("saves nothing after %s", async (_name, answer, errors) => {
    shell.respond("plugin:dialog|open", answer);
    const saved = renderOnboarding({ state: stateAt("workspace") });
    await press("Choose workspace folder");
    expect(saved.workspaces).toEqual([]);
    expect(errorAlerts()).toEqual(errors);
  });

  it("shows a refused workspace save and stays on the step", async () => {
    shell.respond("plugin:dialog|open", () => ok("/home/ada"));
    const saved = renderOnboarding({ state: stateAt("workspace"), refuseWorkspace: "Workspace roots overlap: /home/ada contains /home/ada/code" });
    await press("Choose workspace folder");
    expect(saved.workspaces).toHaveLength(1);
    expect(errorAlerts()).toEqual(["Workspace roots overlap: /home/ada contains /home/ada/code"]);
    expect(screen.getByText("Choose a workspace")).toBeTruthy();
  });

  it("waits for the settings before a folder can be chosen", () => {
    renderOnboarding({ state: stateAt("workspace"), settings: null });
    expect(button("Choose workspace folder").disabled).toBe(true);
  });

  it("shows a refused step save and keeps the step", async () => {
    const saved = renderOnboarding({ refuseStates: ["Onboarding steps must advance in order"] });
    await press("Continue");
    expect(saved.states).toHaveLength(1);
    expect(errorAlerts()).toEqual(["Onboarding steps must advance in order"]);
    expect(screen.getByText("Your project command center")).toBeTruthy();
  });

  it("shows the loaded warning until the next save clears it", async () => {
    renderOnboarding({ state: stateAt("welcome", "Onboarding state was unreadable and was reset") });
    expect(screen.getByText("Onboarding state was unreadable and was reset")).toBeTruthy();
    await press("Continue");
    expect(screen.queryByText("Onboarding state was unreadable and was reset")).toBeNull();
  });

  it("offers only the sign-in while the shell does not know the token yet", () => {
    renderOnboarding({ state: stateAt("github"), hasToken: null });
    expect(button("Continue locally").disabled).toBe(true);
    expect(button("Sign in with GitHub").disabled).toBe(false);
  });

  it("finishes as connected when a token is already stored", async () => {
    const saved = renderOnboarding({ state: stateAt("github"), hasToken: true });
    expect(screen.getByText("GitHub is connected.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Continue locally" })).toBeNull();
    await press("Finish setup");
    expect(saved.states).toEqual([{ schemaVersion: 1, step: "done", completed: true, githubMode: "connected", warning: null }]);
  });

  it("cannot be dismissed while a save runs", async () => {
    let release: () => void = () => {};
    const saved = { count: 0 };
    function Held() {
      const [open, setOpen] = useState(true);
      return (
        <OnboardingDialog
          open={open}
          state={stateAt("welcome")}
          settings={null}
          hasToken={false}
          login=""
          accountGeneration={new AccountGeneration()}
          onChangeState={() => {
            saved.count += 1;
            return new Promise<void>((resolve) => (release = resolve));
          }}
          onSaveWorkspace={async () => {}}
          onGithubConnected={async () => {}}
          onClose={() => setOpen(false)}
        />
      );
    }
    renderInTheme(<Held />);
    await press("Continue");
    fireEvent.click(button("Continue"));
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await settle();
    expect(saved.count).toBe(1);
    expect(button("Finish later").disabled).toBe(true);
    expect(button("Finish setup later").disabled).toBe(true);
    expect(screen.getByRole("dialog")).toBeTruthy();
    release();
    await settle();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await dialogGone();
  });
});

describe("onboarding's browser sign-in", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  async function signIn() {
    shell.respond("start_github_device_flow", () =>
      ok({ sessionId: "s-1", purpose: "connect", userCode: "ABCD-1234", verificationUri: "https://github.com/login/device", expiresIn: 900, retryAfterSeconds: 5 }),
    );
    shell.respond("poll_github_device_flow", () => ok({ status: "completed", login: "octocat", retryAfterSeconds: null }));
    await press("Sign in with GitHub");
    await advance(5000);
  }

  it("adopts the connection, then saves the finished state as connected", async () => {
    const saved = renderOnboarding({ state: stateAt("github") });
    await signIn();
    expect(saved.connected).toEqual(["octocat"]);
    expect(saved.states).toEqual([{ schemaVersion: 1, step: "done", completed: true, githubMode: "connected", warning: null }]);
  });

  it("after a failed final save shows the error, the connection and Finish setup, which saves the same state again", async () => {
    const saved = renderOnboarding({ state: stateAt("github"), refuseStates: ["Could not write onboarding state: disk full"] });
    await signIn();
    expect(errorAlerts()).toEqual(["Could not write onboarding state: disk full"]);
    expect(screen.getByText("GitHub is connected as octocat.")).toBeTruthy();
    await press("Finish setup");
    const finished = { schemaVersion: 1, step: "done", completed: true, githubMode: "connected", warning: null };
    expect(saved.states).toEqual([finished, finished]);
    expect(saved.connected).toEqual(["octocat"]);
  });
});
