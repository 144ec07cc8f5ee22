import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { AgentToolsView, MetadataStorageStatus } from "../../../../src/api/types";
import { initialUpdaterState, type UpdaterPhase, type UpdaterState } from "../../../../src/models/updater";
import { SettingsView, type SettingsViewProps } from "../../../../src/views/settings/SettingsView";
import { canSaveToolDraft, isToolDraftDirty } from "../../../../src/views/settings/toolDraft";
import { renderInTheme } from "../account/support";

function tools(overrides: Partial<AgentToolsView> = {}): AgentToolsView {
  return {
    settings: { schemaVersion: 1, terminalId: "kitty", todoEditorId: "system", copilotArgs: "", claudeArgs: "--verbose" },
    terminals: [
      { id: "kitty", label: "kitty" },
      { id: "xterm", label: "XTerm" },
    ],
    agents: [
      { id: "copilot", label: "GitHub Copilot", available: true, managedAvailable: true },
      { id: "claude", label: "Claude", available: true, managedAvailable: false },
      { id: "other", label: "Other", available: false, managedAvailable: false },
    ],
    todoEditors: [{ id: "system", label: "System default" }],
    platform: "Linux",
    warning: null,
    ...overrides,
  };
}

function props(overrides: Partial<SettingsViewProps> = {}): SettingsViewProps {
  return {
    login: "",
    hasToken: false,
    settings: { schemaVersion: 2, defaultRootId: null, roots: [], warning: null },
    agentTools: tools(),
    metadataStorage: null,
    agentSettingsSaving: false,
    rootErrors: [],
    refreshing: false,
    updaterState: initialUpdaterState(),
    appMutationBusy: false,
    navigationLocked: false,
    onBack: vi.fn(),
    onRefresh: vi.fn(),
    onOpenProfile: vi.fn(),
    onOpenToken: vi.fn(),
    onManageWorkspaces: vi.fn(),
    onSaveAgentTools: vi.fn(() => Promise.resolve()),
    onDraftStateChange: vi.fn(),
    onCheckForUpdates: vi.fn(),
    onDownloadAndRestartUpdate: vi.fn(),
    onRestartUpdate: vi.fn(),
    ...overrides,
  };
}

const saveButton = () => screen.getByRole("button", { name: "Save tool settings" }) as HTMLButtonElement;
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe("the tool settings draft rules", () => {
  const view = tools();
  it.each<[string, boolean, boolean, Partial<AgentToolsView["settings"]>, AgentToolsView]>([
    ["an unchanged draft", false, false, {}, view],
    ["a changed argument", true, true, { copilotArgs: "--x" }, view],
    ["a terminal no longer detected, with other edits", true, false, { terminalId: "gone", copilotArgs: "--x" }, view],
    ["no TODO editors", true, false, { copilotArgs: "--x" }, tools({ todoEditors: [] })],
    ["a value typed back", false, false, { claudeArgs: "--verbose" }, view],
  ])("%s: dirty %s, savable %s", (_, dirty, savable, edit, agentTools) => {
    const draft = { ...view.settings, ...edit };
    expect(isToolDraftDirty(draft, agentTools)).toBe(dirty);
    expect(canSaveToolDraft(draft, agentTools, false, false)).toBe(savable);
  });

  it("refuses while saving or locked", () => {
    const draft = { ...view.settings, copilotArgs: "--x" };
    expect(canSaveToolDraft(draft, view, true, false)).toBe(false);
    expect(canSaveToolDraft(draft, view, false, true)).toBe(false);
  });
});

