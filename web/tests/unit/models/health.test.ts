import { describe, expect, it } from "vitest";

import type { GitHealth, ProjectMetadata } from "../../../src/api/types";
import {
  ACTION_QUEUES,
  appIconButtonDisabledReason,
  appIconButtonLabel,
  chooseActionQueue,
  countActionQueues,
  isActionToggleDisabled,
  gitHealthSearchText,
  healthScore,
  matchesActionQueue,
  type ActionQueue,
  type ActionQueueCounts,
  type AppIconButtonInputs,
} from "../../../src/models/health";
import { matchProjects, type ProjectRow } from "../../../src/models/inventory";
import { defaultProjectMetadata } from "../../../src/models/metadata";
import { health, local, repo } from "./fixtures";

function localRow(overrides: Parameters<typeof local>[1], folder = "app"): ProjectRow {
  return matchProjects([local(folder, { remote: "https://github.com/octo/app", ...overrides })], [], "", true, null, [])[0];
}

const withHealth = (overrides: Partial<GitHealth>) => localRow({ gitHealth: health(overrides) });

describe("healthScore", () => {
  it.each([
    ["an error, even when detached", withHealth({ error: "x", detached: true }), 100],
    ["a detached head", withHealth({ detached: true }), 90],
    ["dirty and 3 behind", withHealth({ dirty: true, behind: 3 }), 73],
    ["25 behind", withHealth({ behind: 25 }), 80],
    ["dirty", withHealth({ dirty: true, ahead: 2 }), 60],
    ["12 ahead and clean", withHealth({ ahead: 12 }), 59],
    ["no upstream", withHealth({ upstream: null }), 40],
    ["unborn", withHealth({ unborn: true, upstream: null }), 30],
    ["no Git", localRow({ isGit: false, gitHealth: null }), 20],
    ["a clean branch with upstream", withHealth({}), 0],
    ["a repository without local project", matchProjects([], [repo("x")], "", true, null, [])[0], 0],
    ["a Git project without health", localRow({ gitHealth: null }), 0],
  ])("scores %s", (_name, row, score) => {
    expect(healthScore(row)).toBe(score);
  });
});

describe("Action Center queues", () => {
  const categorized: ProjectMetadata = { ...defaultProjectMetadata(), categoryId: "c" };
  const uncategorized = defaultProjectMetadata();
  const queues: ActionQueue[] = ["setup", "dirty", "ahead", "behind", "no-upstream", "git-problem", "uncategorized"];
  const membership = (row: ProjectRow, metadata: ProjectMetadata | undefined = categorized) =>
    queues.filter((queue) => matchesActionQueue(row, metadata, queue));

  it.each([
    ["a Git project without remote and upstream", localRow({ remote: null, gitHealth: health({ upstream: null }) }), ["setup"]],
    ["an unborn repository", withHealth({ unborn: true, upstream: null }), ["setup"]],
    ["a branch without upstream", withHealth({ upstream: null }), ["no-upstream"]],
    ["a detached branch without upstream", withHealth({ upstream: null, detached: true }), ["git-problem"]],
    ["dirty, ahead and behind", withHealth({ dirty: true, ahead: 1, behind: 2 }), ["dirty", "ahead", "behind"]],
    ["a remote read error without health", localRow({ remoteError: "x", gitHealth: null }), ["git-problem"]],
    ["a failed status", withHealth({ error: "Could not inspect local Git health" }), ["git-problem"]],
    ["no Git", localRow({ isGit: false, gitHealth: null, remote: null }), ["setup"]],
    ["a repository without local project", matchProjects([], [repo("x")], "", true, null, [])[0], []],
  ])("places %s", (_name, row, expected) => {
    expect(membership(row)).toEqual(expected);
  });

  it("puts a repository without local project only in the uncategorized queue when it has no category", () => {
    expect(membership(matchProjects([], [repo("x")], "", true, null, [])[0], uncategorized)).toEqual(["uncategorized"]);
  });

  it("counts uncategorized rows only where metadata is known, and every queue a row belongs to", () => {
    const rows = [localRow({ gitHealth: health({ dirty: true, ahead: 1 }) }, "a"), localRow({}, "b"), matchProjects([], [repo("x")], "", true, null, [])[0]];
    const metadata = new Map([
      [rows[0].id, uncategorized],
      [rows[2].id, uncategorized],
    ]);
    expect(countActionQueues(rows, metadata)).toEqual({ setup: 0, dirty: 1, ahead: 1, behind: 0, noUpstream: 0, gitProblem: 0, uncategorized: 2 });
    expect(matchesActionQueue(rows[1], undefined, "uncategorized")).toBe(false);
    expect(matchesActionQueue(rows[1], undefined, "all")).toBe(true);
  });
});

describe("gitHealthSearchText", () => {
  it("describes every state in lower case and is empty without health", () => {
    expect(gitHealthSearchText(withHealth({ branch: "Main", dirty: true, ahead: 2, behind: 1, detached: true, unborn: true, error: "Bad" }))).toBe(
      "main origin/main dirty modified changes ahead unpushed 2 behind 1 detached head unborn no commits git error bad",
    );
    expect(gitHealthSearchText(withHealth({ branch: null, upstream: null }))).toBe("clean");
    expect(gitHealthSearchText(localRow({ isGit: false, gitHealth: null }))).toBe("");
  });
});

describe("Action Center bar", () => {
  const counts: ActionQueueCounts = { setup: 2, dirty: 0, ahead: 1, behind: 0, noUpstream: 0, gitProblem: 0, uncategorized: 0 };
  const disabled = (selected: ActionQueue) =>
    ACTION_QUEUES.filter((queue) => isActionToggleDisabled(queue.value, counts, selected)).map((queue) => queue.value);

  it("keeps the selected queue usable at count 0 and disables the other empty ones", () => {
    expect(disabled("dirty")).toEqual(["behind", "no-upstream", "git-problem", "uncategorized"]);
    expect(disabled("all")).toEqual(["dirty", "behind", "no-upstream", "git-problem", "uncategorized"]);
  });

  it.each([
    ["all", "dirty", "dirty"],
    ["dirty", "ahead", "ahead"],
    ["dirty", "dirty", "all"],
  ] as const)("turns %s into %s when %s is chosen", (selected, chosen, next) => {
    expect(chooseActionQueue(selected, chosen)).toBe(next);
  });

  const ready: AppIconButtonInputs = { runningJobs: 0, eligibleCount: 4, agentToolsLoaded: true, hasManagedAgent: true };
  it.each([
    ["nothing blocks", ready, "Create App Icons (4)", null],
    ["jobs run, whatever else holds", { ...ready, runningJobs: 2, agentToolsLoaded: false, eligibleCount: 0 }, "Create App Icons (2)", "App icon generation is already in progress"],
    ["the agent list loads", { ...ready, agentToolsLoaded: false, hasManagedAgent: false }, "Create App Icons (4)", "Coding agent availability is loading"],
    ["no agent runs managed jobs", { ...ready, hasManagedAgent: false, eligibleCount: 0 }, "Create App Icons (0)", "Install a directly runnable GitHub Copilot CLI or Claude Code executable"],
    ["no row is eligible", { ...ready, eligibleCount: 0 }, "Create App Icons (0)", "No local projects are currently eligible for app-icon generation"],
  ])("labels the app-icon button when %s", (_name, inputs, label, reason) => {
    expect([appIconButtonLabel(inputs), appIconButtonDisabledReason(inputs)]).toEqual([label, reason]);
  });
});
