// The coding-agent menu, the session name dialog and the TODO opener: when each control is
// usable, what it says, and the key that tells one agent launch from another.

import type { AgentOption, AgentSessionRecord, AgentToolsView, LocalProjectRequest } from "../api/types";
import { availableAgents, selectedTerminal, todoEditorsInOrder } from "./formats";
import { sameLocal } from "./inventory";

export type AgentSessionChoice = { action: "new"; name: string } | { action: "resume"; sessionId: string } | { action: "picker" };

export const SESSION_NAME_MAX_LENGTH = 120;

/** Root id, folder, agent, action and the choice's own value, joined by NUL characters. */
export function agentLaunchKey(local: LocalProjectRequest, agent: string, choice: AgentSessionChoice): string {
  const detail = choice.action === "resume" ? choice.sessionId : choice.action === "new" ? choice.name : "external";
  return [local.rootId, local.folder, agent, choice.action, detail].join("\u0000");
}

export function isAgentLaunchFor(key: string, local: LocalProjectRequest): boolean {
  return key.startsWith(`${local.rootId}\u0000${local.folder}\u0000`);
}

export interface AgentMenuInputs {
  local: LocalProjectRequest | null;
  agentTools: AgentToolsView | null;
  /** Any coding-agent launch runs. */
  busy: boolean;
  /** The running launch is for this folder. */
  pending: boolean;
}

export function agentMenuButton(inputs: AgentMenuInputs): { disabled: boolean; tooltip: string } {
  const terminal = selectedTerminal(inputs.agentTools);
  const usable = availableAgents(inputs.agentTools).length > 0;
  const disabled = inputs.local === null || terminal === null || !usable || inputs.busy;
  let tooltip: string;
  if (inputs.pending) tooltip = "Opening coding-agent session";
  else if (inputs.busy) tooltip = "Another coding-agent launch is in progress";
  else if (inputs.local === null) tooltip = "Open Agent requires a local project folder";
  else if (inputs.agentTools === null) tooltip = "Coding agent settings are loading";
  else if (terminal === null) tooltip = "Choose an installed terminal in Settings";
  else if (!usable) tooltip = "Install GitHub Copilot CLI or Claude Code to open an agent";
  else tooltip = `Open or resume a coding-agent session in ${terminal.label}`;
  return { disabled, tooltip };
}

/** The menu's heading of an agent, marked when it is not installed. */
export function agentHeading(agent: AgentOption): string {
  return agent.available ? agent.label : `${agent.label} · not installed`;
}

export function agentEntriesDisabled(local: LocalProjectRequest | null, agent: AgentOption, busy: boolean): boolean {
  return local === null || !agent.available || busy;
}

export function sessionDialogTitle(agentTools: AgentToolsView | null, agentId: string): string {
  const agent = agentTools?.agents.find((candidate) => candidate.id === agentId);
  return `New ${agent ? agent.label : "coding-agent"} session`;
}

/** The name a submit sends, or null while it cannot be submitted. */
export function sessionNameToSend(text: string, busy: boolean): string | null {
  const name = text.trim();
  return name === "" || busy ? null : name;
}

export interface TodoOpenerInputs {
  local: LocalProjectRequest | null;
  agentTools: AgentToolsView | null;
  ready: boolean;
  busy: boolean;
  pending: boolean;
}

export function todoOpenerState(inputs: TodoOpenerInputs): { disabled: boolean; tooltip: string } {
  const editors = todoEditorsInOrder(inputs.agentTools);
  const disabled = inputs.local === null || inputs.agentTools === null || editors.length === 0 || !inputs.ready || inputs.busy;
  let tooltip: string;
  if (inputs.local === null) tooltip = "Checkout this project first to create or open TODO.md";
  else if (inputs.agentTools === null) tooltip = "TODO editor settings are loading";
  else if (editors.length === 0) tooltip = "No supported TODO editor is available";
  else if (!inputs.ready) tooltip = "Wait for the workspace scan to finish";
  else if (inputs.busy) tooltip = inputs.pending ? "Opening TODO.md" : "Another TODO.md is opening";
  else tooltip = "Create or open TODO.md";
  return { disabled, tooltip };
}

/** The TODO.md being opened is this folder's, letter case aside. */
export const isTodoPendingFor = (opening: LocalProjectRequest | null, local: LocalProjectRequest | null): boolean => sameLocal(opening, local);

/** A session's last opening as a medium date and a short time; seconds or milliseconds alike. */
export function sessionLastOpened(session: AgentSessionRecord): string {
  const time = Number(session.lastOpenedAt);
  if (!Number.isFinite(time)) return "";
  const ms = time < 10_000_000_000 ? time * 1000 : time;
  return new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}
