// "Workspace folders": the roots the core watches and scans, their labels, and
// which of them receives repositories checked out from GitHub. Edits stay in a
// draft until Save.

import type { WorkspaceRootError, WorkspaceSettings } from "../../api";

export interface WorkspaceFoldersDialogProps {
  open: boolean;
  settings: WorkspaceSettings | null;
  /** The root errors of the last full scan. */
  rootErrors: readonly WorkspaceRootError[];
  onClose: () => void;
  /** The shell's workspace save (then a full scan). Rejects with the core's text. */
  onSave: (settings: WorkspaceSettings) => Promise<void>;
}
