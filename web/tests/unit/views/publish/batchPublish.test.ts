import { describe, expect, it, vi } from "vitest";
import type { SecretScanReport } from "../../../../src/api/types";
import { localKey, type ProjectRow } from "../../../../src/models/inventory";
import { reduceRuns, type RunEvent, type RunRecord } from "../../../../src/models/runs";
import {
  doneAlert,
  doneChip,
  initialRows,
  isRowReady,
  reviewChip,
  runPublishPass,
  runScanPass,
  tallyRows,
  validationMessage,
  type BatchPublishRow,
} from "../../../../src/views/publish/batchPublish";
import { local, repo } from "../../models/fixtures";

const folder = (name: string, overrides: Partial<ProjectRow> = {}): ProjectRow => ({
  id: `local:work:${name}`,
  name,
  repo: null,
  local: local(name, { isGit: false, gitHealth: null }),
  status: "no-git",
  matchProvenance: null,
  checkoutBlocked: false,
  ...overrides,
});

const clean = (overrides: Partial<SecretScanReport> = {}): SecretScanReport => ({
  files: 3,
  skipped: 0,
  skippedFiles: [],
  historyScanned: false,
  findings: [],
  snapshot: `tree:${"c".repeat(40)}`,
  ...overrides,
});

const finding = { file: "a.js", line: 1, rule: "token", match: "[redacted: 9 characters]", where: "worktree" as const };

describe("batch publish rows", () => {
  it("keeps only folders it can publish, with remembered and suggested names", () => {
    const linked = folder("shop", { repo: repo("shop-repo", { description: "The shop" }), status: "local-github", local: local("shop") });
    const other = folder("x", { status: "other-remote", local: local("x") });
    const rows = initialRows([folder("my site"), linked, other, folder("notes")], new Map([[localKey({ rootId: "work", folder: "notes" }), "notes-repo"]]));
    expect(rows.map((row) => [row.name, row.description])).toEqual([
      ["my-site", ""],
      ["shop-repo", "The shop"],
      ["notes-repo", ""],
    ]);
  });

  it("checks names and descriptions in order", () => {
    const rows = initialRows([folder("site"), folder("Site"), folder("ok")]);
    expect(rows.map((_row, i) => validationMessage(rows, i))).toEqual([
      "Repository names must be unique within this batch.",
      "Repository names must be unique within this batch.",
      null,
    ]);
    const emoji = (n: number) => "😀".repeat(n);
    const described = [{ ...rows[2], description: emoji(350) }];
    expect(validationMessage(described, 0)).toBeNull();
    expect(validationMessage([{ ...rows[2], description: emoji(351) }], 0)).toBe("Descriptions can contain at most 350 characters.");
    expect(validationMessage([{ ...rows[2], name: ".." }], 0)).toBe("Use 1–100 letters, numbers, dots, hyphens, or underscores.");
  });

  const base = initialRows([folder("a")])[0];
  const chipCases: [string, Partial<BatchPublishRow>, string, boolean][] = [
    ["scan failed", { scanError: "No" }, "Scan failed", false],
    ["blocked", { scan: clean({ findings: [{ ...finding, severity: "critical", canOverride: false }] }), overrideRisks: true }, "Blocked", false],
    ["accepted risk", { scan: clean({ skipped: 1, skippedFiles: ["n"] }), overrideRisks: true }, "Ready · risk accepted", true],
    ["warnings", { scan: clean({ findings: [{ ...finding, severity: "warning", canOverride: true }] }) }, "Ready · warnings", true],
    ["clean", { scan: clean() }, "Ready", true],
    ["risk not accepted", { scan: clean({ findings: [{ ...finding, severity: "critical", canOverride: true }] }) }, "Review required", false],
    ["no report", {}, "Review required", false],
  ];
  it.each(chipCases)("chip: %s", (_name, patch, label, ready) => {
    const row = { ...base, ...patch };
    expect(reviewChip(row).label).toBe(label);
    expect(isRowReady(row)).toBe(ready);
  });
});

describe("scan pass", () => {
  it("scans each row in turn, keeps a failure in its row and retries only the failed one", async () => {
    const rows = initialRows([folder("a"), folder("b"), folder("c")]).map((row) => ({ ...row, overrideRisks: true }));
    let runs: RunRecord[] = [];
    const onRunEvent = (event: RunEvent) => {
      runs = reduceRuns(runs, event);
    };
    const scan = vi.fn(async ({ folder: name }: { folder: string }) => {
      if (name === "b") throw "Could not verify the project Git repository";
      return clean();
    });
    const labels: (string | null)[] = [];
    const done = await runScanPass(rows, { owner: "octo", isPrivate: false, scan, onRunEvent, onLabel: (l) => labels.push(l), onRows: () => {} });
    expect(scan.mock.calls.map(([request]) => request.folder)).toEqual(["a", "b", "c"]);
    expect(labels).toEqual(["Work/a", "Work/b", "Work/c", null]);
    expect(done.map((row) => [row.scanError, row.overrideRisks])).toEqual([
      [null, false],
      ["Could not verify the project Git repository", false],
      [null, false],
    ]);
    const [run] = runs;
    expect(run.status).toBe("failed");
    expect(run.title).toBe("Scan 3 projects before publishing");
    expect(run.target).toBe("3 projects");
    expect(run.project).toBeNull();
    expect(run.summary).toBe("Scanned 2 projects; 1 failed");
    expect(run.details).toEqual(["b: Could not verify the project Git repository"]);
    expect(run.retry).toEqual({
      type: "publish",
      owner: "octo",
      isPrivate: false,
      targets: [{ project: { projectId: "local:work:b", local: { rootId: "work", folder: "b" }, repository: null, repositoryOwner: null }, repository: "b" }],
    });
  });

  it("finishes without a retry when every scan worked", async () => {
    let runs: RunRecord[] = [];
    await runScanPass(initialRows([folder("a"), folder("b")]), {
      owner: "octo",
      isPrivate: true,
      scan: async () => clean(),
      onRunEvent: (event) => {
        runs = reduceRuns(runs, event);
      },
      onLabel: () => {},
      onRows: () => {},
    });
    expect([runs[0].status, runs[0].summary, runs[0].retry]).toEqual(["succeeded", "Scanned 2 projects for publishing", null]);
  });
});

