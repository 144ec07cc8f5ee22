// The batch publish's rows, their checks and the scan pass over them, React-free.

import { errorText } from "../../api";
import type { LocalProjectRequest, SecretScanReport } from "../../api/types";
import { isPublishable, isValidRepositoryName, localKey, suggestRepositoryName, toLocator, type ProjectRow } from "../../models/inventory";
import { sessionRunId, type RetrySpec, type RunEvent } from "../../models/runs";
import { assessScan, blocksPublishing } from "./scanAssessment";

export const DESCRIPTION_LIMIT = 350;

export interface BatchPublishRow {
  project: ProjectRow;
  name: string;
  description: string;
  scan: SecretScanReport | null;
  scanError: string | null;
  overrideRisks: boolean;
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

export interface ScanPassDeps {
  owner: string;
  isPrivate: boolean;
  scan: (project: LocalProjectRequest) => Promise<SecretScanReport>;
  onRunEvent: (event: RunEvent) => void;
  onLabel: (label: string | null) => void;
  onRows: (rows: BatchPublishRow[]) => void;
}

/** Scans every row in turn; a failure is kept in its row and the pass goes on. */
export async function runScanPass(start: readonly BatchPublishRow[], deps: ScanPassDeps): Promise<BatchPublishRow[]> {
  let rows: BatchPublishRow[] = start.map((row) => ({ ...row, scan: null, scanError: null, overrideRisks: false }));
  const total = rows.length;
  const single = total === 1 ? rows[0].project : null;
  const id = sessionRunId("publish-scan");
  const retryOf = (targets: PublishRetry["targets"]): PublishRetry => ({ type: "publish", owner: deps.owner, targets, isPrivate: deps.isPrivate });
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
