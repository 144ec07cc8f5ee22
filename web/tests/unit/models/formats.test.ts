import { describe, expect, it } from "vitest";

import type { AgentToolsView } from "../../../src/api/types";
import {
  availableAgents,
  formatBytes,
  formatCount,
  formatKilobytes,
  formatRelativeTime,
  isEditableTarget,
  isInside,
  isMenuKey,
  issueChooserUrl,
  keyboardMenuAnchor,
  pointerMenuAnchor,
  selectedTerminal,
  todoEditorsInOrder,
} from "../../../src/models/formats";

describe("sizes and counts", () => {
  it.each([
    [formatBytes, 1023, "1023 B"],
    [formatBytes, 1536, "1.5 KB"],
    [formatBytes, 2048, "2 KB"],
    [formatBytes, 10_240, "10 KB"],
    [formatBytes, 1_572_864, "1.5 MB"],
    [formatKilobytes, 1023, "1023 KB"],
    [formatKilobytes, 1024, "1.0 MB"],
    [formatKilobytes, 1024 * 1024 * 3, "3.00 GB"],
    [formatCount, 999, "999"],
    [formatCount, 1234, "1,234"],
    [formatCount, 1005, "1,005"],
    [formatCount, 9999, "9,999"],
    [formatCount, 10_000, "10.0K"],
    [formatCount, 12_345, "12.3K"],
    [formatCount, 999_999, "1000.0K"],
    [formatCount, 2_500_000, "2.5M"],
  ])("%o of %d gives %s", (format, value, text) => {
    expect(format(value)).toBe(text);
  });
});

describe("formatRelativeTime", () => {
  const now = Date.parse("2026-12-15T12:00:00Z");
  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();
  it.each([
    [ago(30), "1m ago"],
    [ago(-600), "1m ago"],
    [ago(59 * 60), "59m ago"],
    [ago(3600), "1h ago"],
    [ago(29 * 86_400), "29d ago"],
    [ago(59 * 86_400), "1mo ago"],
    [ago(400 * 86_400), "1.1y ago"],
    [null, "—"],
    ["not a time", "—"],
  ])("writes %s as %s", (timestamp, text) => {
    expect(formatRelativeTime(timestamp, now)).toBe(text);
  });
});

describe("developer tools", () => {
  const view: AgentToolsView = {
    settings: { schemaVersion: 1, terminalId: "kitty", todoEditorId: "zed", copilotArgs: "", claudeArgs: "" },
    terminals: [{ id: "xterm", label: "XTerm" }, { id: "kitty", label: "Kitty" }],
    agents: [
      { id: "claude", label: "Claude Code", available: false, managedAvailable: false },
      { id: "copilot", label: "Copilot", available: true, managedAvailable: true },
    ],
    todoEditors: [{ id: "vscode", label: "VS Code" }, { id: "zed", label: "Zed" }, { id: "system", label: "System" }],
    platform: "Linux",
    warning: null,
  };

  it("offers the configured terminal, available agents and the preferred editor first", () => {
    expect(selectedTerminal(view)?.label).toBe("Kitty");
    expect(selectedTerminal(null)).toBeNull();
    expect(availableAgents(view).map((agent) => agent.id)).toEqual(["copilot"]);
    expect(todoEditorsInOrder(view).map((editor) => editor.id)).toEqual(["zed", "vscode", "system"]);
    expect(todoEditorsInOrder({ ...view, settings: { ...view.settings, todoEditorId: "none" } }).map((editor) => editor.id)).toEqual(["vscode", "zed", "system"]);
  });

  it("builds the issue chooser address", () => {
    expect(issueChooserUrl("https://github.com/octo/app//")).toBe("https://github.com/octo/app/issues/new/choose");
  });
});

describe("context menus", () => {
  it.each([
    [{ key: "ContextMenu", shiftKey: false }, true],
    [{ key: "F10", shiftKey: true }, true],
    [{ key: "F10", shiftKey: false }, false],
    [{ key: "Enter", shiftKey: true }, false],
  ])("recognises %j as the menu key: %s", (event, expected) => {
    expect(isMenuKey(event)).toBe(expected);
  });

  it("anchors menus at the pointer or below the focused row", () => {
    expect(pointerMenuAnchor({ clientX: -5, clientY: 40 })).toEqual({ top: 40, left: 0 });
    expect(keyboardMenuAnchor({ bottom: 100, left: 10, width: 40 })).toEqual({ top: 100, left: 34 });
    expect(keyboardMenuAnchor({ bottom: 100, left: 10, width: 4000 })).toEqual({ top: 100, left: 250 });
    expect(keyboardMenuAnchor({ bottom: 100, left: 10, width: 400 })).toEqual({ top: 100, left: 110 });
  });

  it("finds editable targets up the ancestors", () => {
    document.body.innerHTML = `
      <input id="text"><input id="email" type="EMAIL"><input id="box" type="checkbox"><textarea id="area"></textarea>
      <div contenteditable="true"><button id="inside">b</button></div><div id="plain"><span id="span">s</span></div>`;
    const target = (id: string) => document.getElementById(id);
    expect(["text", "email", "area", "inside"].map((id) => isEditableTarget(target(id)))).toEqual([true, true, true, true]);
    expect(["box", "span"].map((id) => isEditableTarget(target(id)))).toEqual([false, false]);
    expect(isInside(target("plain"), target("span"))).toBe(true);
    expect(isInside(target("plain"), target("text"))).toBe(false);
  });
});
