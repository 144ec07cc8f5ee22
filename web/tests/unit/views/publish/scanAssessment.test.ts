import { describe, expect, it } from "vitest";
import type { SecretFinding, SecretScanReport } from "../../../../src/api/types";
import { assessScan, blocksPublishing, findingLocation, reviewAlert, scanRunOutcome } from "../../../../src/views/publish/scanAssessment";

const finding = (overrides: Partial<SecretFinding>): SecretFinding => ({
  file: "src/config.js",
  line: 3,
  rule: "GitHub token",
  match: "[redacted: 40 characters]",
  severity: "critical",
  where: "worktree",
  canOverride: true,
  ...overrides,
});

const report = (overrides: Partial<SecretScanReport>): SecretScanReport => ({
  files: 12,
  skipped: 0,
  skippedFiles: [],
  historyScanned: false,
  findings: [],
  snapshot: `tree:${"a".repeat(40)}`,
  ...overrides,
});

const lfs = finding({ file: "assets/big.bin", line: null, rule: "Git LFS pointer", match: "[LFS pointer redacted]", canOverride: false });

describe("scan assessment", () => {
  const cases: [string, SecretScanReport, boolean, boolean, { severity: string; title: string }][] = [
    [
      "warnings only",
      report({ findings: [finding({ severity: "warning" }), finding({ severity: "warning", file: "b" })] }),
      false,
      false,
      { severity: "warning", title: "2 possible secrets found — review before pushing" },
    ],
    ["one overridable critical", report({ findings: [finding({})] }), true, false, { severity: "error", title: "1 likely credential and 0 unscanned text files — push blocked" }],
    [
      "two skipped files",
      report({ skipped: 2, skippedFiles: ["a.txt", "b.txt"] }),
      true,
      false,
      { severity: "error", title: "0 likely credentials and 2 unscanned text files — push blocked" },
    ],
    ["an LFS pointer", report({ findings: [lfs] }), true, true, { severity: "error", title: "1 Git LFS pointer — publish blocked" }],
  ];
  it.each(cases)("%s", (_name, scanned, blocksUnaccepted, blocksAccepted, alert) => {
    const assessment = assessScan(scanned);
    expect(blocksPublishing(assessment, false)).toBe(blocksUnaccepted);
    expect(blocksPublishing(assessment, true)).toBe(blocksAccepted);
    expect(reviewAlert(scanned, assessment)).toEqual(alert);
  });

  it("counts an LFS pointer as a hard block whatever its severity, and as an overridable risk only with another", () => {
    const assessment = assessScan(report({ findings: [{ ...lfs, severity: "warning" }] }));
    expect(assessment.hardBlocks).toHaveLength(1);
    expect(assessment.overridableRisks).toBe(false);
    expect(assessment.warnings).toHaveLength(1);
  });

  it("records the scan run's summary and details", () => {
    expect(scanRunOutcome(report({}))).toEqual({
      summary: "Publish scan completed with no findings",
      details: ["Scanned 12 files.", "0 findings; 0 unscanned text files."],
    });
    expect(scanRunOutcome(report({ files: 1, historyScanned: true, findings: [finding({})], skipped: 1, skippedFiles: ["x"] }))).toEqual({
      summary: "Publish scan completed; review is required",
      details: ["Scanned 1 files and Git history.", "1 finding; 1 unscanned text file."],
    });
  });

  it("places a finding by file, line and history", () => {
    expect(findingLocation(finding({}))).toBe("src/config.js:3");
    expect(findingLocation(finding({ line: null, where: "history" }))).toBe("src/config.js (in git history)");
  });
});
