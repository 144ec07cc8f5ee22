// "GitHub connection": a browser sign-in through the device flow, or a pasted
// personal access token; and the disconnection of the stored credential.

import type { AccountGeneration } from "../../models/inventory";

export interface GitHubConnectionDialogProps {
  open: boolean;
  /** True only when the shell knows a credential is stored. */
  hasToken: boolean;
  /** The page-wide generation a browser sign-in advances and checks. */
  accountGeneration: AccountGeneration;
  /**
   * Adopts the account a browser sign-in connected, under the generation the
   * sign-in took at its start (a new one when none is given); the shell closes
   * the dialog when that generation is still current.
   */
  onConnected: (login: string, generation?: number) => Promise<void>;
  /** Stores a pasted token (already trimmed) and adopts its account. Rejects on failure. */
  onSave: (token: string) => Promise<void>;
  /** Removes the stored credential and forgets the account. Rejects on failure. */
  onClear: () => Promise<void>;
  onClose: () => void;
}

/** The name the shell mounts the dialog by. */
export type GitHubTokenDialogProps = GitHubConnectionDialogProps;
