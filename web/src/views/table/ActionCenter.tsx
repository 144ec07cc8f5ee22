// The Action Center's queue toggles: one queue at a time narrows the table; the counts are
// always over every row.

import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import AutoAwesomeOutlinedIcon from "@mui/icons-material/AutoAwesomeOutlined";
import ToggleButton from "@mui/material/ToggleButton";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import ArrowDownwardIcon from "@mui/icons-material/ArrowDownward";
import ArrowUpwardIcon from "@mui/icons-material/ArrowUpward";
import BuildIcon from "@mui/icons-material/Build";
import EditNoteIcon from "@mui/icons-material/EditNote";
import ErrorOutlineIcon from "@mui/icons-material/ErrorOutline";
import LabelOffIcon from "@mui/icons-material/LabelOff";
import LinkOffIcon from "@mui/icons-material/LinkOff";
import { memo, type ReactElement } from "react";
import {
  ACTION_QUEUES,
  actionQueueCount,
  chooseActionQueue,
  isActionToggleDisabled,
  type ActionQueue,
  type ActionQueueCounts,
} from "../../models/health";

const ICONS: Readonly<Record<Exclude<ActionQueue, "all">, ReactElement>> = {
  setup: <BuildIcon fontSize="small" />,
  dirty: <EditNoteIcon fontSize="small" />,
  ahead: <ArrowUpwardIcon fontSize="small" />,
  behind: <ArrowDownwardIcon fontSize="small" />,
  "no-upstream": <LinkOffIcon fontSize="small" />,
  "git-problem": <ErrorOutlineIcon fontSize="small" />,
  uncategorized: <LabelOffIcon fontSize="small" />,
};

export interface AppIconButtonProps {
  label: string;
  /** Why the button is held, or null. */
  reason: string | null;
  tooltip: string;
  running: boolean;
  onCreate: () => void;
}

export const ActionCenter = memo(function ActionCenter({
  counts,
  selected,
  onChange,
  appIcons,
}: {
  counts: ActionQueueCounts;
  selected: ActionQueue;
  onChange: (queue: ActionQueue) => void;
  appIcons?: AppIconButtonProps;
}) {
  return (
    <Box component="section" aria-label="Action Center" sx={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 1 }}>
      <Typography variant="subtitle2" component="h2" sx={{ mr: 0.5 }}>
        Action Center
      </Typography>
      {ACTION_QUEUES.map((queue) => (
        <Tooltip key={queue.value} title={queue.tooltip} describeChild>
          <span>
            <ToggleButton
              size="small"
              value={queue.value}
              selected={selected === queue.value}
              disabled={isActionToggleDisabled(queue.value, counts, selected)}
              onChange={() => onChange(chooseActionQueue(selected, queue.value))}
              sx={{ gap: 0.75, textTransform: "none", py: 0.25 }}
            >
              {ICONS[queue.value]}
              {queue.label}
              <Box component="span" sx={{ fontWeight: 700 }}>
                {actionQueueCount(counts, queue.value)}
              </Box>
            </ToggleButton>
          </span>
        </Tooltip>
      ))}
      {appIcons && (
        <Tooltip title={appIcons.reason ?? appIcons.tooltip}>
          <span>
            <Button
              size="small"
              variant="outlined"
              disabled={appIcons.reason !== null}
              startIcon={appIcons.running ? <CircularProgress size={14} /> : <AutoAwesomeOutlinedIcon />}
              onClick={appIcons.onCreate}
              sx={{ textTransform: "none" }}
            >
              {appIcons.label}
            </Button>
          </span>
        </Tooltip>
      )}
      {selected !== "all" && (
        <Typography variant="caption" color="text.secondary">
          Click the selected queue again to clear it.
        </Typography>
      )}
    </Box>
  );
});
