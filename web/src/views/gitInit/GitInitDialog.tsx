// Creates an empty Git repository on branch main in each kept folder, one after the other.
// It works on the folders as the request named them: the scan that follows each `.git` makes
// those rows Git projects, and the dialog must not lose its pass to that.

import { useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import AccountTreeIcon from "@mui/icons-material/AccountTree";
import { initializeGitRepo } from "../../api";
import type { ProjectRow } from "../../models/inventory";
import type { RunEvent } from "../../models/runs";
import { folderLabel, gitInitDoneAlert, keptForGitInit, runGitInitPass, tallyOutcomes, type GitInitOutcome } from "./gitInitPass";

export interface GitInitRequest {
  /** A new id for every request; the dialog starts over only for a new one. */
  id: number;
  projects: ProjectRow[];
}

export interface GitInitDialogProps {
  request: GitInitRequest | null;
  onRunEvent: (event: RunEvent) => void;
  onClose: () => void;
  onFinished: () => void;
}

type Phase = "confirm" | "running" | "done";

function GitInitBody({ request, onRunEvent, onClose, onFinished }: GitInitDialogProps & { request: GitInitRequest }) {
  const [kept] = useState(() => keptForGitInit(request.projects));
  const [phase, setPhase] = useState<Phase>("confirm");
  const [label, setLabel] = useState<string | null>(null);
  const [outcomes, setOutcomes] = useState<GitInitOutcome[]>([]);
  const count = kept.length;
  const single = count === 1 && kept[0].local ? kept[0].local : null;

  const start = async () => {
    setPhase("running");
    setOutcomes([]);
    await runGitInitPass(kept, { initialize: initializeGitRepo, onRunEvent, onLabel: setLabel, onOutcome: setOutcomes });
    setPhase("done");
    onFinished();
  };

  const close = () => {
    if (phase !== "running") onClose();
  };
  const alert = gitInitDoneAlert(tallyOutcomes(outcomes));

  return (
    <Dialog open onClose={close} maxWidth="sm" fullWidth aria-labelledby="git-init-title">
      <DialogTitle id="git-init-title" sx={{ display: "flex", alignItems: "center", gap: 1 }}>
        <AccountTreeIcon aria-hidden />
        {`Initialize ${single ? folderLabel(single) : `${count} Git repositories`}`}
      </DialogTitle>
      <DialogContent>
        {phase === "confirm" && (
          <Stack spacing={2}>
            <Alert severity="info" variant="outlined">
              Vantorel will create a local <strong>.git</strong> repository on branch <strong>main</strong>. It will not stage files,
              create a commit, add a remote, or send anything to GitHub.
            </Alert>
            <Box sx={{ display: "flex", flexWrap: "wrap", gap: 1 }}>
              {kept.map((project) => project.local && <Chip key={project.id} label={folderLabel(project.local)} />)}
            </Box>
            <Typography variant="body2" color="text.secondary">
              Publishing later will scan the exact content first and create the initial commit only after you approve the review.
            </Typography>
          </Stack>
        )}
        {phase === "running" && (
          <Box role="status" sx={{ display: "flex", alignItems: "center", gap: 2, py: 2 }}>
            <CircularProgress size={24} />
            <Typography>{`Initializing ${label ?? "selected projects"}…`}</Typography>
          </Box>
        )}
        {phase === "done" && (
          <Stack spacing={1.5}>
            <Alert severity={alert.severity}>{alert.text}</Alert>
            {outcomes.map((outcome) => (
              <Box key={outcome.id} data-git-init-outcome="">
                <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
                  {outcome.error !== null ? (
                    <Chip size="small" color="error" label="Failed" />
                  ) : outcome.initialized ? (
                    <Chip size="small" color="success" label="Initialized" />
                  ) : (
                    <Chip size="small" label="Already Git" />
                  )}
                  <Typography variant="body2">{folderLabel(outcome)}</Typography>
                </Box>
                {outcome.error !== null && (
                  <Typography variant="body2" color="error" sx={{ mt: 0.5 }}>
                    {outcome.error}
                  </Typography>
                )}
              </Box>
            ))}
          </Stack>
        )}
      </DialogContent>
      {phase !== "running" && (
        <DialogActions>
          {phase === "confirm" ? (
            <>
              <Button onClick={onClose}>Cancel</Button>
              <Button variant="contained" disabled={count === 0} onClick={() => void start()}>
                {`Initialize ${count}`}
              </Button>
            </>
          ) : (
            <Button variant="contained" onClick={onClose}>
              Done
            </Button>
          )}
        </DialogActions>
      )}
    </Dialog>
  );
}

export function GitInitDialog(props: GitInitDialogProps) {
  const { request } = props;
  if (request === null) return null;
  // Keyed by the request: a new request starts over, a changed row list does not.
  return <GitInitBody key={request.id} {...props} request={request} />;
}
