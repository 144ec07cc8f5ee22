import { describe, expect, it } from "vitest";
import { busyTexts, type BusyMarks } from "../../../../src/views/shell/busyTexts";

const idle: BusyMarks = {
  applyingChanges: false,
  githubRefreshing: false,
  scanning: false,
  hasToken: false,
  updaterState: { phase: "idle" },
  agentSettingsSaving: false,
  vscodeDetecting: false,
  agentToolsLoading: false,
  projectCommandRunKey: null,
};

describe("the header's busy texts", () => {
  it.each<[string, Partial<BusyMarks>, string[]]>([
    ["nothing running", {}, []],
    ["a download", { updaterState: { phase: "downloading" } }, ["Downloading app update"]],
    ["an installation", { updaterState: { phase: "installing" } }, ["Installing app update"]],
    ["a restart", { updaterState: { phase: "restarting" } }, ["Restarting Vantorel"]],
    ["an update waiting for its restart", { updaterState: { phase: "ready-to-restart" } }, []],
    ["a check", { updaterState: { phase: "checking" } }, []],
    [
      "everything at once, in order",
      {
        updaterState: { phase: "installing" },
        agentSettingsSaving: true,
        applyingChanges: true,
        githubRefreshing: true,
        scanning: true,
        vscodeDetecting: true,
        agentToolsLoading: true,
        hasToken: null,
        projectCommandRunKey: "root\0site\u00000",
      },
      [
        "Running project command",
        "Installing app update",
        "Saving developer tool settings",
        "Applying project changes",
        "Refreshing GitHub projects",
        "Scanning workspace folders",
        "Detecting Visual Studio Code",
        "Detecting terminals and agents",
        "Checking GitHub access",
      ],
    ],
  ])("%s", (_, marks, texts) => {
    expect(busyTexts({ ...idle, ...marks })).toEqual(texts);
  });
});
