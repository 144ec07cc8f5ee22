// "Workspace folders": the roots the core watches and scans, their labels, and
// which of them receives repositories checked out from GitHub. Edits stay in a
// draft until Save; Cancel drops them.

import { useEffect, useRef, useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import Radio from "@mui/material/Radio";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import CreateNewFolderIcon from "@mui/icons-material/CreateNewFolder";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutline";
import { errorText, pickFolder, type WorkspaceRootError, type WorkspaceSettings } from "../../api";
import { useExclusiveStep } from "./useExclusiveStep";
import {
  addWorkspaceRoot,
  isMonitoredPath,
  removeWorkspaceRoot,
  WORKSPACE_ALREADY_MONITORED,
  WORKSPACE_SETTINGS_NOT_LOADED,
  workspaceRootFromPath,
} from "./workspaceRoots";

export interface WorkspaceFoldersDialogProps {
  open: boolean;
  settings: WorkspaceSettings | null;
  /** The root errors of the last full scan. */
  rootErrors: readonly WorkspaceRootError[];
  onClose: () => void;
  /** The shell's workspace save (then a full scan). Rejects with the core's text. */
  onSave: (settings: WorkspaceSettings) => Promise<void>;
}


const copyOf = (settings: WorkspaceSettings | null) => (settings === null ? null : structuredClone(settings));

export function WorkspaceFoldersDialog({ open, settings, rootErrors, onClose, onSave }: WorkspaceFoldersDialogProps) {
  const [draft, setDraftState] = useState<WorkspaceSettings | null>(() => copyOf(settings));
  const { busy: saving, error, setError, running, run } = useExclusiveStep();
  // The picker answers after an await; it must add to the draft as it is then.
  const draftNow = useRef(draft);

  const setDraft = (next: WorkspaceSettings | null) => {
    draftNow.current = next;
    setDraftState(next);
  };

  useEffect(() => {
    if (open) {
      setDraft(copyOf(settings));
      setError(null);
    }
  }, [open, settings, setError]);

  const addWorkspace = async () => {
    let path: string | null;
    try {
      path = await pickFolder();
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    const current = draftNow.current;
    if (path === null || current === null) {
      return;
    }
    if (isMonitoredPath(current, path)) {
      setError(WORKSPACE_ALREADY_MONITORED);
      return;
    }
    setDraft(addWorkspaceRoot(current, workspaceRootFromPath(path)));
    setError(null);
  };

  const save = () => {
    const current = draftNow.current;
    if (current !== null) {
      void run(async () => {
        await onSave(current);
        onClose();
      });
    }
  };

  const dismiss = () => {
    if (!running()) {
      onClose();
    }
  };

  const edit = (change: (current: WorkspaceSettings) => WorkspaceSettings) => {
    const current = draftNow.current;
    if (current !== null) {
      setDraft(change(current));
    }
  };

  const warning = typeof draft?.warning === "string" && draft.warning !== "" ? draft.warning : null;
  const roots = draft?.roots ?? [];

  return (
    <Dialog open={open} onClose={dismiss} maxWidth="md" fullWidth aria-labelledby="workspace-folders-title">
      <DialogTitle id="workspace-folders-title">Workspace folders</DialogTitle>
      <DialogContent>
        <Stack spacing={2}>
          <Typography variant="body2" color="text.secondary">
            Vantorel monitors each folder for direct child projects. The checkout destination receives repositories
            cloned from GitHub.
          </Typography>
          {warning !== null && <Alert severity="warning">{warning}</Alert>}
          {error !== null && <Alert severity="error">{error}</Alert>}
          {roots.length === 0 && (
            <Alert severity="info" variant="outlined">
              No workspace folders are configured. Add one to discover local projects and enable GitHub checkout.
            </Alert>
          )}
          {roots.map((root, position) => {
            const rootError = rootErrors.find((entry) => entry.rootId === root.id);
            return (
              <Stack
                key={root.id}
                direction="row"
                spacing={1.5}
                data-testid="workspace-root-row"
                sx={{ alignItems: "center", border: 1, borderColor: "divider", borderRadius: 1, px: 1.5, py: 1 }}
              >
                <FormControlLabel
                  label="Checkout"
                  control={
                    <Radio
                      checked={draft?.defaultRootId === root.id}
                      onChange={() => edit((current) => ({ ...current, defaultRootId: root.id }))}
                    />
                  }
                />
                <TextField
                  label="Label"
                  size="small"
                  value={root.label}
                  onChange={(event) => {
                    const label = event.target.value;
                    edit((current) => ({
                      ...current,
                      roots: current.roots.map((entry, index) => (index === position ? { ...entry, label } : entry)),
                    }));
                  }}
                  sx={{ width: 200, flexShrink: 0 }}
                />
                <Box sx={{ flex: 1, minWidth: 0 }}>
                  <Tooltip title={root.path}>
                    <Typography variant="body2" noWrap>
                      {root.path}
                    </Typography>
                  </Tooltip>
                  {rootError !== undefined && (
                    <Typography variant="caption" color="error">
                      {rootError.message}
                    </Typography>
                  )}
                </Box>
                <Tooltip title="Stop monitoring">
                  <IconButton
                    aria-label={`Stop monitoring ${root.label}`}
                    onClick={() => edit((current) => removeWorkspaceRoot(current, root.id))}
                  >
                    <DeleteOutlineIcon />
                  </IconButton>
                </Tooltip>
              </Stack>
            );
          })}
          <Box>
            <Button variant="outlined" startIcon={<CreateNewFolderIcon />} onClick={() => void addWorkspace()}>
              Add workspace
            </Button>
          </Box>
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button disabled={saving} onClick={onClose}>
          Cancel
        </Button>
        <Tooltip title={!saving && draft === null ? WORKSPACE_SETTINGS_NOT_LOADED : ""}>
          <span>
            <Button
              variant="contained"
              disabled={saving || draft === null}
              startIcon={saving ? <CircularProgress size={16} color="inherit" /> : undefined}
              onClick={save}
            >
              Save
            </Button>
          </span>
        </Tooltip>
      </DialogActions>
    </Dialog>
  );
}
