// The first-run setup dialog "Set up Vantorel": welcome, a first workspace
// folder, then the GitHub connection or the choice to stay local. Every step is
// saved through the shell, so an interrupted setup resumes where it stopped.

import type { OnboardingState, WorkspaceSettings } from "../../api";
import type { AccountGeneration } from "../../models/inventory";

export interface OnboardingDialogProps {
  open: boolean;
  /** The kept state; the dialog is mounted only once one is loaded. */
  state: OnboardingState;
  settings: WorkspaceSettings | null;
  /** Null while the shell does not know yet whether a token is stored. */
  hasToken: boolean | null;
  login: string;
  /** The page-wide generation a browser sign-in advances and checks. */
  accountGeneration: AccountGeneration;
  /** Saves the state; the shell closes the dialog when the answer is completed. Rejects on failure. */
  onChangeState: (state: OnboardingState) => Promise<void>;
  /** The shell's workspace save (then a full scan). Rejects on failure. */
  onSaveWorkspace: (settings: WorkspaceSettings) => Promise<void>;
  /** Adopts the account a browser sign-in connected. Rejects on failure. */
  onGithubConnected: (login: string) => Promise<void>;
  /** Clears the shell's open flag; nothing is saved. */
  onClose: () => void;
}
