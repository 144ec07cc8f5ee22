import { describe, expect, it } from "vitest";

import type { ActivityEntry } from "../../../src/api/types";
import { localKey, matchProjects, toLocator, type OwnerLink, type ProjectRow } from "../../../src/models/inventory";
import {
  activityRun,
  canCancel,
  canRetry,
  mergeRuns,
  reduceRuns,
  resolvePublishRetry,
  withoutAccountRuns,
  type RetrySpec,
  type RunEvent,
  type RunRecord,
} from "../../../src/models/runs";
import { local, repo } from "./fixtures";

const T0 = Date.parse("2026-12-15T10:00:00Z");

function apply(events: RunEvent[], start: RunRecord[] = [], now = T0): RunRecord[] {
  return events.reduce((runs, event, step) => reduceRuns(runs, event, now + step), start);
}

const started = (id: string, extra: Partial<RunRecord> = {}): RunEvent => ({ type: "started", run: { id, kind: "project-command", title: id, ...extra } });

describe("reduceRuns", () => {
  it("starts runs running, first, and replaces a run with the same id", () => {
    const runs = apply([started("a"), started("b"), started("a", { title: "again" })]);
    expect(runs.map((run) => [run.id, run.title, run.status, run.source, run.finishedAt])).toEqual([
      ["a", "again", "running", "session", null],
      ["b", "b", "running", "session", null],
    ]);
  });

  it("starts a run with the status and start time its record names, else running and now", () => {
    const [named] = apply([started("a", { status: "queued", startedAt: T0 - 500 })]);
    expect([named.status, named.startedAt]).toEqual(["queued", T0 - 500]);
    const [unnamed] = apply([started("b", { status: undefined, startedAt: undefined, details: undefined })]);
    expect([unnamed.status, unnamed.startedAt, unnamed.details]).toEqual(["running", T0, []]);
  });

  it("keeps details and retry unless the finish replaces them", () => {
    const retry: RetrySpec = { type: "app-icon", project: { projectId: "p", local: null, repository: null, repositoryOwner: null } };
    const base = apply([started("a", { details: ["first"], retry, cancellable: true, progress: { value: 1, total: 2, label: "x" } })]);
    const kept = reduceRuns(base, { type: "finished", id: "a", status: "failed", summary: "broke", finishedAt: T0 + 50 });
    expect(kept[0]).toMatchObject({ details: ["first"], retry, progress: null, cancellable: false, finishedAt: T0 + 50, status: "failed" });
    const cleared = reduceRuns(base, { type: "finished", id: "a", status: "failed", summary: "broke", details: ["new"], retry: null }, T0 + 9);
    expect(cleared[0]).toMatchObject({ details: ["new"], retry: null, finishedAt: T0 + 9 });
    expect(reduceRuns(base, { type: "finished", id: "ghost", status: "failed", summary: "" })).toEqual(base);
    expect(reduceRuns(base, { type: "updated", id: "a", update: { status: "cancelling", summary: "Stopping…" } })[0]).toMatchObject({
      status: "cancelling",
      summary: "Stopping…",
      details: ["first"],
    });
  });

  it("keeps every active run and the 100 newest finished ones", () => {
    const events: RunEvent[] = [];
    for (let i = 0; i < 101; i++) {
      events.push(started(`f${i}`), { type: "finished", id: `f${i}`, status: "succeeded", summary: "", finishedAt: T0 + i });
    }
    for (let i = 0; i < 3; i++) events.push(started(`active${i}`));
    const runs = apply(events);
    expect(runs).toHaveLength(103);
    expect(runs.slice(0, 3).every((run) => run.status === "running")).toBe(true);
    expect(runs[3].id).toBe("f100");
    expect(runs.some((run) => run.id === "f0")).toBe(false);
  });

  it("forgets checkout and publish runs when the account changes", () => {
    const runs = apply([
      started("c", { kind: "checkout" }),
      started("p", { kind: "publish" }),
      started("s", { kind: "publish-scan" }),
      started("t", { kind: "trash" }),
      started("x", { kind: "project-command" }),
    ]);
    expect(withoutAccountRuns(runs).map((run) => run.id)).toEqual(["x", "t"]);
  });

  it("offers retry for unsuccessful finished runs with a retry and cancel for cancellable active ones", () => {
    const retry: RetrySpec = { type: "checkout", owner: "octo", repository: "app" };
    const [active] = apply([started("a", { cancellable: true, retry })]);
    const [failed] = reduceRuns([active], { type: "finished", id: "a", status: "failed", summary: "" });
    const [succeeded] = reduceRuns([active], { type: "finished", id: "a", status: "succeeded", summary: "" });
    expect([canCancel(active), canRetry(active), canRetry(failed), canRetry(succeeded), canCancel(failed)]).toEqual([true, false, true, false, false]);
  });
});

