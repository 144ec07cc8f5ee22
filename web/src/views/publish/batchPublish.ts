// The batch publish's rows, their checks and the scan pass over them, React-free.

import { errorText } from "../../api";
import type { LocalProjectRequest, PublishRequest, PublishResult, SecretScanReport } from "../../api/types";
import { isPublishable, isValidRepositoryName, localKey, suggestRepositoryName, toLocator, type ProjectRow } from "../../models/inventory";
import { sessionRunId, type RetrySpec, type RunEvent } from "../../models/runs";
import { assessScan, blocksPublishing, warningSteps } from "./scanAssessment";

export const DESCRIPTION_LIMIT = 350;

export interface BatchPublishRow {
  project: ProjectRow;
  name: string;
  description: string;
  scan: SecretScanReport | null;
  scanError: string | null;
  overrideRisks: boolean;
  result: PublishResult | null;
  publishError: string | null;
}

export const keptForBatch = (projects: readonly ProjectRow[]): ProjectRow[] =>
  projects.filter((row) => row.local !== null && (row.repo !== null || isPublishable(row)));

export function initialRows(projects: readonly ProjectRow[], names?: ReadonlyMap<string, string>): BatchPublishRow[] {
  return keptForBatch(projects).map((project) => ({
    project,
    name: project.repo?.name ?? (project.local ? names?.get(localKey(project.local)) : undefined) ?? suggestRepositoryName(project),
    description: project.repo?.description ?? "",
    scan: null,
    scanError: null,
    overrideRisks: false,
    result: null,
    publishError: null,
  }));
}

/** The first rule a row breaks, or null. Rows with a repository are checked too. */
export function validationMessage(rows: readonly BatchPublishRow[], index: number): string | null {
  const row = rows[index];
  const name = row.name.trim();
  if (!isValidRepositoryName(name)) return "Use 1–100 letters, numbers, dots, hyphens, or underscores.";
  const wanted = name.toLowerCase();
  if (rows.some((other, i) => i !== index && other.name.trim().toLowerCase() === wanted)) {
    return "Repository names must be unique within this batch.";
  }
  if ([...row.description].length > DESCRIPTION_LIMIT) return "Descriptions can contain at most 350 characters.";
  return null;
}

export function isRowReady(row: BatchPublishRow): boolean {
  return row.scan !== null && row.scanError === null && !blocksPublishing(assessScan(row.scan), row.overrideRisks);
}

export type ChipColor = "error" | "warning" | "success";

/** The review's status chip of a row: the first that applies. */
export function reviewChip(row: BatchPublishRow): { color: ChipColor; label: string } {
  if (row.scanError !== null) return { color: "error", label: "Scan failed" };
  const assessment = row.scan ? assessScan(row.scan) : null;
  if (assessment && assessment.hardBlocks.length > 0) return { color: "error", label: "Blocked" };
  if (assessment && isRowReady(row)) {
    if (assessment.overridableRisks) return { color: "warning", label: "Ready · risk accepted" };
    if (assessment.warnings.length > 0) return { color: "warning", label: "Ready · warnings" };
    return { color: "success", label: "Ready" };
  }
  return { color: "warning", label: "Review required" };
}

const counted = (count: number, noun: string) => `${count} ${noun}${count === 1 ? "" : "s"}`;

/** The line under a scanned row's name. */
export function scannedLine(report: SecretScanReport): string {
  return (
    `Scanned ${report.files} files${report.historyScanned ? " and full Git history" : ""}; ` +
    `${counted(report.findings.length, "finding")}, ${counted(report.skipped, "unscanned text file")}.`
  );
}

type PublishRetry = Extract<RetrySpec, { type: "publish" }>;

const target = (row: BatchPublishRow) => ({ project: toLocator(row.project), repository: row.name.trim() });
const retryFor =
  ({ owner, isPrivate }: PassDeps) =>
  (targets: PublishRetry["targets"]): PublishRetry => ({ type: "publish", owner, targets, isPrivate });

