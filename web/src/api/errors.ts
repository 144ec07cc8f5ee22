// How a failed call becomes text, and the one failure kind the page branches on.

/**
 * The display text of any rejection: an error object's message, else the
 * rejected value as text. The core's sentences arrive as plain strings and so
 * are shown exactly as the core wrote them.
 */
export function errorText(error: unknown): string {
  if (error instanceof Error) {
    return error.message;
  }
  return String(error);
}

export const DELETION_REAUTHORIZATION_FALLBACK = "GitHub repository deletion must be authorized again.";

/**
 * The core's refusal of a deletion, before anything is sent, when no deletion authorization is
 * stored: after the page saw one granted, the one another deletion's refusal has just withdrawn.
 */
export const DELETION_AUTHORIZATION_MISSING =
  "Repository deletion requires a separate GitHub authorization. Approve deletion access and try again.";

/** A repository of a deletion batch that failed for a reason of its own, with its sentence. */
export interface DeletionFailure {
  readonly name: string;
  readonly error: string;
}

/** What a deletion batch has done so far, carried over a renewed authorization to its end. */
export interface DeletionProgress {
  readonly deleted: number;
  readonly failures: readonly DeletionFailure[];
}

export const NO_DELETION_PROGRESS: DeletionProgress = { deleted: 0, failures: [] };

/** A deletion the core refused until the user authorizes repository deletion again. */
export class GitHubDeletionReauthorizationRequiredError extends Error {
  override readonly name = "GitHubDeletionReauthorizationRequiredError";
  /** The repositories the renewed authorization is for; empty when not given. */
  readonly targets: readonly string[];
  /** The batch so far, for the deletion that goes on once authorized again. */
  readonly progress: DeletionProgress;

  constructor(message: string, targets: readonly string[] = [], progress: DeletionProgress = NO_DELETION_PROGRESS) {
    super(message);
    this.targets = [...targets];
    this.progress = progress;
  }
}

export function isDeletionReauthorizationError(error: unknown): error is GitHubDeletionReauthorizationRequiredError {
  return error instanceof GitHubDeletionReauthorizationRequiredError;
}
