// The one way a project command is started from the page: a plain command runs at once, a
// destructive one waits for its typed confirmation, and a confirmed run is handed over once.

import { useCallback, useRef, useState } from "react";
import type { ProjectConfigCommand } from "../../api/types";
import type { ProjectRow } from "../../models/inventory";
import type { DestructiveCommandDialogProps, DestructiveCommandTarget } from "./DestructiveCommandDialog";

export type RunProjectCommand = (row: ProjectRow, command: ProjectConfigCommand, confirmation: string | null) => Promise<void>;

export function useCommandRunPath(run: RunProjectCommand, commandRunning: boolean) {
  const [target, setTarget] = useState<DestructiveCommandTarget | null>(null);
  const [handingOver, setHandingOver] = useState(false);
  const handing = useRef(false);

  const request = useCallback(
    (project: ProjectRow, command: ProjectConfigCommand) => {
      if (!command.destructive) {
        void run(project, command, null);
        return;
      }
      setTarget({ project, command });
    },
    [run],
  );

  const onConfirm = useCallback(
    (confirmed: DestructiveCommandTarget) => {
      // Two Enters before the dialog re-renders both reach here; only the first runs.
      if (handing.current) return;
      handing.current = true;
      setHandingOver(true);
      setTarget(null);
      void run(confirmed.project, confirmed.command, confirmed.command.name).finally(() => {
        handing.current = false;
        setHandingOver(false);
      });
    },
    [run],
  );

  const dialog: DestructiveCommandDialogProps = {
    target,
    busy: handingOver || commandRunning,
    handingOver,
    onConfirm,
    onClose: () => setTarget(null),
  };
  return { request, dialog };
}