/** What `publish_repo` is sent for a ready row: a row with a repository keeps that repository's own name, description and visibility. */
export function publishRequestFor(row: BatchPublishRow, isPrivate: boolean): PublishRequest | null {
  const local = row.project.local;
  if (!local || !row.scan) return null;
  const repo = row.project.repo;
  return {
    rootId: local.rootId,
    folder: local.folder,
    name: repo ? repo.name : row.name.trim(),
    description: repo ? (repo.description ?? "") : row.description.trim(),
    isPrivate: repo ? repo.isPrivate : isPrivate,
    useExistingRepository: repo !== null,
    overrideRisks: row.overrideRisks,
    scanSnapshot: row.scan.snapshot,
  };
}

interface PassDeps {
  owner: string;
  isPrivate: boolean;
  onRunEvent: (event: RunEvent) => void;
  onLabel: (label: string | null) => void;
  onRows: (rows: BatchPublishRow[]) => void;
}

export interface ScanPassDeps extends PassDeps {
  scan: (project: LocalProjectRequest) => Promise<SecretScanReport>;
}

export interface PublishPassDeps extends PassDeps {
  publish: (request: PublishRequest) => Promise<PublishResult>;
}

interface PassSpec {
  kind: "publish-scan" | "publish";
  title: string;
  summary: string;
  progressLabel: string;
  /** The rows the pass works on, in order; the run names the single one and retries them. */
  targets: readonly BatchPublishRow[];
  /** The row's outcome as a patch; null passes the row over. */
  work: (row: BatchPublishRow) => Promise<Partial<BatchPublishRow>> | null;
  progressSummary: (counter: number, total: number) => string;
  errorOf: (row: BatchPublishRow) => string | null;
  fallbackError: string;
  finishedSummary: (rows: readonly BatchPublishRow[], failed: number, total: number) => string;
}

/** One row after the other, each failure kept in its row while the pass goes on, reported as one run. */
async function runPass(start: BatchPublishRow[], spec: PassSpec, deps: PassDeps): Promise<BatchPublishRow[]> {
  let rows = start;
  const total = spec.targets.length;
  const single = total === 1 ? spec.targets[0].project : null;
  const targetIds = new Set(spec.targets.map((row) => row.project.id));
  const id = sessionRunId(spec.kind);
  const retryOf = retryFor(deps);
  deps.onRows(rows);
  deps.onRunEvent({
    type: "started",
    run: {
      id,
      kind: spec.kind,
      title: spec.title,
      project: single ? toLocator(single) : null,
      projectName: single ? single.name : null,
      target: `${total} projects`,
      summary: spec.summary,
      progress: { value: 0, total, label: spec.progressLabel },
      cancellable: false,
      retry: retryOf(spec.targets.map(target)),
    },
  });
  let counter = 0;
  for (let index = 0; index < rows.length; index += 1) {
    const row = rows[index];
    const local = row.project.local;
    const pending = targetIds.has(row.project.id) && local ? spec.work(row) : null;
    if (!pending || !local) continue;
    deps.onLabel(`${local.rootLabel}/${local.folder}`);
    const patch = await pending;
    rows = rows.map((other, i) => (i === index ? { ...other, ...patch } : other));
    deps.onRows(rows);
    counter += 1;
    deps.onRunEvent({
      type: "updated",
      id,
      update: { progress: { value: counter, total, label: spec.progressLabel }, summary: spec.progressSummary(counter, total) },
    });
  }
  deps.onLabel(null);
  const failed = rows.filter((row) => targetIds.has(row.project.id) && spec.errorOf(row) !== null);
  deps.onRunEvent({
    type: "finished",
    id,
    status: failed.length > 0 ? "failed" : "succeeded",
    summary: spec.finishedSummary(rows, failed.length, total),
    details: failed.map((row) => `${row.project.name}: ${spec.errorOf(row) || spec.fallbackError}`),
    retry: failed.length > 0 ? retryOf(failed.map(target)) : null,
  });
  return rows;
}

