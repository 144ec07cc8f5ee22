// The one message after an operation over many items.

import type { DeletionProgress } from "../../api";
import type { PoolFailure, PoolResult } from "../../models/inventory";
import type { Severity } from "./messages";

export interface BulkReport {
  message: string;
  severity: Severity;
}

const counted = (count: number, noun: string) => `${count} ${noun}${count === 1 ? "" : "s"}`;

/** `name` turns an item of the pool into the name the message gives it. */
export function bulkReport<T>(
  verb: string,
  result: PoolResult<T>,
  noun = "repo",
  name: (item: T) => string = String,
): BulkReport {
  if (result.failed.length === 0) {
    return { message: `${verb} ${counted(result.ok.length, noun)}`, severity: "success" };
  }
  const first = result.failed[0];
  return {
    message: `${verb} ${result.ok.length}, failed ${result.failed.length} (${name(first.name)}: ${first.error})`,
    severity: "error",
  };
}

/**
 * The report of one pass of a deletion batch, and the batch so far. A repository waiting for a
 * new authorization is named by the deletion dialog; one that failed for a reason of its own is
 * named here with its sentence, in the order the names were given however the answers came, and
 * stays named until the batch ends after the new authorization, when the counts are the batch's.
 */
export function deletionReport(
  names: readonly string[],
  result: PoolResult<string>,
  isPending: (failure: PoolFailure<string>) => boolean,
  earlier: DeletionProgress,
): { report: BulkReport; progress: DeletionProgress } {
  const position = (name: string) => names.indexOf(name);
  const own = result.failed
    .filter((failure) => !isPending(failure))
    .sort((a, b) => position(a.name) - position(b.name))
    .map((failure) => ({ name: failure.name, error: failure.error }));
  const progress = { deleted: earlier.deleted + result.ok.length, failures: [...earlier.failures, ...own] };
  if (progress.failures.length === 0) return { report: bulkReport("Deleted", result), progress };
  const pending = result.failed.length - own.length;
  const named = progress.failures.map((failure) => `${failure.name}: ${failure.error}`).join("; ");
  return {
    report: { message: `Deleted ${progress.deleted}, failed ${progress.failures.length + pending} (${named})`, severity: "error" },
    progress,
  };
}
