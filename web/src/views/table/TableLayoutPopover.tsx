// Density, language display, grouping, and which columns show in which order.

import { useState } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import IconButton from "@mui/material/IconButton";
import Popover from "@mui/material/Popover";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import KeyboardArrowLeftIcon from "@mui/icons-material/KeyboardArrowLeft";
import KeyboardArrowRightIcon from "@mui/icons-material/KeyboardArrowRight";
import ViewColumnIcon from "@mui/icons-material/ViewColumn";
import type { TableLayout } from "../../models/tablePreferences";
import { COLUMNS, isHideable, withColumnMoved, withColumnShown } from "./columns";

function Switch<T extends string>({
  value,
  options,
  onChange,
}: {
  value: T;
  options: readonly [T, string][];
  onChange: (value: T) => void;
}) {
  return (
    <ToggleButtonGroup exclusive fullWidth size="small" value={value} onChange={(_, next: T | null) => next && onChange(next)}>
      {options.map(([option, label]) => (
        <ToggleButton key={option} value={option}>
          {label}
        </ToggleButton>
      ))}
    </ToggleButtonGroup>
  );
}

const Caption = ({ children }: { children: string }) => (
  <Typography variant="caption" color="text.secondary">
    {children}
  </Typography>
);

export function TableLayoutButton({ layout, onChange }: { layout: TableLayout; onChange: (layout: TableLayout) => void }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const hidden = new Set(layout.hiddenColumns);
  const last = layout.columnOrder.length - 1;
  return (
    <>
      <Tooltip title="Customize table layout">
        <IconButton size="small" aria-label="Customize table columns" onClick={(event) => setAnchor(event.currentTarget)}>
          <ViewColumnIcon fontSize="small" />
        </IconButton>
      </Tooltip>
      <Popover
        open={anchor !== null}
        anchorEl={anchor}
        onClose={() => setAnchor(null)}
        anchorOrigin={{ vertical: "bottom", horizontal: "right" }}
        transformOrigin={{ vertical: "top", horizontal: "right" }}
        slotProps={{ paper: { sx: { width: 340, p: 2, display: "flex", flexDirection: "column", gap: 1 } } }}
      >
        <Typography variant="subtitle1" component="h2">
          Table layout
        </Typography>
        <Switch
          value={layout.density}
          options={[
            ["compact", "Compact"],
            ["comfortable", "Comfortable"],
          ]}
          onChange={(density) => onChange({ ...layout, density })}
        />
        <Caption>Language display</Caption>
        <Switch
          value={layout.languageDisplayMode}
          options={[
            ["text", "Text"],
            ["icon", "Icon"],
          ]}
          onChange={(languageDisplayMode) => onChange({ ...layout, languageDisplayMode })}
        />
        <Caption>Project relationships</Caption>
        <Switch
          value={layout.projectGrouping}
          options={[
            ["grouped", "Grouped"],
            ["flat", "Flat"],
          ]}
          onChange={(projectGrouping) => onChange({ ...layout, projectGrouping })}
        />
        <Box sx={{ display: "flex", flexDirection: "column" }}>
          {layout.columnOrder.map((id, position) => {
            const { label } = COLUMNS[id];
            const hideable = isHideable(id);
            const shown = !hidden.has(id);
            return (
              <Box key={id} sx={{ display: "flex", alignItems: "center", gap: 0.5 }}>
                <Tooltip title={hideable ? "Show or hide this column" : "This column is required"}>
                  <span>
                    <Checkbox
                      size="small"
                      checked={shown}
                      disabled={!hideable}
                      inputProps={{ "aria-label": `${shown ? "Hide" : "Show"} ${label} column` }}
                      onChange={(event) => onChange(withColumnShown(layout, id, event.target.checked))}
                    />
                  </span>
                </Tooltip>
                <Typography variant="body2" sx={{ flex: 1 }}>
                  {label}
                </Typography>
                <IconButton
                  size="small"
                  aria-label={`Move ${label} column left`}
                  disabled={position === 0}
                  onClick={() => onChange(withColumnMoved(layout, id, -1))}
                >
                  <KeyboardArrowLeftIcon fontSize="small" />
                </IconButton>
                <IconButton
                  size="small"
                  aria-label={`Move ${label} column right`}
                  disabled={position === last}
                  onClick={() => onChange(withColumnMoved(layout, id, 1))}
                >
                  <KeyboardArrowRightIcon fontSize="small" />
                </IconButton>
              </Box>
            );
          })}
        </Box>
        {Object.keys(layout.columnWidths).length > 0 && (
          <Button size="small" onClick={() => onChange({ ...layout, columnWidths: {} })}>
            Reset column widths
          </Button>
        )}
      </Popover>
    </>
  );
}
