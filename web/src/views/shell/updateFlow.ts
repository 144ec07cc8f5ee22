// The three update operations of the shell: the check, the confirmed download and install,
// and the restart. The state they drive is the shell's; this holds only what lives as long
// as the page: the version answer, the one start-up check answer, and the check ticket.

import {
  appVersion,
  checkAppUpdate,
  errorText,
  installAppUpdate,
  listenAppUpdateProgress,
  restartApp,
  type Unsubscribe,
} from "../../api";
import type { AppUpdateCheckResult, AppUpdateProgress } from "../../api/types";
import { sessionRunId, type RunEvent } from "../../models/runs";
import {
  checkAnswerEvent,
  FINISH_BEFORE_INSTALL,
  UPDATE_NO_LONGER_AVAILABLE,
  type UpdaterEvent,
  type UpdaterState,
} from "../../models/updater";

export interface UpdateFlowHost {
  updaterState(): UpdaterState;
  dispatch(event: UpdaterEvent): void;
  /** The shell's app-operation-busy flag as it is at this moment. */
  appMutationBusy(): boolean;
  recordRun(event: RunEvent): void;
}

export class UpdateFlow {
  private checkRequest = 0;
  private version: Promise<string> | null = null;
  private sharedCheck: Promise<AppUpdateCheckResult> | null = null;

  constructor(private readonly host: UpdateFlowHost) {}

  private currentVersion(): Promise<string> {
    this.version ??= appVersion();
    return this.version;
  }

  /** With `reuse`, every reusing check of this page shares one answer of the core. */
  readonly check = async (reuse: boolean): Promise<void> => {
    const ticket = ++this.checkRequest;
    const latest = () => ticket === this.checkRequest;
    this.host.dispatch({ type: "check-started" });
    try {
      const version = await this.currentVersion();
      if (!latest()) return;
      this.host.dispatch({ type: "version-loaded", version });
      let answer: Promise<AppUpdateCheckResult>;
      if (reuse) {
        this.sharedCheck ??= checkAppUpdate();
        answer = this.sharedCheck;
      } else {
        answer = checkAppUpdate();
      }
      const result = await answer;
      if (!latest()) return;
      this.host.dispatch(checkAnswerEvent(result, version, Date.now()));
    } catch (error) {
      if (latest()) this.host.dispatch({ type: "error", kind: "check", message: errorText(error) });
    }
  };

  readonly install = async (): Promise<void> => {
    const { latestVersion: version, updateAvailable } = this.host.updaterState();
    if (version === null || !updateAvailable) {
      this.host.dispatch({ type: "error", kind: "download", message: UPDATE_NO_LONGER_AVAILABLE });
      return;
    }
    if (this.host.appMutationBusy()) {
      this.host.dispatch({ type: "error", kind: "download", message: FINISH_BEFORE_INSTALL });
      return;
    }
    this.host.dispatch({ type: "download-started" });
    const id = sessionRunId("update");
    this.host.recordRun({
      type: "started",
      run: {
        id,
        kind: "update",
        title: `Install Vantorel ${version}`,
        project: null,
        projectName: null,
        target: version,
        summary: `Downloading Vantorel ${version}`,
        details: [],
        progress: { value: 0, total: null, label: "Bytes downloaded" },
        cancellable: false,
        retry: null,
      },
    });
    const onProgress = (progress: AppUpdateProgress) => {
      this.host.dispatch({ type: "download-progress", progress });
      const { phase } = this.host.updaterState();
      // A late event the state machine dropped leaves the run alone too.
      if (phase !== "downloading" && phase !== "installing") return;
      this.host.recordRun({
        type: "updated",
        id,
        update: {
          summary: `${progress.finished ? "Installing" : "Downloading"} Vantorel ${version}`,
          progress: {
            value: progress.downloaded,
            total: progress.total,
            label: progress.finished ? "Download complete" : "Bytes downloaded",
          },
        },
      });
    };
    let unlisten: Unsubscribe | null = null;
    try {
      unlisten = await listenAppUpdateProgress((event) => onProgress(event.payload));
      await installAppUpdate(version);
      this.host.dispatch({ type: "installed" });
      this.host.recordRun({ type: "finished", id, status: "succeeded", summary: `Installed Vantorel ${version}; restart pending` });
    } catch (error) {
      const text = errorText(error);
      this.host.recordRun({ type: "finished", id, status: "failed", summary: `Could not install Vantorel ${version}`, details: [text] });
      this.host.dispatch({ type: "error", kind: "download", message: text });
      return;
    } finally {
      if (unlisten) void unlisten();
    }
    if (!this.host.appMutationBusy()) await this.restart();
  };

  readonly restart = async (): Promise<void> => {
    if (this.host.appMutationBusy()) return;
    const { latestVersion, currentVersion } = this.host.updaterState();
    const id = sessionRunId("update-restart");
    this.host.recordRun({
      type: "started",
      run: {
        id,
        kind: "update",
        title: "Restart Vantorel",
        project: null,
        projectName: null,
        target: latestVersion ?? currentVersion ?? "Vantorel",
        summary: "Restarting Vantorel to finish the update",
        details: [],
        progress: null,
        cancellable: false,
        retry: null,
      },
    });
    this.host.dispatch({ type: "restart-started" });
    try {
      await restartApp();
    } catch (error) {
      const text = errorText(error);
      this.host.recordRun({ type: "finished", id, status: "failed", summary: "Vantorel could not restart", details: [text] });
      this.host.dispatch({ type: "error", kind: "restart", message: text });
    }
  };
}
