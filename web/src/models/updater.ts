// The page's side of application updates: one state per page, replaced by events, the
// progress view made from the core's progress events, and the rules that decide what may run.

import type { AppUpdateCheckResult, AppUpdateProgress } from "../api/types";
import { formatBytes } from "./formats";

export type UpdaterPhase =
  | "idle"
  | "checking"
  | "up-to-date"
  | "not-published"
  | "permission-required"
  | "available"
  | "downloading"
  | "installing"
  | "ready-to-restart"
  | "restarting"
  | "error";

export type UpdaterErrorKind = "check" | "download" | "restart";

export interface UpdaterProgress {
  downloadedBytes: number;
  /** Null when the server gave no length. */
  totalBytes: number | null;
  /** 0 to 100, or null without a total. */
  percentage: number | null;
  finished: boolean;
}

export interface UpdaterState {
  phase: UpdaterPhase;
  currentVersion: string | null;
  latestVersion: string | null;
  releaseNotes: string | null;
  releaseDate: string | null;
  updateAvailable: boolean;
  installed: boolean;
  progress: UpdaterProgress | null;
  /** Milliseconds since the epoch. */
  checkedAt: number | null;
  error: string | null;
  errorKind: UpdaterErrorKind | null;
}

export type UpdaterEvent =
  | { type: "version-loaded"; version: string }
  | { type: "check-started" }
  | { type: "up-to-date"; currentVersion: string; checkedAt: number }
  | { type: "channel-not-published"; currentVersion: string; checkedAt: number }
  | { type: "channel-permission-required"; currentVersion: string; checkedAt: number }
  | {
      type: "update-found";
      currentVersion: string;
      latestVersion: string;
      releaseNotes: string | null;
      releaseDate: string | null;
      checkedAt: number;
    }
  | { type: "download-started" }
  | { type: "download-progress"; progress: AppUpdateProgress }
  | { type: "installed" }
  | { type: "restart-started" }
  | { type: "error"; kind: UpdaterErrorKind; message: string };

export const UPDATE_NO_LONGER_AVAILABLE = "The update is no longer available. Check for updates again.";
export const FINISH_BEFORE_INSTALL = "Finish the active app operation before installing an update.";

export function initialUpdaterState(): UpdaterState {
  return {
    phase: "idle",
    currentVersion: null,
    latestVersion: null,
    releaseNotes: null,
    releaseDate: null,
    updateAvailable: false,
    installed: false,
    progress: null,
    checkedAt: null,
    error: null,
    errorKind: null,
  };
}

export function progressFrom(event: AppUpdateProgress): UpdaterProgress {
  const totalBytes = typeof event.total === "number" && event.total > 0 ? event.total : null;
  const downloaded = Math.max(0, event.downloaded);
  const downloadedBytes = totalBytes === null ? downloaded : Math.min(downloaded, totalBytes);
  let percentage: number | null = null;
  if (event.finished) percentage = 100;
  else if (totalBytes !== null) percentage = Math.min(100, Math.round((downloadedBytes / totalBytes) * 100));
  return { downloadedBytes, totalBytes, percentage, finished: event.finished };
}

const CLEARED = { progress: null, error: null, errorKind: null } as const;

/** A channel answer without an update: nothing offered, nothing pending. */
function withoutUpdate(state: UpdaterState, phase: UpdaterPhase, currentVersion: string, checkedAt: number, latestVersion: string | null) {
  return {
    ...state,
    ...CLEARED,
    phase,
    currentVersion,
    latestVersion,
    releaseNotes: null,
    releaseDate: null,
    updateAvailable: false,
    installed: false,
    checkedAt,
  };
}

