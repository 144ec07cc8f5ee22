// The settings view's card of application updates and the confirmation before an install.
// Release notes, dates and failure texts come from outside and are shown as text only.

import { useState, type ReactElement } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip, { type ChipProps } from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import LinearProgress from "@mui/material/LinearProgress";
import Paper from "@mui/material/Paper";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import DownloadIcon from "@mui/icons-material/Download";
import RestartAltIcon from "@mui/icons-material/RestartAlt";
import SystemUpdateAltIcon from "@mui/icons-material/SystemUpdateAlt";
import {
  canInstallUpdate,
  canRestartForUpdate,
  isUpdaterBusy,
  progressCaption,
  releaseDateLabel,
  type UpdaterPhase,
  type UpdaterState,
} from "../../models/updater";

export interface UpdateCardProps {
  updaterState: UpdaterState;
  appMutationBusy: boolean;
  /** The settings view holds unsaved developer tool edits. */
  draftDirty: boolean;
  onCheckForUpdates: () => void;
  onDownloadAndRestartUpdate: () => void;
  onRestartUpdate: () => void;
}

const PHASE_CHIPS: Readonly<Record<UpdaterPhase, { label: string; color: ChipProps["color"] }>> = {
  "up-to-date": { label: "Up to date", color: "success" },
  "not-published": { label: "No published release", color: "info" },
  "permission-required": { label: "Update access required", color: "warning" },
  available: { label: "Update available", color: "info" },
  downloading: { label: "Downloading", color: "info" },
  installing: { label: "Installing", color: "info" },
  "ready-to-restart": { label: "Ready to restart", color: "success" },
  restarting: { label: "Restarting", color: "info" },
  error: { label: "Update error", color: "error" },
  checking: { label: "Checking", color: "info" },
  idle: { label: "Not checked", color: "default" },
};

export function latestVersionText(state: UpdaterState): string {
  if (state.phase === "not-published") return "No release yet";
  if (state.phase === "permission-required") return "Access required";
  return state.latestVersion ?? "Not checked";
}

function Value({ label, value }: { label: string; value: string }) {
  return (
    <Box sx={{ minWidth: 0 }}>
      <Typography variant="caption" color="text.secondary">
        {label}
      </Typography>
      <Typography variant="body1">{value}</Typography>
    </Box>
  );
}

/** A tooltip that also explains a disabled button: the span receives the pointer. */
function Explained({ title, children }: { title: string; children: ReactElement }) {
  return (
    <Tooltip title={title}>
      <span>{children}</span>
    </Tooltip>
  );
}

