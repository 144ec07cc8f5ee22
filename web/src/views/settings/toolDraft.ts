// The rules of the developer tool settings draft: when it differs from what is stored, and
// when it may be saved.

import type { AgentToolSettings, AgentToolsView } from "../../api/types";

export function isToolDraftDirty(draft: AgentToolSettings | null, view: AgentToolsView | null): boolean {
  if (draft === null || view === null) return false;
  return JSON.stringify(draft) !== JSON.stringify(view.settings);
}

/** Saving needs a changed draft whose terminal and TODO editor are both among the detected ones. */
export function canSaveToolDraft(
  draft: AgentToolSettings | null,
  view: AgentToolsView | null,
  saving: boolean,
  navigationLocked: boolean,
): boolean {
  if (draft === null || view === null || saving || navigationLocked) return false;
  return (
    isToolDraftDirty(draft, view) &&
    view.terminals.some((terminal) => terminal.id === draft.terminalId) &&
    view.todoEditors.some((editor) => editor.id === draft.todoEditorId)
  );
}
