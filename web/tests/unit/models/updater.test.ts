import { describe, expect, it } from "vitest";

import {
  canInstallUpdate,
  canRestartForUpdate,
  checkAnswerEvent,
  initialUpdaterState,
  isNavigationLocked,
  isUpdaterBusy,
  progressCaption,
  progressFrom,
  reduceUpdater,
  releaseDateLabel,
  type UpdaterEvent,
  type UpdaterPhase,
  type UpdaterState,
} from "../../../src/models/updater";

const PROGRESS = { downloadedBytes: 10, totalBytes: 100, percentage: 10, finished: false };

/** A state in which every field holds something, so each event shows what it sets, keeps and clears. */
const FULL: UpdaterState = {
  phase: "available",
  currentVersion: "1.0.0",
  latestVersion: "1.1.0",
  releaseNotes: "Notes",
  releaseDate: "2026-03-01T09:05:00Z",
  updateAvailable: true,
  installed: true,
  progress: PROGRESS,
  checkedAt: 5,
  error: "Earlier failure",
  errorKind: "check",
};

const inPhase = (phase: UpdaterPhase, extra: Partial<UpdaterState> = {}): UpdaterState => ({ ...FULL, phase, ...extra });

describe("updater events", () => {
  const noUpdate = { releaseNotes: null, releaseDate: null, updateAvailable: false, installed: false, progress: null, error: null, errorKind: null };
  it.each<[string, UpdaterState, UpdaterEvent, Partial<UpdaterState>]>([
    ["version-loaded", FULL, { type: "version-loaded", version: "1.0.1" }, { currentVersion: "1.0.1" }],
    ["check-started", FULL, { type: "check-started" }, { phase: "checking", progress: null, error: null, errorKind: null }],
    [
      "up-to-date",
      FULL,
      { type: "up-to-date", currentVersion: "1.2.0", checkedAt: 9 },
      { phase: "up-to-date", currentVersion: "1.2.0", latestVersion: "1.2.0", checkedAt: 9, ...noUpdate },
    ],
    [
      "channel-not-published",
      FULL,
      { type: "channel-not-published", currentVersion: "1.0.0", checkedAt: 9 },
      { phase: "not-published", latestVersion: null, checkedAt: 9, ...noUpdate },
    ],
    [
      "channel-permission-required",
      FULL,
      { type: "channel-permission-required", currentVersion: "1.0.0", checkedAt: 9 },
      { phase: "permission-required", latestVersion: null, checkedAt: 9, ...noUpdate },
    ],
    [
      "update-found",
      FULL,
      { type: "update-found", currentVersion: "1.0.0", latestVersion: "2.0.0", releaseNotes: null, releaseDate: null, checkedAt: 9 },
      {
        phase: "available",
        latestVersion: "2.0.0",
        releaseNotes: null,
        releaseDate: null,
        checkedAt: 9,
        updateAvailable: true,
        installed: false,
        progress: null,
        error: null,
        errorKind: null,
      },
    ],
    ["download-started", FULL, { type: "download-started" }, { phase: "downloading", progress: null, error: null, errorKind: null }],
    [
      "download-progress while downloading",
      inPhase("downloading"),
      { type: "download-progress", progress: { downloaded: 50, total: 100, finished: false } },
      { phase: "downloading", progress: { downloadedBytes: 50, totalBytes: 100, percentage: 50, finished: false } },
    ],
    [
      "a finished download-progress",
      inPhase("downloading"),
      { type: "download-progress", progress: { downloaded: 100, total: 100, finished: true } },
      { phase: "installing", progress: { downloadedBytes: 100, totalBytes: 100, percentage: 100, finished: true } },
    ],
    [
      "installed",
      inPhase("installing", { installed: false }),
      { type: "installed" },
      { phase: "ready-to-restart", updateAvailable: false, installed: true, progress: { ...PROGRESS, percentage: 100, finished: true }, error: null, errorKind: null },
    ],
    ["installed without progress", inPhase("installing", { progress: null }), { type: "installed" }, { phase: "ready-to-restart", updateAvailable: false, progress: null, error: null, errorKind: null }],
    ["restart-started", inPhase("ready-to-restart"), { type: "restart-started" }, { phase: "restarting", error: null, errorKind: null }],
    [
      "error keeps updateAvailable and installed",
      inPhase("downloading"),
      { type: "error", kind: "download", message: "Could not securely download the Vantorel update: x" },
      { phase: "error", error: "Could not securely download the Vantorel update: x", errorKind: "download" },
    ],
  ])("%s sets its fields and keeps the rest", (_, before, event, changed) => {
    expect(reduceUpdater(before, event)).toEqual({ ...before, ...changed });
  });

  it.each<UpdaterPhase>(["ready-to-restart", "restarting", "error", "available", "idle"])(
    "drops a progress event that arrives in phase %s",
    (phase) => {
      const before = inPhase(phase);
      expect(reduceUpdater(before, { type: "download-progress", progress: { downloaded: 1, total: 2, finished: false } })).toBe(before);
    },
  );

  it("starts idle with nothing known", () => {
    expect(initialUpdaterState()).toEqual({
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
    });
  });
});