const entry = (overrides: Partial<ActivityEntry>): ActivityEntry => ({
  id: "e1",
  action: "project-command",
  target: "work:app",
  message: "",
  outcome: "success",
  timestamp: T0,
  ...overrides,
});

describe("activity entries as runs", () => {
  const rows = matchProjects([local("app")], [repo("site")], "octo", true, null, []);

  it.each([
    [{ outcome: " Canceled " }, "cancelled"],
    [{ outcome: "timeout" }, "timed-out"],
    [{ outcome: "timed out" }, "timed-out"],
    [{ outcome: "error" }, "failed"],
    [{ outcome: "Succeeded" }, "succeeded"],
  ])("maps the outcome of %j to %s", (overrides, status) => {
    expect(activityRun(entry(overrides), rows, "octo").status).toBe(status);
  });

  it.each([
    [1_700_000_000, 1_700_000_000_000],
    [9_999_999_999, 9_999_999_999_000],
    [10_000_000_000, 10_000_000_000],
    [T0, T0],
  ])("places the timestamp %d at %d ms", (timestamp, ms) => {
    const run = activityRun(entry({ timestamp }), rows, "octo");
    expect([run.startedAt, run.finishedAt]).toEqual([ms, ms]);
  });

  it.each([
    [{ action: "project-command", message: 'Project command "npm test" failed' }, "project-command", "Run “npm test”"],
    [{ action: "project-command", message: "Project command failed" }, "project-command", "Run project command"],
    [{ action: "trash-local" }, "trash", "Move project to Trash"],
    [{ action: "custom-thing-done" }, "project-activity", "custom thing done"],
    [{ action: "toString" }, "project-activity", "toString"],
  ])("gives %j its kind and title", (overrides, kind, title) => {
    const run = activityRun(entry(overrides), rows, "octo");
    expect([run.kind, run.title]).toEqual([kind, title]);
  });

  it("finds the project by local key, by account repository or by name", () => {
    expect(activityRun(entry({ target: "work:app" }), rows, "octo")).toMatchObject({ projectName: "app", target: "app", id: "catalog:e1", source: "catalog" });
    // The core names a folder exactly: another letter case is another folder.
    expect(activityRun(entry({ target: "work:App" }), rows, "octo")).toMatchObject({ project: null, target: "work:App" });
    const siblings = matchProjects([local("Sib"), local("sib")], [], "octo", true, null, []);
    expect(["work:Sib", "work:sib"].map((target) => activityRun(entry({ target }), siblings, "octo").project?.local?.folder)).toEqual(["Sib", "sib"]);
    expect(activityRun(entry({ target: "x + octo/site" }), rows, "octo").projectName).toBe("site");
    expect(activityRun(entry({ target: "octo/site" }), rows, "").project).toBeNull();
    expect(activityRun(entry({ target: "Site" }), rows, "").projectName).toBe("site");
    expect(activityRun(entry({ target: "nowhere" }), rows, "octo")).toMatchObject({ project: null, projectName: null, target: "nowhere" });
  });
});

describe("mergeRuns", () => {
  const rows = matchProjects([local("app")], [], "octo", true, null, []);
  const project = toLocator(rows[0]);

  function finishedSession(id: string, kind: RunRecord["kind"], finishedAt: number, extra: Partial<RunRecord> = {}): RunRecord {
    const [run] = apply([
      started(id, { kind, project, projectName: "app", target: "app", startedAt: finishedAt - 5_000, ...extra }),
      { type: "finished", id, status: "succeeded", summary: "", finishedAt },
    ]);
    return run;
  }

  it("shows a session run and its activity entry once when they end 30 s apart, twice when 3 min apart", () => {
    const session = finishedSession("project-command:1", "project-command", T0);
    const near = activityRun(entry({ id: "n", timestamp: T0 + 30_000 }), rows, "octo");
    const far = activityRun(entry({ id: "f", timestamp: T0 + 180_000 }), rows, "octo");
    expect(mergeRuns([session], [near]).recent.map((run) => run.id)).toEqual(["project-command:1"]);
    expect(mergeRuns([session], [far]).recent.map((run) => run.id)).toEqual(["catalog:f", "project-command:1"]);
  });

  it("lets a session run absorb only one entry, unless it is a batch", () => {
    const session = finishedSession("project-command:1", "project-command", T0);
    const entries = [activityRun(entry({ id: "a", timestamp: T0 }), rows, "octo"), activityRun(entry({ id: "b", timestamp: T0 + 1 }), rows, "octo")];
    expect(mergeRuns([session], entries).recent).toHaveLength(2);

    const batch = finishedSession("publish:1", "publish", T0 + 60_000, { project: null, projectName: null, target: "3 projects", startedAt: T0 });
    const publishes = [0, 20_000, 50_000].map((offset, i) =>
      activityRun(entry({ id: `p${i}`, action: "publish", outcome: i === 1 ? "error" : "success", target: `octo/x${i}`, timestamp: T0 + offset }), rows, "octo"),
    );
    const merged = mergeRuns([batch], [...publishes, activityRun(entry({ id: "late", action: "publish", timestamp: T0 + 500_000 }), rows, "octo")]);
    expect(merged.recent.map((run) => run.id)).toEqual(["catalog:late", "publish:1"]);
  });

  it("keeps entries of another kind, status or owner apart", () => {
    const session = finishedSession("checkout:1", "checkout", T0, { project: null, projectName: null, target: "octo/app" });
    const otherOwner = activityRun(entry({ id: "o", action: "checkout", target: "someone/app", timestamp: T0 }), [], "octo");
    const sameOwner = activityRun(entry({ id: "s", action: "checkout", target: "octo/app", timestamp: T0 }), [], "octo");
    const failed = activityRun(entry({ id: "f", action: "checkout", target: "octo/app", outcome: "error", timestamp: T0 }), [], "octo");
    expect(mergeRuns([session], [otherOwner]).recent).toHaveLength(2);
    expect(mergeRuns([session], [failed]).recent).toHaveLength(2);
    expect(mergeRuns([session], [sameOwner]).recent.map((run) => run.id)).toEqual(["checkout:1"]);
  });

  it("lists active runs newest start first", () => {
    const runs = apply([started("old", { startedAt: T0 }), started("new", { startedAt: T0 + 5 })]);
    expect(mergeRuns(runs, []).active.map((run) => run.id)).toEqual(["new", "old"]);
  });
});

