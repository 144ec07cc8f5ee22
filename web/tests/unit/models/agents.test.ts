import { describe, expect, it } from "vitest";

import { agentToolsView } from "./fixtures";
import {
  agentHeading,
  agentLaunchKey,
  agentMenuButton,
  agentEntriesDisabled,
  isAgentLaunchFor,
  sessionDialogTitle,
  sessionNameToSend,
  todoOpenerState,
  type AgentMenuInputs,
  type TodoOpenerInputs,
} from "../../../src/models/agents";

const view = agentToolsView;
const here = { rootId: "work", folder: "App" };

describe("coding-agent menu button", () => {
  const base: AgentMenuInputs = { local: here, agentTools: view(), busy: false, pending: false };
  const nobody = view({ agents: view().agents.map((agent) => ({ ...agent, available: false })) });
  it.each<[string, Partial<AgentMenuInputs>, boolean, string]>([
    ["this folder's launch", { busy: true, pending: true }, true, "Opening coding-agent session"],
    ["another folder's launch", { busy: true, local: null }, true, "Another coding-agent launch is in progress"],
    ["no folder", { local: null, agentTools: null }, true, "Open Agent requires a local project folder"],
    ["tools loading", { agentTools: null }, true, "Coding agent settings are loading"],
    ["a saved terminal no longer detected", { agentTools: view({ settings: { ...view().settings, terminalId: "gone" } }) }, true, "Choose an installed terminal in Settings"],
    ["no usable agent", { agentTools: nobody }, true, "Install GitHub Copilot CLI or Claude Code to open an agent"],
    ["ready", {}, false, "Open or resume a coding-agent session in kitty"],
  ])("%s", (_name, inputs, disabled, tooltip) => {
    expect(agentMenuButton({ ...base, ...inputs })).toEqual({ disabled, tooltip });
  });

  it("marks an agent that is not installed and holds its entries", () => {
    const [copilot, claude] = view().agents;
    expect([agentHeading(copilot), agentHeading(claude)]).toEqual(["GitHub Copilot · not installed", "Claude"]);
    expect([agentEntriesDisabled(here, copilot, false), agentEntriesDisabled(here, claude, false), agentEntriesDisabled(here, claude, true), agentEntriesDisabled(null, claude, false)]).toEqual([
      true,
      false,
      true,
      true,
    ]);
  });

  it("keys a launch by folder, agent and choice, and knows its folder by exact name", () => {
    expect(agentLaunchKey(here, "claude", { action: "new", name: "fix" })).toBe("work\u0000App\u0000claude\u0000new\u0000fix");
    expect(agentLaunchKey(here, "claude", { action: "resume", sessionId: "s1" })).toBe("work\u0000App\u0000claude\u0000resume\u0000s1");
    expect(agentLaunchKey(here, "claude", { action: "picker" })).toBe("work\u0000App\u0000claude\u0000picker\u0000external");
    const key = agentLaunchKey(here, "claude", { action: "picker" });
    expect([isAgentLaunchFor(key, here), isAgentLaunchFor(key, { rootId: "work", folder: "Ap" }), isAgentLaunchFor(key, { rootId: "other", folder: "App" })]).toEqual([true, false, false]);
  });

  it.each<[string, boolean, string | null]>([
    ["   ", false, null],
    ["  fix login  ", false, "fix login"],
    ["fix", true, null],
  ])("a session name %j while busy %s sends %j", (text, busy, sent) => {
    expect(sessionNameToSend(text, busy)).toBe(sent);
  });

  it("titles the dialog with the agent's label, or the generic one", () => {
    expect([sessionDialogTitle(view(), "claude"), sessionDialogTitle(view(), "other"), sessionDialogTitle(null, "claude")]).toEqual([
      "New Claude session",
      "New coding-agent session",
      "New coding-agent session",
    ]);
  });
});

describe("TODO opener", () => {
  const base: TodoOpenerInputs = { local: here, agentTools: view(), ready: true, busy: false, pending: false };
  it.each<[string, Partial<TodoOpenerInputs>, boolean, string]>([
    ["a GitHub-only row", { local: null, agentTools: null, ready: false }, true, "Checkout this project first to create or open TODO.md"],
    ["settings loading", { agentTools: null, ready: false }, true, "TODO editor settings are loading"],
    ["no editor", { agentTools: view({ todoEditors: [] }), ready: false }, true, "No supported TODO editor is available"],
    ["scan running", { ready: false, busy: true }, true, "Wait for the workspace scan to finish"],
    ["this one opening", { busy: true, pending: true }, true, "Opening TODO.md"],
    ["another opening", { busy: true }, true, "Another TODO.md is opening"],
    ["ready", {}, false, "Create or open TODO.md"],
  ])("%s", (_name, inputs, disabled, tooltip) => {
    expect(todoOpenerState({ ...base, ...inputs })).toEqual({ disabled, tooltip });
  });
});