describe("progress mapping", () => {
  it.each([
    [{ downloaded: 150, total: 100, finished: false }, { downloadedBytes: 100, totalBytes: 100, percentage: 100, finished: false }, "100 B of 100 B · 100%"],
    [{ downloaded: 5, total: 0, finished: false }, { downloadedBytes: 5, totalBytes: null, percentage: null, finished: false }, "5 B downloaded"],
    [{ downloaded: 5, total: null, finished: false }, { downloadedBytes: 5, totalBytes: null, percentage: null, finished: false }, "5 B downloaded"],
    [{ downloaded: -3, total: null, finished: false }, { downloadedBytes: 0, totalBytes: null, percentage: null, finished: false }, "0 B downloaded"],
    [
      { downloaded: 1536, total: 4096, finished: false },
      { downloadedBytes: 1536, totalBytes: 4096, percentage: 38, finished: false },
      "1.5 KB of 4 KB · 38%",
    ],
    [{ downloaded: 7, total: 7, finished: true }, { downloadedBytes: 7, totalBytes: 7, percentage: 100, finished: true }, "7 B of 7 B · 100%"],
    [{ downloaded: 0, total: 0, finished: true }, { downloadedBytes: 0, totalBytes: null, percentage: 100, finished: true }, "0 B downloaded · 100%"],
  ])("%o maps to %o, captioned %s", (event, progress, caption) => {
    expect(progressFrom(event)).toEqual(progress);
    expect(progressCaption(progressFrom(event))).toBe(caption);
  });

  it("captions a download without any progress yet", () => {
    expect(progressCaption(null)).toBe("Preparing download…");
  });
});

describe("predicates and the navigation lock", () => {
  const phases: [UpdaterPhase, boolean, boolean][] = [
    ["idle", false, false],
    ["checking", true, false],
    ["up-to-date", false, false],
    ["not-published", false, false],
    ["permission-required", false, false],
    ["available", false, false],
    ["downloading", true, true],
    ["installing", true, true],
    ["ready-to-restart", false, true],
    ["restarting", true, true],
    ["error", false, false],
  ];
  it.each(phases)("phase %s: busy %s, locked %s", (phase, busy, locked) => {
    const state = { ...initialUpdaterState(), phase };
    expect(isUpdaterBusy(state)).toBe(busy);
    expect(isNavigationLocked(state)).toBe(locked);
  });

  it.each<[string, Partial<UpdaterState>, boolean, boolean, boolean]>([
    ["an available update", { phase: "available", updateAvailable: true }, false, true, false],
    ["an available update while blocked", { phase: "available", updateAvailable: true }, true, false, false],
    ["an available update while checking", { phase: "checking", updateAvailable: true }, false, false, false],
    ["a failed download", { phase: "error", updateAvailable: true }, false, true, false],
    ["an installed update", { phase: "ready-to-restart", installed: true }, false, false, true],
    ["an installed update while blocked", { phase: "ready-to-restart", installed: true }, true, false, false],
    ["a failed restart", { phase: "error", installed: true, updateAvailable: true }, false, false, true],
    ["a restart under way", { phase: "restarting", installed: true }, false, false, false],
    ["nothing offered", { phase: "up-to-date" }, false, false, false],
  ])("%s: install %s, restart %s", (_, fields, blocked, install, restart) => {
    const state = { ...initialUpdaterState(), ...fields };
    expect(canInstallUpdate(state, blocked)).toBe(install);
    expect(canRestartForUpdate(state, blocked)).toBe(restart);
  });
});

describe("check answers", () => {
  const update = { currentVersion: "1.0.0", version: "1.1.0", body: "  Fixes\nmore  ", date: "2026-03-01T09:05:00Z" };
  it.each<[string, Parameters<typeof checkAnswerEvent>[0], UpdaterEvent]>([
    ["no update", { channelStatus: "published", update: null }, { type: "up-to-date", currentVersion: "1.0.0", checkedAt: 7 }],
    ["a channel not published", { channelStatus: "notPublished", update }, { type: "channel-not-published", currentVersion: "1.0.0", checkedAt: 7 }],
    ["access required", { channelStatus: "permissionRequired", update: null }, { type: "channel-permission-required", currentVersion: "1.0.0", checkedAt: 7 }],
    [
      "an update",
      { channelStatus: "published", update },
      { type: "update-found", currentVersion: "1.0.0", latestVersion: "1.1.0", releaseNotes: "Fixes\nmore", releaseDate: update.date, checkedAt: 7 },
    ],
    [
      "an update with blank notes",
      { channelStatus: "published", update: { ...update, body: " \n ", date: null } },
      { type: "update-found", currentVersion: "1.0.0", latestVersion: "1.1.0", releaseNotes: null, releaseDate: null, checkedAt: 7 },
    ],
  ])("%s", (_, result, event) => {
    expect(checkAnswerEvent(result, "1.0.0", 7)).toEqual(event);
  });
});

describe("release date", () => {
  it.each<[string | null, string, string | null]>([
    ["2026-03-01T09:05:00Z", "UTC", "Mar 1, 2026"],
    // The day of the user's own time zone, not the feed's.
    ["2026-03-01T23:30:00Z", "Asia/Tokyo", "Mar 2, 2026"],
    ["2026-03-01T00:30:00Z", "America/New_York", "Feb 28, 2026"],
    ["2026-03-01T00:00:00.123456789+02:30", "UTC", "Feb 28, 2026"],
    ["2026-03-01 9:05:00.0 +00:00:00", "UTC", "2026-03-01 9:05:00.0 +00:00:00"],
    ["soon", "UTC", "soon"],
    [null, "UTC", null],
  ])("%s in %s reads %s", (date, zone, label) => {
    expect(releaseDateLabel(date, "en-US", zone)).toBe(label);
  });
});
