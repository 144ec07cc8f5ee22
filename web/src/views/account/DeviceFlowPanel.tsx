// One browser sign-in by the GitHub device flow, from the start button to the
// completed authorization: the code to enter, its countdown and the polling.
// The core holds the token; the page only ever learns the login.

import type { DeviceFlowPurpose } from "../../api";
import type { AccountGeneration } from "../../models/inventory";

export interface DeviceFlowPanelProps {
  enabled: boolean;
  purpose: DeviceFlowPurpose;
  /** Text of the start button. */
  startLabel: string;
  disabled?: boolean;
  /** Advanced by a "connect" sign-in at its start and checked after every await. */
  accountGeneration: AccountGeneration;
  /**
   * Hears the login of a completed authorization and, for "connect", the
   * generation the sign-in took at its start. A rejection is shown in the panel.
   */
  onCompleted: (login: string, generation?: number) => Promise<void> | void;
}