describe("publish pass", () => {
  const published = (name: string, steps: string[] = []) => ({ ok: true, url: `https://github.com/octo/${name}`, steps });

  it("publishes only the rows that were ready when it started, goes on past a failure and retries only that one", async () => {
    const riskyReport = clean({ findings: [{ ...finding, severity: "critical", canOverride: true }] });
    const rows = initialRows([folder("a"), folder("b"), folder("c"), folder("d")]).map((row, index) => ({
      ...row,
      description: index === 0 ? "  Shop front  " : "",
      // d has an accepted-risk report left unaccepted: it is not ready and is skipped.
      scan: index === 3 ? riskyReport : index === 2 ? riskyReport : clean(),
      overrideRisks: index === 2,
    }));
    let runs: RunRecord[] = [];
    const seen: BatchPublishRow[][] = [];
    const publish = vi.fn(async (request: { folder: string }) => {
      if (request.folder === "b") throw "GitHub rejected the push";
      return published(request.folder, request.folder === "c" ? ["Created private repo octo/c", "Warning: the GitHub push succeeded, but local origin setup failed: busy"] : []);
    });
    const done = await runPublishPass(rows, {
      owner: "octo",
      isPrivate: true,
      publish,
      onRunEvent: (event) => {
        runs = reduceRuns(runs, event);
      },
      onLabel: () => {},
      onRows: (next) => seen.push(next),
    });
    expect(publish.mock.calls.map(([request]) => request)).toEqual([
      { rootId: "work", folder: "a", name: "a", description: "Shop front", isPrivate: true, useExistingRepository: false, overrideRisks: false, scanSnapshot: `tree:${"c".repeat(40)}` },
      { rootId: "work", folder: "b", name: "b", description: "", isPrivate: true, useExistingRepository: false, overrideRisks: false, scanSnapshot: `tree:${"c".repeat(40)}` },
      { rootId: "work", folder: "c", name: "c", description: "", isPrivate: true, useExistingRepository: false, overrideRisks: true, scanSnapshot: `tree:${"c".repeat(40)}` },
    ]);
    expect(done.map(doneChip).map((chip) => chip.label)).toEqual(["Published", "Failed", "Published · warning", "Skipped"]);
    expect(doneAlert(tallyRows(done))).toEqual({ severity: "warning", text: "Published 2 projects. 1 failed. 1 skipped." });
    const [run] = runs;
    expect([run.status, run.title, run.target, run.summary]).toEqual(["failed", "Publish 3 projects to GitHub", "3 projects", "Published 2 projects; 1 failed"]);
    expect(run.details).toEqual(["b: GitHub rejected the push"]);
    expect(run.retry).toEqual({
      type: "publish",
      owner: "octo",
      isPrivate: true,
      targets: [{ project: { projectId: "local:work:b", local: { rootId: "work", folder: "b" }, repository: null, repositoryOwner: null }, repository: "b" }],
    });
    expect(seen.length).toBe(4);
  });

  it("sends a row with a repository as that repository, and ends without a retry when all worked", async () => {
    const existing = folder("site", { repo: repo("site", { description: "The site", isPrivate: false }) });
    const rows = initialRows([existing]).map((row) => ({ ...row, scan: clean() }));
    let runs: RunRecord[] = [];
    const publish = vi.fn(async (_request: { folder: string }) => published("site"));
    await runPublishPass(rows, {
      owner: "octo",
      isPrivate: true,
      publish,
      onRunEvent: (event) => {
        runs = reduceRuns(runs, event);
      },
      onLabel: () => {},
      onRows: () => {},
    });
    expect(publish.mock.calls[0][0]).toMatchObject({ name: "site", description: "The site", isPrivate: false, useExistingRepository: true });
    expect([runs[0].status, runs[0].summary, runs[0].retry, runs[0].projectName]).toEqual(["succeeded", "Published 1 projects to GitHub", null, "site"]);
  });

  it.each([
    [{ published: 3, failed: 0, skipped: 0 }, "success", "Published 3 projects."],
    [{ published: 1, failed: 0, skipped: 2 }, "success", "Published 1 project. 2 skipped."],
    [{ published: 1, failed: 1, skipped: 1 }, "warning", "Published 1 project. 1 failed. 1 skipped."],
    [{ published: 0, failed: 2, skipped: 0 }, "error", "Published 0 projects. 2 failed."],
  ] as const)("the done alert of %o", (tally, severity, text) => {
    expect(doneAlert(tally)).toEqual({ severity, text });
  });
});
