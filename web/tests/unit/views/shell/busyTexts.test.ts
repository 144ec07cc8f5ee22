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
  checkoutName: null,
  vscodeLaunchProject: null,
  agentLaunchKey: null,
  todoLaunchProject: null,
  appIconJobs: new Map(),
  catalogSaving: false,
  metadataSaving: false,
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
    ["one project's icon job", { appIconJobs: new Map([["job-1", "p"]]) }, ["Creating 1 app icon"]],
    [
      "the launches and saves, in order",
      {
        checkoutName: "site",
        vscodeLaunchProject: { rootId: "work", folder: "app" },
        agentLaunchKey: "work\u0000app\u0000claude\u0000picker\u0000external",
        todoLaunchProject: { rootId: "work", folder: "app" },
        appIconJobs: new Map([
          ["job-1", "a"],
          ["job-2", "b"],
        ]),
        updaterState: { phase: "downloading" },
        agentSettingsSaving: true,
        catalogSaving: true,
        metadataSaving: true,
        applyingChanges: true,
      },
      [
        "Checking out site",
        "Opening Visual Studio Code",
        "Opening coding agent",
        "Opening TODO.md",
        "Creating 2 app icons",
        "Downloading app update",
        "Saving developer tool settings",
        "Saving project settings",
        "Saving project metadata",
        "Applying project changes",
      ],
    ],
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
