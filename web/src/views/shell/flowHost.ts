// What the flows need of the shell controller: the part of its state they read and own, and the
// operations they call. The controller is their host; naming it here rather than importing it
// keeps the controller, which creates the flows, and the flows apart.

import type { LocalProjectRequest } from "../../api/types";
import type { AgentSessionChoice } from "../../models/agents";
import type { ProjectLocator } from "../../models/inventory";
import type { RetrySpec, RunEvent, RunRecord } from "../../models/runs";
import type { GitInitRequest } from "../gitInit/GitInitDialog";
import type { PublishRequest } from "../publish/PublishDialog";
import type { Severity } from "./messages";

export type { GitInitRequest, PublishRequest };

export type PublishRetry = Extract<RetrySpec, { type: "publish" }>;
export interface PublishRetryRequest {
  id: number;
  retry: PublishRetry;
}

export interface FlowState {
  login: string;
  /** Null while unknown. */
  hasToken: boolean | null;
  /** The Git initialisation dialog's request, or null while it is closed. */
  gitInit: GitInitRequest | null;
  /** The publish dialog's request (single or batch), or null while it is closed. */
  publish: PublishRequest | null;
  /** A publish run's Retry whose inventory and scan were reloaded, waiting for the new rows. */
  publishRetry: PublishRetryRequest | null;
  /** A publish run's Retry is reloading the inventory and the scan. */
  publishRetryLoading: boolean;
  /** Root id, NUL, folder, NUL, command index of the running project command. */
  projectCommandRunKey: string | null;
}

export interface FlowHost {
  getState(): FlowState;
  fullScan(): Promise<boolean>;
  deltaScan(changes: readonly LocalProjectRequest[]): Promise<boolean>;
  loadInventory(): Promise<boolean>;
  reloadCatalog(): Promise<unknown>;
  notify(message: string, severity: Severity): void;
  onRunEvent(event: RunEvent): void;
  /** Cancel of a run that is not the flows' own: an app-icon job, or a job a page before this one started. */
  cancelJobRun(run: RunRecord): void;
  showView(view: "projects"): void;
  requestProjectAction(request: { action: "details" | "app-icon"; locator: ProjectLocator }): void;
  onCheckout(name: string): Promise<void>;
  onLaunchAgent(local: LocalProjectRequest, agent: string, choice: AgentSessionChoice): Promise<void>;
  onOpenTodo(local: LocalProjectRequest, editor: string): Promise<void>;
  onOpenInVscode(local: LocalProjectRequest): Promise<void>;
}
