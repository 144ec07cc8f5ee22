import { useState } from "react";
import { fireEvent, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import type { WorkspaceRootError, WorkspaceSettings } from "../../../../src/api";
import { WorkspaceFoldersDialog } from "../../../../src/views/account/WorkspaceFoldersDialog";
import { button, dialogGone, errorAlerts, type HeldShell, installHeldShell, ok, press, refused, renderInTheme, settle } from "./support";

const saved: WorkspaceSettings = {
  schemaVersion: 2,
  defaultRootId: "a",
  roots: [
    { id: "a", label: "code", path: "/home/ada/code" },
    { id: "b", label: "work", path: "/srv/work" },
  ],
  warning: null,
};

interface Setup {
  settings?: WorkspaceSettings | null;
  rootErrors?: WorkspaceRootError[];
  refuseSave?: string;
}

// Stands where the shell stands: keeps the saved settings and the open flag.
function renderFolders(setup: Setup = {}) {
  const sent: WorkspaceSettings[] = [];
  function Harness() {
    const [settings, setSettings] = useState(setup.settings === undefined ? saved : setup.settings);
    const [open, setOpen] = useState(true);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          Reopen
        </button>
        <WorkspaceFoldersDialog
          open={open}
          settings={settings}
          rootErrors={setup.rootErrors ?? []}
          onClose={() => setOpen(false)}
          onSave={async (draft) => {
            sent.push(structuredClone(draft));
            if (setup.refuseSave !== undefined) {
              throw setup.refuseSave;
            }
            setSettings(draft);
          }}
        />
      </>
    );
  }
  renderInTheme(<Harness />);
  return sent;
}

const rows = () => screen.queryAllByTestId("workspace-root-row");
const labels = () => rows().map((row) => (within(row).getByLabelText("Label") as HTMLInputElement).value);
const checkout = () =>
  rows().map((row) => (within(row).getByRole("radio") as HTMLInputElement).checked);

let shell: HeldShell;

beforeEach(() => {
  shell = installHeldShell();
});

describe("the workspace folders dialog", () => {
  it("edits a draft and saves it whole", async () => {
    shell.respond("plugin:dialog|open", () => ok("C:\\"));
    const sent = renderFolders();
    expect(labels()).toEqual(["code", "work"]);
    expect(checkout()).toEqual([true, false]);

    fireEvent.change(within(rows()[1]).getByLabelText("Label"), { target: { value: " Work stuff " } });
    fireEvent.click(within(rows()[1]).getByRole("radio"));
    await press("Stop monitoring code");
    await press("Add workspace");
    expect(labels()).toEqual([" Work stuff ", "C:"]);
    expect(checkout()).toEqual([true, false]);
    await press("Save");

    expect(sent).toEqual([
      {
        schemaVersion: 2,
        defaultRootId: "b",
        roots: [
          { id: "b", label: " Work stuff ", path: "/srv/work" },
          { id: expect.stringMatching(/^[0-9a-f-]{36}$/), label: "C:", path: "C:\\" },
        ],
        warning: null,
      },
    ]);
    await dialogGone();
  });

  it("passes the destination on when it stops monitoring it, and leaves none after the last root", async () => {
    renderFolders();
    await press("Stop monitoring code");
    expect(checkout()).toEqual([true]);
    await press("Stop monitoring work");
    expect(rows()).toHaveLength(0);
    expect(
      screen.getByText("No workspace folders are configured. Add one to discover local projects and enable GitHub checkout."),
    ).toBeTruthy();
  });

  it("drops the draft on Cancel and starts again from the saved settings", async () => {
    shell.respond("plugin:dialog|open", () => ok("/tmp/new"));
    const sent = renderFolders();
    await press("Stop monitoring code");
    await press("Add workspace");
    await press("Cancel");
    await dialogGone();
    fireEvent.click(screen.getByRole("button", { name: "Reopen" }));
    await settle();
    expect(labels()).toEqual(["code", "work"]);
    expect(sent).toEqual([]);
  });

  it.each([
    ["the same path", "/srv/work", ["That workspace is already monitored."], ["code", "work"]],
    ["another letter case", "/srv/Work", [], ["code", "work", "Work"]],
    ["a trailing separator", "/srv/work/", [], ["code", "work", "work"]],
  ])("adding %s", async (_name, path, errors, after) => {
    shell.respond("plugin:dialog|open", () => ok(path));
    renderFolders();
    await press("Add workspace");
    expect(errorAlerts()).toEqual(errors);
    expect(labels()).toEqual(after);
  });

  it("shows a failed folder choice and a cancelled one changes nothing", async () => {
    shell.respond("plugin:dialog|open", () => refused("The folder dialog could not be opened"));
    renderFolders();
    await press("Add workspace");
    expect(errorAlerts()).toEqual(["The folder dialog could not be opened"]);
    shell.respond("plugin:dialog|open", () => ok(null));
    await press("Add workspace");
    expect(labels()).toEqual(["code", "work"]);
  });

  it("keeps the draft open with the core's text when the save fails", async () => {
    const sent = renderFolders({ refuseSave: "Workspace label must be 1 to 80 characters" });
    fireEvent.change(within(rows()[0]).getByLabelText("Label"), { target: { value: "" } });
    await press("Save");
    expect(sent).toHaveLength(1);
    expect(errorAlerts()).toEqual(["Workspace label must be 1 to 80 characters"]);
    expect(labels()).toEqual(["", "work"]);
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("shows the scan's error under its root and the settings' warning", () => {
    renderFolders({
      settings: { ...saved, warning: "Workspace settings were restored from the backup" },
      rootErrors: [{ rootId: "b", label: "work", message: "Could not read workspace folder /srv/work: Permission denied" }],
    });
    expect(within(rows()[1]).getByText("Could not read workspace folder /srv/work: Permission denied")).toBeTruthy();
    expect(within(rows()[0]).queryByText(/Could not read/)).toBeNull();
    expect(screen.getByText("Workspace settings were restored from the backup")).toBeTruthy();
  });

  it("cannot save before the settings are loaded", () => {
    renderFolders({ settings: null });
    expect(button("Save").disabled).toBe(true);
  });
});
