// How a secret-scan report is weighed before publishing, and the texts the review shows and
// the scan run records. React-free: the single and the batch dialogs share it.

import type { PublishResult, SecretScanReport } from "../../api/types";

export interface ScanAssessment {
  criticals: SecretScanReport["findings"];
  /** Findings nothing can override (Git LFS pointers, whose payloads were never scanned). */
  hardBlocks: SecretScanReport["findings"];
  warnings: SecretScanReport["findings"];
  /** A critical finding that may be accepted, or files that were not scanned. */
  overridableRisks: boolean;
}

export function assessScan(report: SecretScanReport): ScanAssessment {
  const criticals = report.findings.filter((finding) => finding.severity === "critical");
  return {
    criticals,
    hardBlocks: report.findings.filter((finding) => !finding.canOverride),
    warnings: report.findings.filter((finding) => finding.severity === "warning"),
    overridableRisks: criticals.some((finding) => finding.canOverride) || report.skipped > 0,
  };
}

/** Warnings never block; a hard block always does; other risks until the user accepts them. */
export function blocksPublishing(assessment: ScanAssessment, accepted: boolean): boolean {
  return assessment.hardBlocks.length > 0 || (assessment.overridableRisks && !accepted);
}

const counted = (count: number, noun: string) => `${count} ${noun}${count === 1 ? "" : "s"}`;

export const isCleanReport = (report: SecretScanReport) => report.findings.length === 0 && report.skipped === 0;

/** The review's alert when the report is not clean: its severity and title. */
export function reviewAlert(report: SecretScanReport, assessment: ScanAssessment): { severity: "error" | "warning"; title: string } {
  const severity = assessment.criticals.length > 0 || report.skipped > 0 ? "error" : "warning";
  let title: string;
  if (assessment.hardBlocks.length > 0) {
    title = `${counted(assessment.hardBlocks.length, "Git LFS pointer")} — publish blocked`;
  } else if (severity === "error") {
    title = `${counted(assessment.criticals.length, "likely credential")} and ${counted(report.skipped, "unscanned text file")} — push blocked`;
  } else {
    title = `${counted(assessment.warnings.length, "possible secret")} found — review before pushing`;
  }
  return { severity, title };
}

/** The scan run's summary and details once the scan answered. */
export function scanRunOutcome(report: SecretScanReport): { summary: string; details: string[] } {
  return {
    summary: isCleanReport(report) ? "Publish scan completed with no findings" : "Publish scan completed; review is required",
    details: [
      `Scanned ${report.files} files${report.historyScanned ? " and Git history" : ""}.`,
      `${counted(report.findings.length, "finding")}; ${counted(report.skipped, "unscanned text file")}.`,
    ],
  };
}

/** Where a finding is, as the review table shows it. */
export function findingLocation(finding: SecretScanReport["findings"][number]): string {
  return `${finding.file}${finding.line === null ? "" : `:${finding.line}`}${finding.where === "history" ? " (in git history)" : ""}`;
}

/** A publish result's lines that report a problem which did not stop it. */
export const isWarningStep = (step: string) => step.startsWith("Warning:");

export const warningSteps = (result: PublishResult): string[] => result.steps.filter(isWarningStep);