describe("resolvePublishRetry", () => {
  const locator = (rows: ProjectRow[], folder: string) => toLocator(rows.find((row) => row.local?.folder === folder) as ProjectRow);
  const publishRetry = (targets: { project: ReturnType<typeof toLocator>; repository: string }[]): Extract<RetrySpec, { type: "publish" }> => ({
    type: "publish",
    owner: "octo",
    targets,
    isPrivate: true,
  });
  const inventory = (links: OwnerLink[] = [], repos = [repo("other", { isArchived: true }), repo("fresh")]) =>
    matchProjects([local("app", { remote: null }), local("tool", { remote: null }), local("fresh", { rootId: "home", remote: null })], repos, "octo", true, null, links);

  it("attaches a repository that now exists on GitHub and remembers the name", () => {
    const rows = matchProjects([local("app", { remote: null })], [repo("newname")], "octo", true, null, []);
    const result = resolvePublishRetry(rows, publishRetry([{ project: locator(rows, "app"), repository: "NewName" }]), "octo");
    if (typeof result === "string") throw new Error(result);
    expect(result.projects[0].repo?.name).toBe("newname");
    expect(result.names.get(localKey({ rootId: "work", folder: "app" }))).toBe("NewName");
    expect(result.isPrivate).toBe(true);
  });

  it.each([
    ["no targets", () => publishRetry([]), [], "This publish run has no retryable targets."],
    [
      "a folder that is gone",
      () => publishRetry([{ project: { projectId: "local:work:gone", local: { rootId: "work", folder: "gone" }, repository: null, repositoryOwner: null }, repository: "gone" }]),
      [],
      "The local project for gone is no longer available.",
    ],
    ["an unlinked folder", (rows: ProjectRow[]) => publishRetry([{ project: locator(rows, "app"), repository: "app" }]), [{ rootId: "work", folder: "app", repository: null }], "app is explicitly unlinked from GitHub. Link it before retrying."],
    ["a folder linked elsewhere", (rows: ProjectRow[]) => publishRetry([{ project: locator(rows, "app"), repository: "app" }]), [{ rootId: "work", folder: "app", repository: "missing" }], "app is explicitly linked to a different GitHub repository."],
    ["a folder now matched to another repository", (rows: ProjectRow[]) => publishRetry([{ project: locator(rows, "fresh"), repository: "renamed" }]), [], "fresh is now linked to a different GitHub repository."],
    ["an archived repository", (rows: ProjectRow[]) => publishRetry([{ project: locator(rows, "tool"), repository: "other" }]), [], "octo/other is archived and cannot be published."],
    [
      "two targets of one project",
      (rows: ProjectRow[]) => publishRetry([{ project: locator(rows, "tool"), repository: "tool" }, { project: locator(rows, "tool"), repository: "tool" }]),
      [],
      "The failed publish targets have ambiguous project identities. Select them explicitly.",
    ],
  ])("stops at %s", (_name, make, links, message) => {
    const rows = inventory(links as OwnerLink[]);
    expect(resolvePublishRetry(rows, make(rows), "octo")).toBe(message);
  });

  it("refuses a repository that another local project now holds", () => {
    const rows = matchProjects([local("app", { remote: null }), local("site", { remote: null })], [repo("site")], "octo", true, null, []);
    expect(resolvePublishRetry(rows, publishRetry([{ project: locator(rows, "app"), repository: "site" }]), "octo")).toBe("octo/site is now linked to a different local project.");
  });
});