describe("the developer tools card", () => {
  it("reports the dirty draft, makes it clean when typed back, and withdraws the report when it goes", () => {
    const p = props();
    const { unmount } = renderInTheme(<SettingsView {...p} />);
    expect(saveButton().disabled).toBe(true);
    type("Claude parameters", "--verbose --model x");
    expect(saveButton().disabled).toBe(false);
    expect(p.onDraftStateChange).toHaveBeenLastCalledWith(true);
    type("Claude parameters", "--verbose");
    expect(saveButton().disabled).toBe(true);
    expect(p.onDraftStateChange).toHaveBeenLastCalledWith(false);
    type("GitHub Copilot parameters", "--model y");
    expect(p.onDraftStateChange).toHaveBeenLastCalledWith(true);
    unmount();
    expect(p.onDraftStateChange).toHaveBeenLastCalledWith(false);
  });

  it("keeps a stored terminal that is no longer detected from being saved", () => {
    renderInTheme(<SettingsView {...props({ agentTools: tools({ settings: { ...tools().settings, terminalId: "gone" } }) })} />);
    type("GitHub Copilot parameters", "--model y");
    expect(saveButton().disabled).toBe(true);
  });

  it("disables the TODO editor and the save without TODO editors", () => {
    renderInTheme(<SettingsView {...props({ agentTools: tools({ todoEditors: [] }) })} />);
    type("GitHub Copilot parameters", "--model y");
    expect(screen.getByRole("combobox", { name: "Default TODO.md editor" }).getAttribute("aria-disabled")).toBe("true");
    expect(saveButton().disabled).toBe(true);
  });

  it("shows a failed save in the card and keeps the draft; a new answer replaces the draft and clears the error", async () => {
    const p = props({ onSaveAgentTools: vi.fn(() => Promise.reject(new Error("Unknown terminal: kitty"))) });
    const { rerender } = renderInTheme(<SettingsView {...p} />);
    type("GitHub Copilot parameters", "--model y");
    await act(async () => {
      fireEvent.click(saveButton());
    });
    expect(p.onSaveAgentTools).toHaveBeenCalledWith({ ...tools().settings, copilotArgs: "--model y" });
    const card = screen.getByRole("region", { name: "Developer tools" });
    expect(within(card).getAllByRole("alert")[0].textContent).toBe("Unknown terminal: kitty");
    expect((screen.getByLabelText("GitHub Copilot parameters") as HTMLInputElement).value).toBe("--model y");
    rerender(<SettingsView {...p} agentTools={tools({ settings: { ...tools().settings, copilotArgs: "--saved" } })} />);
    expect((screen.getByLabelText("GitHub Copilot parameters") as HTMLInputElement).value).toBe("--saved");
    expect(screen.queryByText("Unknown terminal: kitty")).toBeNull();
  });

  it("names the agents' states and the platform", () => {
    renderInTheme(<SettingsView {...props()} />);
    const card = screen.getByRole("region", { name: "Developer tools" });
    expect(within(card).getByText("Configure the terminal, coding agents, and default TODO.md editor used for local projects on Linux.")).toBeTruthy();
    for (const text of ["GitHub Copilot: available · managed jobs", "Claude: Open Agent only", "Other: not found"]) {
      expect(within(card).getByText(text)).toBeTruthy();
    }
  });

  it("says it loads while the settings are not known", () => {
    renderInTheme(<SettingsView {...props({ agentTools: null })} />);
    expect(screen.getByText("Loading terminal and agent settings…")).toBeTruthy();
  });
});

