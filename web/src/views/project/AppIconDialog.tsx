// Creates app icons for one or more projects: the agent choice, the queue worked two jobs at a
// time, each project's progress, and a stop that skips what has not started. The dialog keeps
// the targets it opened with: the rows are rebuilt by every watcher delta, and an installed
// icon fires one, so only a change of the target folders or the managed agents resets it, and
// never while it runs.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Divider from "@mui/material/Divider";
import List from "@mui/material/List";
import ListItem from "@mui/material/ListItem";
import ListItemIcon from "@mui/material/ListItemIcon";
import ListItemText from "@mui/material/ListItemText";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import AutoAwesomeIcon from "@mui/icons-material/AutoAwesome";
import CancelOutlinedIcon from "@mui/icons-material/CancelOutlined";
import CheckCircleOutlineIcon from "@mui/icons-material/CheckCircleOutline";
import ErrorOutlineIcon from "@mui/icons-material/ErrorOutline";
import HourglassTopIcon from "@mui/icons-material/HourglassTop";
import StopCircleOutlinedIcon from "@mui/icons-material/StopCircleOutlined";
import { Fragment } from "react";
import type { AgentOption, AppIconGenerationResult, LocalProjectRequest } from "../../api/types";
import {
  APP_ICON_PROMPT,
  appIconCounts,
  appIconDialogKey,
  AppIconQueue,
  initialAppIconAgent,
  type AppIconPhase,
  type AppIconQueueState,
  type AppIconTarget,
} from "../../models/appIcons";

export interface AppIconDialogProps {
  open: boolean;
  targets: readonly AppIconTarget[];
  /** Every agent of the tool view; only those that can run managed jobs are offered. */
  agents: readonly AgentOption[];
  onGenerate: (target: AppIconTarget, agent: string, jobId: string) => Promise<AppIconGenerationResult>;
  onCancel: (jobIds: string[]) => Promise<unknown>;
  onFinished: (created: LocalProjectRequest[]) => Promise<unknown>;
  onClose: () => void;
}

const INTRO =
  "Vantorel starts one managed, noninteractive agent request per project. Each request may consume AI credits and sends the project name, available summary and language, plus up to 12 KiB of the root README. The agent cannot use tools or edit the project; Vantorel validates and installs the resulting artwork itself.";

function PhaseIcon({ phase }: { phase: AppIconPhase }) {
  switch (phase) {
    case "running":
      return <CircularProgress size={20} />;
    case "created":
      return <CheckCircleOutlineIcon color="success" />;
    case "failed":
      return <ErrorOutlineIcon color="error" />;
    case "cancelled":
      return <CancelOutlinedIcon color="disabled" />;
    default:
      return <HourglassTopIcon color="disabled" />;
  }
}

/** One pass per opening; the store lets the queue's states render as they come. */
function useQueue(props: AppIconDialogProps, managed: readonly AgentOption[]) {
  const latest = useRef(props);
  latest.current = props;
  const key = appIconDialogKey(props.targets, managed);
  const [queue, setQueue] = useState<AppIconQueue | null>(null);
  const listeners = useRef(new Set<() => void>());
  const makeQueue = () =>
    new AppIconQueue(
      props.targets,
      {
        generate: (target, agent, jobId) => latest.current.onGenerate(target, agent, jobId),
        cancel: (jobIds) => latest.current.onCancel(jobIds),
        finished: (created) => latest.current.onFinished(created),
        newJobId: () => crypto.randomUUID(),
      },
      () => {
        for (const listener of listeners.current) listener();
      },
    );
  const [seen, setSeen] = useState<string | null>(null);
  const wanted = props.open ? key : null;
  if (seen !== wanted && !(queue?.state.running ?? false)) {
    setSeen(wanted);
    setQueue(wanted === null ? null : makeQueue());
  }
  const subscribe = useMemo(
    () => (listener: () => void) => {
      listeners.current.add(listener);
      return () => listeners.current.delete(listener);
    },
    [],
  );
  const state = useSyncExternalStore(subscribe, () => queue?.state ?? null);
  return { queue, state, resetKey: seen };
}