export function UpdateCard(props: UpdateCardProps) {
  const { updaterState: state, appMutationBusy } = props;
  const [confirming, setConfirming] = useState(false);
  const chip = PHASE_CHIPS[state.phase];
  const installAllowed = canInstallUpdate(state, appMutationBusy || props.draftDirty);
  const percentage = state.progress?.percentage ?? null;
  const installTooltip = appMutationBusy
    ? "Finish the active app operation before installing an update"
    : "Review and confirm the download, installation, and restart";

  return (
    <Paper variant="outlined" component="section" aria-label="Vantorel updates" sx={{ p: 2.5, display: "grid", gap: 1.5 }}>
      <Box sx={{ display: "flex", alignItems: "flex-start", gap: 1.5 }}>
        <SystemUpdateAltIcon color="primary" sx={{ mt: 0.5 }} />
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography variant="overline" color="text.secondary">
            Application
          </Typography>
          <Typography variant="h6" component="h2">
            Vantorel updates
          </Typography>
          <Typography variant="body2" color="text.secondary">
            Vantorel checks once after startup. It never downloads, installs, or restarts without an explicit action.
          </Typography>
        </Box>
        <Chip variant="outlined" color={chip.color} label={chip.label} data-testid="update-phase" />
      </Box>
      <Box sx={{ display: "grid", gap: 2, gridTemplateColumns: { xs: "1fr", sm: "1fr 1fr" } }}>
        <Value label="Current version" value={state.currentVersion ?? "…"} />
        <Value label="Latest version" value={latestVersionText(state)} />
      </Box>
      {state.checkedAt !== null && (
        <Typography variant="caption" color="text.secondary">
          {`Last checked ${new Date(state.checkedAt).toLocaleString()}`}
        </Typography>
      )}
      {state.error !== null && <Alert severity="error">{state.error}</Alert>}
      {state.phase === "not-published" && (
        <Alert severity="info" variant="outlined">
          No signed updater release has been published yet. Vantorel will check this channel again automatically after a release
          becomes available.
        </Alert>
      )}
      {appMutationBusy && (state.updateAvailable || state.installed) && (
        <Alert severity="warning">Finish the active project or settings operation before installing or restarting.</Alert>
      )}
      {state.phase === "downloading" && (
        <Box>
          <LinearProgress
            aria-label="Update download"
            variant={percentage === null ? "indeterminate" : "determinate"}
            value={percentage ?? undefined}
          />
          <Typography variant="caption" color="text.secondary" data-testid="update-progress">
            {progressCaption(state.progress)}
          </Typography>
        </Box>
      )}
      {state.phase === "installing" && (
        <Box>
          <LinearProgress aria-label="Update installation" />
          <Typography variant="caption" color="text.secondary" data-testid="update-progress">
            Download complete. Installing the signed update…
          </Typography>
        </Box>
      )}
      {state.releaseNotes !== null && (
        <Box
          role="region"
          aria-label="Release notes"
          sx={{ border: 1, borderColor: "divider", borderRadius: 1, p: 1.5, maxHeight: 220, overflow: "auto" }}
        >
          <Box sx={{ display: "flex", gap: 1, alignItems: "baseline", flexWrap: "wrap" }}>
            <Typography variant="subtitle2">{`What's new in ${state.latestVersion ?? ""}`}</Typography>
            {state.releaseDate !== null && (
              <Typography variant="caption" color="text.secondary">
                {releaseDateLabel(state.releaseDate)}
              </Typography>
            )}
          </Box>
          <Typography variant="body2" sx={{ whiteSpace: "pre-wrap", overflowWrap: "anywhere", mt: 1 }}>
            {state.releaseNotes}
          </Typography>
        </Box>
      )}
      {state.installed && state.phase !== "restarting" && (
        <Alert severity={appMutationBusy ? "warning" : "success"}>
          {`The update is installed. ${appMutationBusy ? "Restart is paused until the active operation finishes." : "Restart Vantorel to use the new version."}`}
        </Alert>
      )}
      <Box sx={{ display: "flex", gap: 1, flexWrap: "wrap" }}>
        <Button
          variant="outlined"
          startIcon={state.phase === "checking" ? <CircularProgress size={16} /> : <SystemUpdateAltIcon />}
          disabled={isUpdaterBusy(state) || state.installed}
          onClick={props.onCheckForUpdates}
        >
          Check for updates
        </Button>
        {state.updateAvailable && !state.installed && (
          <Explained title={installTooltip}>
            <Button variant="contained" startIcon={<DownloadIcon />} disabled={!installAllowed} onClick={() => setConfirming(true)}>
              Download & restart…
            </Button>
          </Explained>
        )}
        {state.installed && (
          <Explained title={appMutationBusy ? "Restart is blocked while an app operation is active" : "Restart Vantorel now"}>
            <Button
              variant="contained"
              startIcon={state.phase === "restarting" ? <CircularProgress size={16} color="inherit" /> : <RestartAltIcon />}
              disabled={!canRestartForUpdate(state, appMutationBusy)}
              onClick={props.onRestartUpdate}
            >
              Restart now
            </Button>
          </Explained>
        )}
      </Box>
      <Dialog open={confirming} onClose={() => setConfirming(false)} maxWidth="sm" fullWidth>
        <DialogTitle>Download and restart Vantorel?</DialogTitle>
        <DialogContent sx={{ display: "grid", gap: 1.5 }}>
          <Typography variant="body2">
            Vantorel will download and install version <strong>{state.latestVersion}</strong>, then restart. Nothing is installed
            until you confirm.
          </Typography>
          <Alert severity="info" variant="outlined">
            Save any work in external editors first. Project files are not modified by the updater.
          </Alert>
          {appMutationBusy && <Alert severity="warning">An app operation is active. Finish it before downloading or restarting.</Alert>}
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setConfirming(false)}>Cancel</Button>
          <Button
            variant="contained"
            startIcon={<DownloadIcon />}
            disabled={!installAllowed}
            onClick={() => {
              setConfirming(false);
              props.onDownloadAndRestartUpdate();
            }}
          >
            Download, install & restart
          </Button>
        </DialogActions>
      </Dialog>
    </Paper>
  );
}
