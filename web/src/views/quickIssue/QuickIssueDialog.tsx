// A GitHub issue with a title and a plain description, without leaving the page. The core
// enforces the limits the fields announce; its refusal is shown here and the texts stay.

import { useEffect, useRef, useState } from "react";
import Alert from "@mui/material/Alert";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import { errorText } from "../../api";

export const TITLE_LIMIT = 256;
export const DESCRIPTION_LIMIT = 65536;

export interface QuickIssueDialogProps {
  open: boolean;
  repoName: string;
  onClose: () => void;
  onCreate: (title: string, body: string) => Promise<void>;
}

export function QuickIssueDialog({ open, repoName, onClose, onCreate }: QuickIssueDialogProps) {
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const inFlight = useRef(false);

  useEffect(() => {
    if (!open) return;
    setTitle("");
    setDescription("");
    setError(null);
  }, [open, repoName]);

  const submit = async () => {
    if (title.trim() === "" || inFlight.current) return;
    inFlight.current = true;
    setError(null);
    setSubmitting(true);
    try {
      await onCreate(title.trim(), description.trim());
      setTitle("");
      setDescription("");
      onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      inFlight.current = false;
      setSubmitting(false);
    }
  };

  const close = () => {
    if (inFlight.current) return;
    setTitle("");
    setDescription("");
    setError(null);
    onClose();
  };

  return (
    <Dialog
      open={open}
      onClose={close}
      maxWidth="sm"
      fullWidth
      aria-labelledby="quick-issue-title"
      onClick={(event) => event.stopPropagation()}
    >
      <DialogTitle id="quick-issue-title">{`Quick issue - ${repoName}`}</DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ pt: 1 }}>
          {error !== null && <Alert severity="error">{error}</Alert>}
          <TextField
            label="Title"
            required
            autoFocus
            value={title}
            disabled={submitting}
            onChange={(event) => setTitle(event.target.value)}
            helperText={`${title.length}/${TITLE_LIMIT}`}
            slotProps={{ htmlInput: { maxLength: TITLE_LIMIT } }}
          />
          <TextField
            label="Description"
            multiline
            minRows={6}
            value={description}
            disabled={submitting}
            onChange={(event) => setDescription(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
                event.preventDefault();
                void submit();
              }
            }}
            helperText={`${description.length}/${DESCRIPTION_LIMIT} - Command/Ctrl+Enter to create`}
            slotProps={{ htmlInput: { maxLength: DESCRIPTION_LIMIT } }}
          />
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={close} disabled={submitting}>
          Cancel
        </Button>
        <Button variant="contained" disabled={title.trim() === "" || submitting} onClick={() => void submit()}>
          {submitting ? <CircularProgress size={18} aria-label="Creating issue" /> : "Create issue"}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

/** The dialog for the repository a caller holds pending, closed while none is. */
export function PendingQuickIssue({
  repoName,
  onClose,
  onCreateIssue,
}: {
  repoName: string | null;
  onClose: () => void;
  onCreateIssue: (repoName: string, title: string, body: string) => Promise<void>;
}) {
  return (
    <QuickIssueDialog
      open={repoName !== null}
      repoName={repoName ?? ""}
      onClose={onClose}
      onCreate={(title, body) =>
        repoName === null ? Promise.reject(new Error("The selected repository is unavailable")) : onCreateIssue(repoName, title, body)
      }
    />
  );
}
