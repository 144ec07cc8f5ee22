// The header's note of what is running: the first text, and how many more.

import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";

export function BusyIndicator({ texts, onOpenRuns }: { texts: readonly string[]; onOpenRuns?: () => void }) {
  if (texts.length === 0) return null;
  const label = texts.join(" · ");
  const more = texts.length > 1 ? ` +${texts.length - 1}` : "";
  // While runs are active the indicator is the way to them.
  if (onOpenRuns) {
    return (
      <Button
        size="small"
        color="inherit"
        aria-label={`Open active runs: ${label}`}
        onClick={onOpenRuns}
        startIcon={<CircularProgress size={16} />}
        sx={{ maxWidth: 260, minWidth: 0, textTransform: "none" }}
      >
        <Typography variant="caption" noWrap>
          {texts[0]}
          {more}
        </Typography>
      </Button>
    );
  }
  return (
    <Tooltip title={label}>
      <Box
        role="status"
        aria-live="polite"
        aria-label={label}
        sx={{ display: "flex", alignItems: "center", gap: 1, maxWidth: 260, minWidth: 0 }}
      >
        <CircularProgress size={16} sx={{ flexShrink: 0 }} />
        <Typography variant="caption" noWrap>
          {texts[0]}
          {more}
        </Typography>
      </Box>
    </Tooltip>
  );
}
