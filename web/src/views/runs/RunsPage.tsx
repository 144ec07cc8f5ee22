// One place for what runs now and what ran: this session's runs and the catalog's activity,
// searchable and filterable, with Stop, Retry and the project's page where they apply.

import { useEffect, useMemo, useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import LinearProgress from "@mui/material/LinearProgress";
import MenuItem from "@mui/material/MenuItem";
import Paper from "@mui/material/Paper";
import Stack from "@mui/material/Stack";
import Tab from "@mui/material/Tab";
import Tabs from "@mui/material/Tabs";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import ArrowBackIcon from "@mui/icons-material/ArrowBack";
import CheckCircleIcon from "@mui/icons-material/CheckCircle";
import ErrorIcon from "@mui/icons-material/Error";
import HistoryIcon from "@mui/icons-material/History";
import RefreshIcon from "@mui/icons-material/Refresh";
import {
  canCancel,
  canRetry,
  isActiveStatus,
  RUN_KIND_LABELS,
  RUN_STATUS_LABELS,
  type RunKind,
  type RunRecord,
  type RunStatus,
} from "../../models/runs";
import { activeRunsLabel, filterRuns, progressView, runDuration, STATUS_COLORS, statusForTab, TAB_STATUSES, type RunsTab } from "./runsView";

export interface RunsPageProps {
  tab: RunsTab;
  activeRuns: RunRecord[];
  recentRuns: RunRecord[];
  refreshing: boolean;
  onTabChange: (tab: RunsTab) => void;
  onBack: () => void;
  onRefresh: () => void;
  onCancel: (run: RunRecord) => void;
  onRetry: (run: RunRecord) => void;
  /** Absent while the page has no project page to open. */
  onOpenProject?: (run: RunRecord) => void;
  /** Absent while the page cannot open the system Trash. */
  onOpenTrash?: (run: RunRecord) => void;
}

const TICK_MS = 1000;

function StatusMark({ status }: { status: RunStatus }) {
  if (status === "running") return <CircularProgress size={18} aria-hidden />;
  if (status === "succeeded") return <CheckCircleIcon fontSize="small" color="success" aria-hidden />;
  if (status === "failed" || status === "timed-out") return <ErrorIcon fontSize="small" color={status === "failed" ? "error" : "warning"} aria-hidden />;
  return <HistoryIcon fontSize="small" color="action" aria-hidden />;
}

// A failure text of the core may span lines; it keeps them.
const LINES = { whiteSpace: "pre-wrap" } as const;

interface RunCardProps {
  run: RunRecord;
  now: number;
  expanded: boolean;
  onToggle: () => void;
  props: RunsPageProps;
}

function RunCard({ run, now, expanded, onToggle, props }: RunCardProps) {
  const who = run.projectName ?? run.target;
  const active = isActiveStatus(run.status);
  const time = new Date(active ? run.startedAt : (run.finishedAt ?? run.startedAt)).toLocaleString();
  const progress = run.progress ? progressView(run.progress) : null;
  return (
    <Paper
      component="article"
      variant="outlined"
      aria-label={`${run.title} for ${who}: ${RUN_STATUS_LABELS[run.status]}`}
      sx={{ p: 1.5, display: "flex", gap: 1.5 }}
    >
      <Box sx={{ pt: 0.25 }}>
        <StatusMark status={run.status} />
      </Box>
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
          <Typography variant="subtitle2" component="h3">
            {run.title}
          </Typography>
          <Chip size="small" color={STATUS_COLORS[run.status]} label={RUN_STATUS_LABELS[run.status]} />
          <Chip size="small" variant="outlined" label={RUN_KIND_LABELS[run.kind]} />
        </Box>
        <Typography variant="body2" color="text.secondary">
          {who}
        </Typography>
        <Typography variant="body2" sx={LINES}>
          {run.summary}
        </Typography>
        <Typography variant="caption" color="text.secondary" data-run-time="">
          {`${active ? "Started" : "Finished"} ${time} · ${runDuration(run, now)}`}
        </Typography>
        {run.progress && progress && (
          <Box sx={{ mt: 1 }} data-run-progress="">
            <Typography variant="caption" component="div">
              {progress.text === null ? run.progress.label : `${run.progress.label} ${progress.text}`}
            </Typography>
            {progress.percent === null ? (
              <LinearProgress aria-label={run.progress.label} />
            ) : (
              <LinearProgress aria-label={run.progress.label} variant="determinate" value={progress.percent} />
            )}
          </Box>
        )}
        {expanded && run.details.length > 0 && (
          <Box component="ul" sx={{ m: 0, mt: 1, pl: 2.5 }}>
            {run.details.map((line, index) => (
              <Typography key={index} component="li" variant="body2" sx={LINES}>
                {line}
              </Typography>
            ))}
          </Box>
        )}
      </Box>
      <Stack direction="row" spacing={1} sx={{ alignItems: "flex-start" }}>
        {run.details.length > 0 && (
          <Button size="small" aria-expanded={expanded} aria-label={`${expanded ? "Hide" : "Show"} details for ${run.title}`} onClick={onToggle}>
            Details
          </Button>
        )}
        {run.project !== null && props.onOpenProject && (
          <Button size="small" aria-label={`Open project ${who}`} onClick={() => props.onOpenProject?.(run)}>
            Project
          </Button>
        )}
        {run.kind === "trash" && props.onOpenTrash && (
          <Button size="small" onClick={() => props.onOpenTrash?.(run)}>
            Open Trash
          </Button>
        )}
        {canRetry(run) && (
          <Button size="small" aria-label={`Retry ${run.title} for ${who}`} onClick={() => props.onRetry(run)}>
            Retry
          </Button>
        )}
        {canCancel(run) && (
          <Button
            size="small"
            color="warning"
            disabled={run.status === "cancelling"}
            aria-label={`Cancel ${run.title} for ${who}`}
            onClick={() => props.onCancel(run)}
          >
            {run.status === "cancelling" ? "Stopping…" : "Cancel"}
          </Button>
        )}
      </Stack>
    </Paper>
  );
}

export function RunsPage(props: RunsPageProps) {
  const { tab, activeRuns, recentRuns, refreshing } = props;
  const [search, setSearch] = useState("");
  const [kind, setKind] = useState<RunKind | "all">("all");
  const [status, setStatus] = useState<RunStatus | "all">("all");
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [now, setNow] = useState(() => Date.now());
  const anyActive = activeRuns.length > 0;

  useEffect(() => {
    if (!anyActive) return;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), TICK_MS);
    return () => window.clearInterval(timer);
  }, [anyActive]);

  const shownStatus = statusForTab(status, tab);
  const runs = tab === "active" ? activeRuns : recentRuns;
  const listed = useMemo(() => filterRuns(runs, { search, kind, status: shownStatus }), [runs, search, kind, shownStatus]);

  const changeTab = (next: RunsTab) => {
    setStatus(statusForTab(status, next));
    props.onTabChange(next);
  };
  const toggle = (id: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <Box sx={{ height: "100%", overflow: "auto", p: 2 }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 2, mb: 2, flexWrap: "wrap" }}>
        <Button startIcon={<ArrowBackIcon />} onClick={props.onBack}>
          Projects
        </Button>
        <Box sx={{ flex: 1 }}>
          <Typography variant="h5" component="h2">
            Runs
          </Typography>
          <Typography variant="body2" color="text.secondary">
            Active operations and completed project activity in one place.
          </Typography>
        </Box>
        <Chip role="status" aria-live="polite" color={anyActive ? "info" : "default"} label={activeRunsLabel(activeRuns.length)} />
        <Button
          variant="outlined"
          disabled={refreshing}
          startIcon={refreshing ? <CircularProgress size={16} /> : <RefreshIcon />}
          onClick={props.onRefresh}
        >
          Refresh
        </Button>
      </Box>
      <Tabs value={tab} onChange={(_event, value: RunsTab) => changeTab(value)} aria-label="Runs sections">
        <Tab value="active" id="runs-tab-active" aria-controls="runs-panel-active" label={`Active (${activeRuns.length})`} />
        <Tab value="recent" id="runs-tab-recent" aria-controls="runs-panel-recent" label={`Recent (${recentRuns.length})`} />
      </Tabs>
      <Box role="tabpanel" id={`runs-panel-${tab}`} aria-labelledby={`runs-tab-${tab}`} sx={{ pt: 2 }}>
        <Box sx={{ display: "flex", gap: 1.5, mb: 2, flexWrap: "wrap" }}>
          <TextField size="small" label="Search runs" value={search} onChange={(event) => setSearch(event.target.value)} />
          <TextField select size="small" label="Type" value={kind} onChange={(event) => setKind(event.target.value as RunKind | "all")} sx={{ minWidth: 180 }}>
            <MenuItem value="all">All types</MenuItem>
            {(Object.keys(RUN_KIND_LABELS) as RunKind[]).map((value) => (
              <MenuItem key={value} value={value}>
                {RUN_KIND_LABELS[value]}
              </MenuItem>
            ))}
          </TextField>
          <TextField
            select
            size="small"
            label="Status"
            value={shownStatus}
            onChange={(event) => setStatus(event.target.value as RunStatus | "all")}
            sx={{ minWidth: 160 }}
          >
            <MenuItem value="all">All statuses</MenuItem>
            {TAB_STATUSES[tab].map((value) => (
              <MenuItem key={value} value={value}>
                {RUN_STATUS_LABELS[value]}
              </MenuItem>
            ))}
          </TextField>
        </Box>
        {tab === "recent" && (
          <Alert severity="info" variant="outlined" sx={{ mb: 2 }}>
            Recent includes this session's diagnostics plus durable project activity from the local catalog. Vantorel never stores command
            output, prompts, credentials, or secret scan findings here.
          </Alert>
        )}
        {listed.length === 0 ? (
          <Box sx={{ py: 4, textAlign: "center" }}>
            <Typography variant="h6" component="p">
              {runs.length > 0 ? "No runs match these filters" : tab === "active" ? "No operations are running" : "No recent runs"}
            </Typography>
            <Typography variant="body2" color="text.secondary">
              {tab === "active"
                ? "Commands, checkouts, agents, publishing, Git setup, and app-icon jobs appear here while Vantorel controls them."
                : "Completed actions appear after Vantorel records them."}
            </Typography>
          </Box>
        ) : (
          <Stack spacing={1}>
            {listed.map((run) => (
              <RunCard key={run.id} run={run} now={now} expanded={expanded.has(run.id)} onToggle={() => toggle(run.id)} props={props} />
            ))}
          </Stack>
        )}
      </Box>
    </Box>
  );
}
