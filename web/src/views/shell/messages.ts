// The page's single message line.

export type Severity = "success" | "info" | "warning" | "error";

export interface Message {
  message: string;
  severity: Severity;
  /** Tells two equal messages apart, so a repeated one shows afresh. */
  serial: number;
}

export const MESSAGE_HIDE_MS = 6000;

export type Notify = (message: string, severity?: Severity) => void;
