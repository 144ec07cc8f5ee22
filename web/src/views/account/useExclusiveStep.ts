// A dialog's one step at a time: while a step runs, another press is ignored
// and the dialog shows it busy; a failure's text becomes the dialog's error.

import { useCallback, useRef, useState } from "react";
import { errorText } from "../../api";

export interface ExclusiveStep {
  busy: boolean;
  error: string | null;
  setError: (error: string | null) => void;
  /** Whether a step runs now, before the busy mark has been drawn. */
  running: () => boolean;
  /** Runs the step unless one runs; answers whether it ran and succeeded. */
  run: (step: () => Promise<void>) => Promise<boolean>;
}

export function useExclusiveStep(): ExclusiveStep {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const runningNow = useRef(false);

  const run = useCallback(async (step: () => Promise<void>) => {
    if (runningNow.current) {
      return false;
    }
    runningNow.current = true;
    setBusy(true);
    setError(null);
    try {
      await step();
      return true;
    } catch (failure) {
      setError(errorText(failure));
      return false;
    } finally {
      runningNow.current = false;
      setBusy(false);
    }
  }, []);

  const running = useCallback(() => runningNow.current, []);
  return { busy, error, setError, running, run };
}
