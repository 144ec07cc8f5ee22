// Display formats and small input rules that many views share and must apply identically.

import type { AgentOption, AgentToolsView, EditorOption } from "../api/types";

export function formatKilobytes(kilobytes: number): string {
  if (kilobytes < 1024) return `${kilobytes} KB`;
  if (kilobytes < 1024 * 1024) return `${(kilobytes / 1024).toFixed(1)} MB`;
  return `${(kilobytes / 1024 / 1024).toFixed(2)} GB`;
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const kilobytes = bytes / 1024;
  if (kilobytes < 10) return `${kilobytes.toFixed(1).replace(/\.0$/, "")} KB`;
  return formatKilobytes(Math.round(kilobytes));
}

export function formatCount(count: number): string {
  if (count < 1000) return `${count}`;
  if (count < 10_000) return `${Math.floor(count / 1000)},${String(count % 1000).padStart(3, "0")}`;
  if (count < 1_000_000) return `${(count / 1000).toFixed(1)}K`;
  return `${(count / 1_000_000).toFixed(1)}M`;
}

export function formatRelativeTime(timestamp: string | null | undefined, now: number = Date.now()): string {
  if (!timestamp) return "—";
  const seconds = (now - new Date(timestamp).getTime()) / 1000;
  if (Number.isNaN(seconds)) return "—";
  if (seconds < 3600) return `${Math.max(1, Math.floor(seconds / 60))}m ago`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3600)}h ago`;
  const days = Math.floor(seconds / 86_400);
  if (days < 30) return `${days}d ago`;
  if (days < 365) return `${Math.floor(days / 30)}mo ago`;
  return `${(days / 365).toFixed(1)}y ago`;
}

export function issueChooserUrl(repositoryUrl: string): string {
  return `${repositoryUrl.replace(/\/+$/, "")}/issues/new/choose`;
}

export function selectedTerminal(view: AgentToolsView | null | undefined): EditorOption | null {
  if (!view) return null;
  return view.terminals.find((terminal) => terminal.id === view.settings.terminalId) ?? null;
}

export function availableAgents(view: AgentToolsView | null | undefined): AgentOption[] {
  return view ? view.agents.filter((agent) => agent.available) : [];
}

export function todoEditorsInOrder(view: AgentToolsView | null | undefined): EditorOption[] {
  if (!view) return [];
  const preferred = view.todoEditors.find((editor) => editor.id === view.settings.todoEditorId);
  return preferred ? [preferred, ...view.todoEditors.filter((editor) => editor !== preferred)] : [...view.todoEditors];
}

export function isMenuKey(event: Pick<KeyboardEvent, "key" | "shiftKey">): boolean {
  return event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey);
}

const EDITABLE_INPUT_TYPES = new Set(["", "email", "number", "password", "search", "tel", "text", "url"]);

export function isEditableTarget(target: EventTarget | null): boolean {
  for (let node = target instanceof Element ? target : null; node; node = node.parentElement) {
    if (node instanceof HTMLElement && node.isContentEditable) return true;
    if (node.getAttribute("contenteditable") !== null && node.getAttribute("contenteditable") !== "false") return true;
    if (node instanceof HTMLTextAreaElement) return true;
    if (node instanceof HTMLInputElement && EDITABLE_INPUT_TYPES.has((node.getAttribute("type") ?? "").toLowerCase())) {
      return true;
    }
  }
  return false;
}

export function isInside(element: Element | null, target: EventTarget | null): boolean {
  return element !== null && target instanceof Node && element.contains(target);
}

export interface MenuAnchor {
  top: number;
  left: number;
}

export function pointerMenuAnchor(event: Pick<MouseEvent, "clientX" | "clientY">): MenuAnchor {
  return { top: Math.max(0, event.clientY), left: Math.max(0, event.clientX) };
}

export function keyboardMenuAnchor(rect: Pick<DOMRect, "bottom" | "left" | "width">): MenuAnchor {
  const offset = Math.min(240, Math.max(24, rect.width / 4));
  return { top: Math.max(0, rect.bottom), left: Math.max(0, rect.left + offset) };
}