describe("the navigation lock", () => {
  it("disables Projects, Refresh, the GitHub and workspace buttons and the tool fields", () => {
    renderInTheme(<SettingsView {...props({ navigationLocked: true, hasToken: true, login: "octo" })} />);
    for (const name of ["Projects", "Refresh", "Manage GitHub", "Manage workspaces"]) {
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    for (const label of ["GitHub Copilot parameters", "Claude parameters"]) {
      expect((screen.getByLabelText(label) as HTMLInputElement).disabled).toBe(true);
    }
    expect(screen.getByRole("combobox", { name: "Terminal" }).getAttribute("aria-disabled")).toBe("true");
    expect((screen.getByRole("button", { name: "Open profile" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("the storage card", () => {
  const status = (overrides: Partial<MetadataStorageStatus>): MetadataStorageStatus => ({
    provider: "onedrive",
    label: "OneDrive",
    path: "/home/dev/OneDrive/Vantorel",
    localMirrorPath: "/home/dev/.local/share/vantorel/metadata",
    syncEnabled: true,
    available: true,
    readOnly: false,
    warning: null,
    ...overrides,
  });
  it.each<[string, string, MetadataStorageStatus | null]>([
    ["no status yet", "Local only", null],
    ["local storage", "Local only", status({ provider: "local", label: "Local app data", syncEnabled: false })],
    ["a synced folder", "OneDrive", status({})],
    ["read-only and reachable", "Protected · read-only", status({ readOnly: true })],
    ["read-only and offline, though synced", "Offline · read-only", status({ readOnly: true, available: false })],
  ])("%s reads %s", (_, chip, metadataStorage) => {
    renderInTheme(<SettingsView {...props({ metadataStorage })} />);
    expect(screen.getByTestId("storage-chip").textContent).toBe(chip);
  });

  it("shows the paths, the mirror only when synced, and the fixed sentence", () => {
    renderInTheme(<SettingsView {...props({ metadataStorage: status({ warning: "The synced folder is offline" }) })} />);
    const card = screen.getByRole("region", { name: "Portfolio data sync" });
    expect(within(card).getByText("/home/dev/OneDrive/Vantorel")).toBeTruthy();
    expect(within(card).getByText("/home/dev/.local/share/vantorel/metadata")).toBeTruthy();
    expect(within(card).getByText("The synced folder is offline")).toBeTruthy();
    expect(card.textContent).toContain("Vantorel auto-detects iCloud Drive on macOS and OneDrive on Windows.");
  });
});

describe("the updates card", () => {
  const chips: [UpdaterPhase, string, string, Partial<UpdaterState>][] = [
    ["up-to-date", "Up to date", "1.0.0", { latestVersion: "1.0.0" }],
    ["not-published", "No published release", "No release yet", {}],
    ["permission-required", "Update access required", "Access required", {}],
    ["available", "Update available", "1.1.0", { latestVersion: "1.1.0", updateAvailable: true }],
    ["downloading", "Downloading", "1.1.0", { latestVersion: "1.1.0", updateAvailable: true }],
    ["installing", "Installing", "1.1.0", { latestVersion: "1.1.0", updateAvailable: true }],
    ["ready-to-restart", "Ready to restart", "1.1.0", { latestVersion: "1.1.0", installed: true }],
    ["restarting", "Restarting", "1.1.0", { latestVersion: "1.1.0", installed: true }],
    ["error", "Update error", "Not checked", { error: "Could not check for Vantorel updates: offline" }],
    ["checking", "Checking", "Not checked", {}],
    ["idle", "Not checked", "Not checked", {}],
  ];
  it.each(chips)("phase %s shows %s with the latest version %s", (phase, chip, latest, fields) => {
    renderInTheme(<SettingsView {...props({ updaterState: { ...initialUpdaterState(), currentVersion: "1.0.0", phase, ...fields } })} />);
    const card = screen.getByRole("region", { name: "Vantorel updates" });
    expect(within(card).getByTestId("update-phase").textContent).toBe(chip);
    expect(card.textContent).toContain(`Latest version${latest}`);
    expect(within(card).queryByRole("button", { name: "Download & restart…" }) !== null).toBe(fields.updateAvailable === true && !fields.installed);
  });

  it("with unsaved tool edits and an update, the download is disabled", () => {
    const updaterState = { ...initialUpdaterState(), phase: "available" as const, latestVersion: "1.1.0", updateAvailable: true };
    renderInTheme(<SettingsView {...props({ updaterState })} />);
    const download = screen.getByRole("button", { name: "Download & restart…" }) as HTMLButtonElement;
    expect(download.disabled).toBe(false);
    type("GitHub Copilot parameters", "--model y");
    expect(download.disabled).toBe(true);
  });
});