/** A command's answer as the patch `ok` makes of it, or its failure as the patch `failed` makes of the text. */
const settle = <T>(answer: Promise<T>, ok: (value: T) => Partial<BatchPublishRow>, failed: (text: string) => Partial<BatchPublishRow>) =>
  answer.then(ok, (error: unknown) => failed(errorText(error)));

/** Scans every row in turn; a failure is kept in its row and the pass goes on. */
export function runScanPass(start: readonly BatchPublishRow[], deps: ScanPassDeps): Promise<BatchPublishRow[]> {
  const rows = start.map((row) => ({ ...row, scan: null, scanError: null, overrideRisks: false, result: null, publishError: null }));
  const total = rows.length;
  return runPass(
    rows,
    {
      kind: "publish-scan",
      title: `Scan ${total} projects before publishing`,
      summary: "Scanning each project sequentially before anything leaves the machine",
      progressLabel: "Projects scanned",
      targets: rows,
      work: ({ project: { local } }) =>
        local
          ? settle(
              deps.scan({ rootId: local.rootId, folder: local.folder }),
              (scan) => ({ scan }),
              (scanError) => ({ scanError }),
            )
          : null,
      progressSummary: (counter, all) => `Scanned ${counter} of ${all} projects`,
      errorOf: (row) => row.scanError,
      fallbackError: "Scan failed",
      finishedSummary: (_rows, failed, all) => (failed > 0 ? `Scanned ${all - failed} projects; ${failed} failed` : `Scanned ${all} projects for publishing`),
    },
    deps,
  );
}

/**
 * Publishes the ready rows one after the other; a failure is kept in its row and the pass goes on.
 * The ready set is fixed before the first push, so nothing that happens meanwhile changes it.
 */
export function runPublishPass(start: readonly BatchPublishRow[], deps: PublishPassDeps): Promise<BatchPublishRow[]> {
  const rows = start.map((row) => ({ ...row, result: null, publishError: null }));
  const ready = rows.filter(isRowReady);
  return runPass(
    rows,
    {
      kind: "publish",
      title: `Publish ${ready.length} projects to GitHub`,
      summary: "Publishing reviewed projects sequentially with non-force pushes",
      progressLabel: "Projects published",
      targets: ready,
      work: (row) => {
        const request = publishRequestFor(row, deps.isPrivate);
        return request
          ? settle(
              deps.publish(request),
              (result) => ({ result }),
              (publishError) => ({ publishError }),
            )
          : null;
      },
      progressSummary: (counter, all) => `Published or attempted ${counter} of ${all} projects`,
      errorOf: (row) => row.publishError,
      fallbackError: "Publish failed",
      finishedSummary: (finished, failed) => {
        const published = finished.filter((row) => row.result !== null).length;
        return failed > 0 ? `Published ${published} projects; ${failed} failed` : `Published ${published} projects to GitHub`;
      },
    },
    deps,
  );
}

export interface PassTally {
  published: number;
  failed: number;
  skipped: number;
}

export function tallyRows(rows: readonly BatchPublishRow[]): PassTally {
  const published = rows.filter((row) => row.result !== null).length;
  const failed = rows.filter((row) => row.result === null && row.publishError !== null).length;
  return { published, failed, skipped: rows.length - published - failed };
}

/** The done phase's alert: its severity and sentence. */
export function doneAlert({ published, failed, skipped }: PassTally): { severity: "success" | "warning" | "error"; text: string } {
  const severity = failed === 0 ? "success" : published > 0 ? "warning" : "error";
  const text = `Published ${counted(published, "project")}.${failed > 0 ? ` ${failed} failed.` : ""}${skipped > 0 ? ` ${skipped} skipped.` : ""}`;
  return { severity, text };
}

/** The done phase's chip of a row. */
export function doneChip(row: BatchPublishRow): { color: ChipColor | "default"; label: string } {
  if (row.result) {
    return warningSteps(row.result).length > 0 ? { color: "warning", label: "Published · warning" } : { color: "success", label: "Published" };
  }
  if (row.publishError !== null) return { color: "error", label: "Failed" };
  return { color: "default", label: "Skipped" };
}
