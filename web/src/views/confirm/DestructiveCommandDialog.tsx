// The typed confirmation before a project command its configuration marks destructive. The
// typed name travels with the run as the confirmation the core checks again.

import { useEffect, useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import type { ProjectConfigCommand } from "../../api/types";
import { commandArgvText, destructiveConfirmationMatches } from "../../models/effectiveConfig";
import type { ProjectRow } from "../../models/inventory";

export interface DestructiveCommandTarget {
  project: ProjectRow;
  command: ProjectConfigCommand;
}

export interface DestructiveCommandDialogProps {
  target: DestructiveCommandTarget | null;
  /** A confirmed run is being handed over, or any project command runs. */
  busy: boolean;
  /** A confirmed run is being handed over: nothing may close the dialog. */
  handingOver: boolean;
  onConfirm: (target: DestructiveCommandTarget) => void;
  onClose: () => void;
}

export function DestructiveCommandDialog({ target, busy, handingOver, onConfirm, onClose }: DestructiveCommandDialogProps) {
  const [typed, setTyped] = useState("");
  useEffect(() => setTyped(""), [target]);
  const confirms = target !== null && destructiveConfirmationMatches(target.command, typed);
  const confirm = () => {
    if (target !== null && confirms && !busy) onConfirm(target);
  };
  const close = () => {
    if (!handingOver) onClose();
  };

  return (
    <Dialog open={target !== null} onClose={close} maxWidth="sm" fullWidth aria-labelledby="destructive-command-title">
      <DialogTitle id="destructive-command-title">Run destructive project command?</DialogTitle>
      {target !== null && (
        <DialogContent>
          <Stack spacing={2}>
            <Alert severity="warning">
              This project marks <strong>{target.command.name}</strong> as destructive. Vantorel will execute the exact argument array
              below inside <strong>{target.project.name}</strong> and wait for it to finish.
            </Alert>
            <Box
              component="pre"
              sx={{ m: 0, p: 1.5, bgcolor: "action.hover", borderRadius: 1, whiteSpace: "pre-wrap", wordBreak: "break-all", fontSize: 13 }}
            >
              {commandArgvText(target.command)}
            </Box>
            <Typography variant="body2">
              Type <strong>{target.command.name}</strong> to confirm.
            </Typography>
            <TextField
              autoFocus
              size="small"
              value={typed}
              disabled={busy}
              onChange={(event) => setTyped(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  confirm();
                }
              }}
              slotProps={{ htmlInput: { "aria-label": `Type ${target.command.name} to confirm` } }}
            />
          </Stack>
        </DialogContent>
      )}
      <DialogActions>
        <Button onClick={close} disabled={handingOver}>
          Cancel
        </Button>
        <Button
          color="warning"
          variant="contained"
          disabled={!confirms || busy}
          startIcon={busy ? <CircularProgress size={16} color="inherit" /> : undefined}
          onClick={confirm}
        >
          Run command
        </Button>
      </DialogActions>
    </Dialog>
  );
}
