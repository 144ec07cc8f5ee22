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

/** Scans every row in turn; a failure is kept in its row and the pass goes on. */
export async function runScanPass(start: readonly BatchPublishRow[], deps: ScanPassDeps): Promise<BatchPublishRow[]> {
  let rows: BatchPublishRow[] = start.map((row) => ({ ...row, scan: null, scanError: null, overrideRisks: false, result: null, publishError: null }));
  const total = rows.length;
  const single = total === 1 ? rows[0].project : null;
  const id = sessionRunId("publish-scan");
  const retryOf = retryFor(deps);
  deps.onRows(rows);
  deps.onRunEvent({
    type: "started",
    run: {
      id,
      kind: "publish-scan",
      title: `Scan ${total} projects before publishing`,
      project: single ? toLocator(single) : null,
      projectName: single ? single.name : null,
      target: `${total} projects`,
      summary: "Scanning each project sequentially before anything leaves the machine",
      progress: { value: 0, total, label: "Projects scanned" },
      cancellable: false,
      retry: retryOf(rows.map(target)),
    },
  });
  let counter = 0;
  for (let index = 0; index < rows.length; index += 1) {
    const local = rows[index].project.local;
    if (!local) continue;
    deps.onLabel(`${local.rootLabel}/${local.folder}`);
    let patch: Partial<BatchPublishRow>;
    try {
      patch = { scan: await deps.scan({ rootId: local.rootId, folder: local.folder }) };
    } catch (error) {
      patch = { scanError: errorText(error) };
    }
    rows = rows.map((row, i) => (i === index ? { ...row, ...patch } : row));
    deps.onRows(rows);
    counter += 1;
    deps.onRunEvent({
      type: "updated",
      id,
      update: { progress: { value: counter, total, label: "Projects scanned" }, summary: `Scanned ${counter} of ${total} projects` },
    });
  }
  deps.onLabel(null);
  const failed = rows.filter((row) => row.scanError !== null);
  deps.onRunEvent({
    type: "finished",
    id,
    status: failed.length > 0 ? "failed" : "succeeded",
    summary: failed.length > 0 ? `Scanned ${total - failed.length} projects; ${failed.length} failed` : `Scanned ${total} projects for publishing`,
    details: failed.map((row) => `${row.project.name}: ${row.scanError || "Scan failed"}`),
    retry: failed.length > 0 ? retryOf(failed.map(target)) : null,
  });
  return rows;
}

/**
 * Publishes the ready rows one after the other; a failure is kept in its row and the pass goes on.
 * The ready set is fixed before the first push, so nothing that happens meanwhile changes it.
 */
export async function runPublishPass(start: readonly BatchPublishRow[], deps: PublishPassDeps): Promise<BatchPublishRow[]> {
  const ready = new Set(start.filter(isRowReady).map((row) => row.project.id));
  let rows: BatchPublishRow[] = start.map((row) => ({ ...row, result: null, publishError: null }));
  const total = ready.size;
  const readyRows = rows.filter((row) => ready.has(row.project.id));
  const single = total === 1 ? readyRows[0].project : null;
  const id = sessionRunId("publish");
  const retryOf = retryFor(deps);
  deps.onRows(rows);
  deps.onRunEvent({
    type: "started",
    run: {
      id,
      kind: "publish",
      title: `Publish ${total} projects to GitHub`,
      project: single ? toLocator(single) : null,
      projectName: single ? single.name : null,
      target: `${total} projects`,
      summary: "Publishing reviewed projects sequentially with non-force pushes",
      progress: { value: 0, total, label: "Projects published" },
      cancellable: false,
      retry: retryOf(readyRows.map(target)),
    },
  });
  let counter = 0;
  for (let index = 0; index < rows.length; index += 1) {
    const row = rows[index];
    const request = ready.has(row.project.id) ? publishRequestFor(row, deps.isPrivate) : null;
    if (!request || !row.project.local) continue;
    deps.onLabel(`${row.project.local.rootLabel}/${row.project.local.folder}`);
    let patch: Partial<BatchPublishRow>;
    try {
      patch = { result: await deps.publish(request) };
    } catch (error) {
      patch = { publishError: errorText(error) };
    }
    rows = rows.map((other, i) => (i === index ? { ...other, ...patch } : other));
    deps.onRows(rows);
    counter += 1;
    deps.onRunEvent({
      type: "updated",
      id,
      update: { progress: { value: counter, total, label: "Projects published" }, summary: `Published or attempted ${counter} of ${total} projects` },
    });
  }
  deps.onLabel(null);
  const failed = rows.filter((row) => ready.has(row.project.id) && row.publishError !== null);
  const published = rows.filter((row) => row.result !== null).length;
  deps.onRunEvent({
    type: "finished",
    id,
    status: failed.length > 0 ? "failed" : "succeeded",
    summary: failed.length > 0 ? `Published ${published} projects; ${failed.length} failed` : `Published ${published} projects to GitHub`,
    details: failed.map((row) => `${row.project.name}: ${row.publishError || "Publish failed"}`),
    retry: failed.length > 0 ? retryOf(failed.map(target)) : null,
  });
  return rows;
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
