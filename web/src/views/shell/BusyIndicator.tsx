// The header's note of what is running: the first text, and how many more.

import Box from "@mui/material/Box";
import ButtonBase from "@mui/material/ButtonBase";
import CircularProgress from "@mui/material/CircularProgress";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";

export function BusyIndicator({ texts, onOpenRuns }: { texts: readonly string[]; onOpenRuns?: () => void }) {
  if (texts.length === 0) return null;
  const label = texts.join(" · ");
  const more = texts.length > 1 ? ` +${texts.length - 1}` : "";
  const status = (
    <Box role="status" aria-live="polite" aria-label={label} sx={{ display: "flex", alignItems: "center", gap: 1, maxWidth: 260, minWidth: 0 }}>
      <CircularProgress size={16} sx={{ flexShrink: 0 }} />
      <Typography variant="caption" noWrap>
        {texts[0]}
        {more}
      </Typography>
    </Box>
  );
  return (
    <Tooltip title={label}>
      {/* While runs are active the indicator is the way to them. */}
      {onOpenRuns ? (
        <ButtonBase aria-label={`Open active runs: ${label}`} onClick={onOpenRuns} sx={{ borderRadius: 1, px: 0.75, py: 0.25, minWidth: 0 }}>
          {status}
        </ButtonBase>
      ) : (
        status
      )}
    </Tooltip>
  );
}
