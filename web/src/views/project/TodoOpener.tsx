// The control that creates a project's TODO.md when it is missing and opens it in a chosen
// TODO editor: an icon button on the project page, a labelled one in Quick Launch.

import { useState, type MouseEvent } from "react";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import IconButton from "@mui/material/IconButton";
import ListItemIcon from "@mui/material/ListItemIcon";
import ListItemText from "@mui/material/ListItemText";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import Tooltip from "@mui/material/Tooltip";
import FactCheckOutlinedIcon from "@mui/icons-material/FactCheckOutlined";
import type { AgentToolsView, LocalProjectRequest } from "../../api/types";
import { todoOpenerState } from "../../models/agents";
import { todoEditorsInOrder } from "../../models/formats";

export interface TodoOpenerProps {
  projectName: string;
  local: LocalProjectRequest | null;
  agentTools: AgentToolsView | null;
  ready: boolean;
  busy: boolean;
  pending: boolean;
  onOpen: (local: LocalProjectRequest, editor: string) => void;
  labeled?: boolean;
  onAction?: () => void;
}

export function TodoOpener(props: TodoOpenerProps) {
  const { local, agentTools, ready, busy, pending } = props;
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const state = todoOpenerState({ local, agentTools, ready, busy, pending });
  const editors = todoEditorsInOrder(agentTools);
  const label = `Open TODO.md for ${props.projectName}`;
  const open = (event: MouseEvent<HTMLElement>) => {
    event.stopPropagation();
    setAnchor(event.currentTarget);
  };
  const entriesDisabled = local === null || !ready || busy;
  return (
    <>
      <Tooltip title={state.tooltip}>
        <span>
          {props.labeled ? (
            <Button
              fullWidth
              size="small"
              color="warning"
              disabled={state.disabled}
              aria-label={label}
              aria-haspopup="menu"
              onClick={open}
              startIcon={pending ? <CircularProgress size={15} color="inherit" /> : <FactCheckOutlinedIcon />}
              sx={{ justifyContent: "flex-start", textTransform: "none" }}
            >
              TODO.md
            </Button>
          ) : (
            <IconButton size="small" color="warning" disabled={state.disabled} aria-label={label} aria-haspopup="menu" onClick={open}>
              {pending ? <CircularProgress size={16} color="inherit" /> : <FactCheckOutlinedIcon sx={{ fontSize: 18 }} />}
            </IconButton>
          )}
        </span>
      </Tooltip>
      {anchor && (
        <Menu anchorEl={anchor} open onClose={() => setAnchor(null)} onClick={(event) => event.stopPropagation()}>
          {editors.map((editor) => (
            <MenuItem
              key={editor.id}
              disabled={entriesDisabled}
              onClick={() => {
                setAnchor(null);
                if (local) props.onOpen(local, editor.id);
                props.onAction?.();
              }}
            >
              <ListItemIcon>
                <FactCheckOutlinedIcon fontSize="small" />
              </ListItemIcon>
              <ListItemText primary={editor.label} secondary={editor.id === agentTools?.settings.todoEditorId ? "Default from Settings" : undefined} />
            </MenuItem>
          ))}
        </Menu>
      )}
    </>
  );
}