export function reduceUpdater(state: UpdaterState, event: UpdaterEvent): UpdaterState {
  switch (event.type) {
    case "version-loaded":
      return { ...state, currentVersion: event.version };
    case "check-started":
      return { ...state, ...CLEARED, phase: "checking" };
    case "up-to-date":
      return withoutUpdate(state, "up-to-date", event.currentVersion, event.checkedAt, event.currentVersion);
    case "channel-not-published":
      return withoutUpdate(state, "not-published", event.currentVersion, event.checkedAt, null);
    case "channel-permission-required":
      return withoutUpdate(state, "permission-required", event.currentVersion, event.checkedAt, null);
    case "update-found":
      return {
        ...state,
        ...CLEARED,
        phase: "available",
        currentVersion: event.currentVersion,
        latestVersion: event.latestVersion,
        releaseNotes: event.releaseNotes,
        releaseDate: event.releaseDate,
        checkedAt: event.checkedAt,
        updateAvailable: true,
        installed: false,
      };
    case "download-started":
      return { ...state, ...CLEARED, phase: "downloading" };
    case "download-progress":
      // Events and answers come on different channels: a last event may arrive after the
      // install answered, and must not put an installed update back into a busy phase.
      if (state.phase !== "downloading" && state.phase !== "installing") return state;
      return { ...state, phase: event.progress.finished ? "installing" : "downloading", progress: progressFrom(event.progress) };
    case "installed":
      return {
        ...state,
        phase: "ready-to-restart",
        updateAvailable: false,
        installed: true,
        progress: state.progress ? { ...state.progress, percentage: 100, finished: true } : null,
        error: null,
        errorKind: null,
      };
    case "restart-started":
      return { ...state, phase: "restarting", error: null, errorKind: null };
    case "error":
      return { ...state, phase: "error", error: event.message, errorKind: event.kind };
  }
}

export function isUpdaterBusy(state: UpdaterState): boolean {
  return state.phase === "checking" || state.phase === "downloading" || state.phase === "installing" || state.phase === "restarting";
}

export function canInstallUpdate(state: UpdaterState, blocked: boolean): boolean {
  return state.updateAvailable && !state.installed && !blocked && !isUpdaterBusy(state);
}

export function canRestartForUpdate(state: UpdaterState, blocked: boolean): boolean {
  return state.installed && !blocked && !isUpdaterBusy(state);
}

/** While an update is under way the page stays where it is. */
export function isNavigationLocked(state: UpdaterState): boolean {
  return (
    state.phase === "downloading" || state.phase === "installing" || state.phase === "ready-to-restart" || state.phase === "restarting"
  );
}

/** The caption under the download bar. */
export function progressCaption(progress: UpdaterProgress | null): string {
  if (progress === null) return "Preparing download…";
  const size =
    progress.totalBytes === null
      ? `${formatBytes(progress.downloadedBytes)} downloaded`
      : `${formatBytes(progress.downloadedBytes)} of ${formatBytes(progress.totalBytes)}`;
  return progress.percentage === null ? size : `${size} · ${progress.percentage}%`;
}

/** Release notes as the feed sent them, trimmed; null when there are none. */
export function releaseNotesOf(body: string | null | undefined): string | null {
  const trimmed = typeof body === "string" ? body.trim() : "";
  return trimmed === "" ? null : trimmed;
}

/**
 * The release date as a date of the user's own calendar and time zone ("Mar 1, 2026"); the core
 * sends an RFC 3339 date-time. Text that does not read as one is shown as it came.
 */
export function releaseDateLabel(date: string | null, locale?: string, timeZone?: string): string | null {
  if (date === null) return null;
  const time = /^\d{4}-\d{2}-\d{2}T/.test(date) ? Date.parse(date) : Number.NaN;
  if (!Number.isFinite(time)) return date;
  return new Date(time).toLocaleDateString(locale, { dateStyle: "medium", timeZone });
}

/** The event that a check's answer sends, at `checkedAt`. */
export function checkAnswerEvent(result: AppUpdateCheckResult, currentVersion: string, checkedAt: number): UpdaterEvent {
  if (result.channelStatus === "notPublished") return { type: "channel-not-published", currentVersion, checkedAt };
  if (result.channelStatus === "permissionRequired") return { type: "channel-permission-required", currentVersion, checkedAt };
  const update = result.update;
  if (update) {
    return {
      type: "update-found",
      currentVersion: update.currentVersion,
      latestVersion: update.version,
      releaseNotes: releaseNotesOf(update.body),
      releaseDate: update.date ?? null,
      checkedAt,
    };
  }
  return { type: "up-to-date", currentVersion, checkedAt };
}
