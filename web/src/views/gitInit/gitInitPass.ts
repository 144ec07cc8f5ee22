// One pass of Git initialisation over the kept folders, one after the other, reported as a run.
// React-free so the pass and its texts are tested on their own.

import type { LocalProjectRequest } from "../../api/types";
import { errorText } from "../../api";
import { needsGit, toLocator, type ProjectRow } from "../../models/inventory";
import { sessionRunId, type RunEvent } from "../../models/runs";

export interface GitInitOutcome {
  id: string;
  rootLabel: string;
  folder: string;
  initialized: boolean;
  error: string | null;
}

export interface GitInitTally {
  initialized: number;
  already: number;
  failed: number;
}

export const keptForGitInit = (projects: readonly ProjectRow[]): ProjectRow[] => projects.filter(needsGit);

export const folderLabel = (local: { rootLabel: string; folder: string }) => `${local.rootLabel}/${local.folder}`;

const plural = (count: number, noun: string) => `${count} ${noun}${count === 1 ? "" : "s"}`;

export function tallyOutcomes(outcomes: readonly GitInitOutcome[]): GitInitTally {
  const failed = outcomes.filter((outcome) => outcome.error !== null).length;
  const initialized = outcomes.filter((outcome) => outcome.error === null && outcome.initialized).length;
  return { initialized, failed, already: outcomes.length - failed - initialized };
}

/** The done phase's alert: its severity and text. */
export function gitInitDoneAlert(tally: GitInitTally): { severity: "success" | "warning" | "error"; text: string } {
  const severity = tally.failed === 0 ? "success" : tally.initialized > 0 ? "warning" : "error";
  let text = `Initialized ${plural(tally.initialized, "project")}.`;
  if (tally.already > 0) text += ` ${tally.already} already had valid Git metadata.`;
  if (tally.failed > 0) text += ` ${tally.failed} failed.`;
  return { severity, text };
}

export interface GitInitPassDeps {
  initialize: (project: LocalProjectRequest) => Promise<{ initialized: boolean }>;
  onRunEvent: (event: RunEvent) => void;
  /** The folder being worked on, or null once the pass ends. */
  onLabel: (label: string | null) => void;
  onOutcome: (outcomes: GitInitOutcome[]) => void;
}

/** Runs the pass over the kept projects (already filtered) and answers the outcomes. */
export async function runGitInitPass(kept: readonly ProjectRow[], deps: GitInitPassDeps): Promise<GitInitOutcome[]> {
  const total = kept.length;
  const single = total === 1 ? kept[0] : null;
  const id = sessionRunId("git-init");
  deps.onRunEvent({
    type: "started",
    run: {
      id,
      kind: "git-init",
      title: single ? "Initialize Git repository" : `Initialize ${total} Git repositories`,
      project: single ? toLocator(single) : null,
      projectName: single ? single.name : null,
      target: single ? single.name : `${total} projects`,
      summary: "Creating local Git metadata on branch main without staging or committing files",
      progress: { value: 0, total, label: "Projects initialized" },
      cancellable: false,
      retry: { type: "git-init", projects: kept.map(toLocator) },
    },
  });
  const outcomes: GitInitOutcome[] = [];
  for (const project of kept) {
    const local = project.local;
    if (!local) continue;
    deps.onLabel(folderLabel(local));
    let outcome: GitInitOutcome;
    try {
      const answer = await deps.initialize({ rootId: local.rootId, folder: local.folder });
      outcome = { id: project.id, rootLabel: local.rootLabel, folder: local.folder, initialized: answer.initialized === true, error: null };
    } catch (error) {
      outcome = { id: project.id, rootLabel: local.rootLabel, folder: local.folder, initialized: false, error: errorText(error) };
    }
    outcomes.push(outcome);
    deps.onOutcome([...outcomes]);
    deps.onRunEvent({
      type: "updated",
      id,
      update: {
        progress: { value: outcomes.length, total, label: "Projects initialized" },
        summary: `Processed ${outcomes.length} of ${total} projects`,
      },
    });
  }
  deps.onLabel(null);
  const tally = tallyOutcomes(outcomes);
  const details = outcomes
    .filter((outcome) => outcome.error !== null)
    .map((outcome) => `${folderLabel(outcome)}: ${outcome.error || "Initialization failed"}`);
  deps.onRunEvent(
    tally.failed > 0
      ? { type: "finished", id, status: "failed", summary: `Initialized ${tally.initialized} projects; ${tally.failed} failed`, details }
      : {
          type: "finished",
          id,
          status: "succeeded",
          summary: `Initialized ${tally.initialized} projects${tally.already > 0 ? `; ${tally.already} already used Git` : ""}`,
          details,
        },
  );
  return outcomes;
}