export function AppIconDialog(props: AppIconDialogProps) {
  const managed = useMemo(() => props.agents.filter((agent) => agent.managedAvailable), [props.agents]);
  const { queue, state, resetKey } = useQueue(props, managed);
  const [agent, setAgent] = useState("copilot");
  useEffect(() => {
    if (resetKey !== null) setAgent((current) => initialAppIconAgent(managed, current));
    // A reset of the pass chooses the agent again.
  }, [resetKey]);

  if (!props.open || !queue || !state) return null;
  return <AppIconDialogBody state={state} queue={queue} managed={managed} agent={agent} onAgent={setAgent} onClose={props.onClose} />;
}

function AppIconDialogBody({
  state,
  queue,
  managed,
  agent,
  onAgent,
  onClose,
}: {
  state: AppIconQueueState;
  queue: AppIconQueue;
  managed: readonly AgentOption[];
  agent: string;
  onAgent: (agent: string) => void;
  onClose: () => void;
}) {
  const count = state.targets.length;
  const counts = appIconCounts(state.targets);
  const chosen = managed.some((option) => option.id === agent) ? agent : null;
  const beforeStart = !state.started && !state.finished;
  return (
    <Dialog
      open
      fullWidth
      maxWidth="md"
      onClick={(event) => event.stopPropagation()}
      onClose={() => {
        if (!state.running) onClose();
      }}
    >
      <DialogTitle>{count === 1 ? "Create App Icon" : `Create App Icons (${count})`}</DialogTitle>
      <DialogContent sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}>
        <Alert severity="info" icon={<AutoAwesomeIcon />}>
          {INTRO}
        </Alert>
        <Box>
          <Typography variant="caption" color="text.secondary">
            Prompt
          </Typography>
          <Typography variant="body2" fontWeight={700}>{`“${APP_ICON_PROMPT}”`}</Typography>
        </Box>
        {!state.finished && !state.started && (
          <TextField select size="small" label="Agent" value={chosen ?? ""} disabled={managed.length === 0} onChange={(event) => onAgent(event.target.value)} sx={{ maxWidth: 280 }}>
            {managed.map((option) => (
              <MenuItem key={option.id} value={option.id}>
                {option.label}
              </MenuItem>
            ))}
          </TextField>
        )}
        {managed.length === 0 && <Alert severity="warning">Install a directly runnable GitHub Copilot CLI or Claude Code executable before creating app icons.</Alert>}
        {(state.started || state.finished) && (
          <Box data-app-icon-counts="" sx={{ display: "flex", flexWrap: "wrap", gap: 0.75 }}>
            <Chip size="small" color="success" label={`${counts.created} created`} />
            {counts.running > 0 && <Chip size="small" color="info" label={`${counts.running} running`} />}
            {counts.queued > 0 && <Chip size="small" label={`${counts.queued} queued`} />}
            {counts.failed > 0 && <Chip size="small" color="error" label={`${counts.failed} failed`} />}
            {counts.cancelled > 0 && <Chip size="small" label={`${counts.cancelled} cancelled`} />}
          </Box>
        )}
        {state.warning && <Alert severity="warning">{state.warning}</Alert>}
        <List dense sx={{ maxHeight: 360, overflow: "auto" }} data-app-icon-targets="">
          {state.targets.map((target, index) => (
            <Fragment key={`${target.target.project.id}-${index}`}>
              {index > 0 && <Divider component="li" />}
              <ListItem data-app-icon-phase={target.phase}>
                <ListItemIcon>
                  <PhaseIcon phase={target.phase} />
                </ListItemIcon>
                <ListItemText primary={target.target.project.name} secondary={target.message ?? (target.phase === "queued" ? "Ready to generate" : "")} />
              </ListItem>
            </Fragment>
          ))}
        </List>
      </DialogContent>
      <DialogActions>
        {state.running ? (
          <Button
            color="warning"
            disabled={state.stopping}
            startIcon={state.stopping ? <CircularProgress size={16} color="inherit" /> : <StopCircleOutlinedIcon />}
            onClick={() => void queue.stop()}
          >
            Stop remaining
          </Button>
        ) : (
          <Button onClick={onClose}>{state.finished ? "Done" : "Cancel"}</Button>
        )}
        {beforeStart && (
          <Button variant="contained" startIcon={<AutoAwesomeIcon />} disabled={count === 0 || managed.length === 0} onClick={() => void queue.start(chosen)}>
            {count === 1 ? "Create icon" : `Create ${count} icons`}
          </Button>
        )}
      </DialogActions>
    </Dialog>
  );
}
