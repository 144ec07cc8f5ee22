// The one message after an operation over many items.

import type { PoolResult } from "../../models/inventory";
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
