// The saved-view selector, its menu of actions and the dialog that names a new view.

import { useState } from "react";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Divider from "@mui/material/Divider";
import IconButton from "@mui/material/IconButton";
import ListItemIcon from "@mui/material/ListItemIcon";
import ListItemText from "@mui/material/ListItemText";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import BookmarkIcon from "@mui/icons-material/Bookmark";
import DeleteIcon from "@mui/icons-material/Delete";
import SaveIcon from "@mui/icons-material/Save";
import StarIcon from "@mui/icons-material/Star";
import StarBorderIcon from "@mui/icons-material/StarBorder";
import SyncIcon from "@mui/icons-material/Sync";
import type { TablePreferences } from "../../models/tablePreferences";
import { activeView, canSaveNewView, MAX_VIEW_NAME_LENGTH, VIEW_LIMIT_REASON } from "./savedViews";

const CURRENT_VIEW = "";

export interface SavedViewControlsProps {
  preferences: TablePreferences;
  onSelect: (id: string | null) => void;
  onSaveNew: (name: string) => void;
  onUpdate: () => void;
  onToggleDefault: () => void;
  onDelete: () => void;
}

export function SavedViewControls({ preferences, onSelect, onSaveNew, onUpdate, onToggleDefault, onDelete }: SavedViewControlsProps) {
  const [menuAnchor, setMenuAnchor] = useState<HTMLElement | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [name, setName] = useState("");
  const active = activeView(preferences);
  const isDefault = active !== null && preferences.defaultViewId === active.id;
  const canSave = canSaveNewView(preferences);
  const closeMenu = () => setMenuAnchor(null);
  const run = (action: () => void) => () => {
    closeMenu();
    action();
  };
  const save = () => {
    const trimmed = name.trim();
    if (trimmed === "") return;
    onSaveNew(trimmed);
    setName("");
    setDialogOpen(false);
  };

  return (
    <>
      <TextField
        select
        size="small"
        label="Saved view"
        value={active?.id ?? CURRENT_VIEW}
        onChange={(event) => onSelect(event.target.value === CURRENT_VIEW ? null : event.target.value)}
        sx={{ minWidth: 160 }}
        slotProps={{
          select: {
            displayEmpty: true,
            renderValue: (value) => (value === CURRENT_VIEW ? "Current view" : (active?.name ?? "Current view")),
          },
          inputLabel: { shrink: true },
        }}
      >
        <MenuItem value={CURRENT_VIEW} sx={{ fontStyle: "italic" }}>
          Current view
        </MenuItem>
        {preferences.views.map((view) => (
          <MenuItem key={view.id} value={view.id}>
            <ListItemText primary={view.name} secondary={view.id === preferences.defaultViewId ? "Default" : undefined} />
          </MenuItem>
        ))}
      </TextField>
      <Tooltip title="Manage saved views">
        <IconButton size="small" aria-label="Manage saved views" onClick={(event) => setMenuAnchor(event.currentTarget)}>
          <BookmarkIcon fontSize="small" />
        </IconButton>
      </Tooltip>
      <Menu anchorEl={menuAnchor} open={menuAnchor !== null} onClose={closeMenu} slotProps={{ paper: { sx: { minWidth: 280 } } }}>
        {/* At the limit the new view would be dropped unreported, so saving is refused up front. */}
        <Tooltip title={canSave ? "" : VIEW_LIMIT_REASON} placement="left" describeChild>
          <MenuItem
            aria-disabled={!canSave}
            sx={canSave ? undefined : { opacity: 0.38, cursor: "default" }}
            onClick={canSave ? run(() => setDialogOpen(true)) : undefined}
          >
            <ListItemIcon>
              <SaveIcon fontSize="small" />
            </ListItemIcon>
            <ListItemText primary="Save current as a new view…" />
          </MenuItem>
        </Tooltip>
        <MenuItem disabled={active === null} onClick={run(onUpdate)}>
          <ListItemIcon>
            <SyncIcon fontSize="small" />
          </ListItemIcon>
          <ListItemText primary={active ? `Update ${active.name}` : "Update selected view"} />
        </MenuItem>
        <MenuItem disabled={active === null} onClick={run(onToggleDefault)}>
          <ListItemIcon>{isDefault ? <StarIcon fontSize="small" color="warning" /> : <StarBorderIcon fontSize="small" />}</ListItemIcon>
          <ListItemText primary={isDefault ? "Stop using as default" : "Use as default"} />
        </MenuItem>
        <Divider />
        <MenuItem disabled={active === null} onClick={run(onDelete)} sx={{ color: "error.main" }}>
          <ListItemIcon>
            <DeleteIcon fontSize="small" color="error" />
          </ListItemIcon>
          <ListItemText primary={active ? `Delete ${active.name}` : "Delete selected view"} />
        </MenuItem>
      </Menu>
      <Dialog
        open={dialogOpen}
        onClose={() => setDialogOpen(false)}
        fullWidth
        maxWidth="xs"
        slotProps={{ transition: { onEntered: (node: HTMLElement) => node.querySelector("input")?.focus() } }}
      >
        <DialogTitle>Save current view</DialogTitle>
        <DialogContent>
          <TextField
            fullWidth
            margin="dense"
            label="View name"
            value={name}
            onChange={(event) => setName(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") save();
            }}
            slotProps={{ htmlInput: { maxLength: MAX_VIEW_NAME_LENGTH } }}
          />
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setDialogOpen(false)}>Cancel</Button>
          <Button variant="contained" disabled={name.trim() === ""} onClick={save}>
            Save view
          </Button>
        </DialogActions>
      </Dialog>
    </>
  );
}
