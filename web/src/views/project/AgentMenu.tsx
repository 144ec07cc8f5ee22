// The coding-agent menu (a labelled button in Quick Launch, an icon button on the project page)
// and the dialog that names a new session. The launch itself is the shell's.

import { Fragment, useState, type KeyboardEvent, type MouseEvent } from "react";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Divider from "@mui/material/Divider";
import IconButton from "@mui/material/IconButton";
import ListItemText from "@mui/material/ListItemText";
import ListSubheader from "@mui/material/ListSubheader";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import SmartToyOutlinedIcon from "@mui/icons-material/SmartToyOutlined";
import type { AgentSessionRecord, AgentToolsView, LocalProjectRequest } from "../../api/types";
import {
  agentEntriesDisabled,
  agentHeading,
  agentMenuButton,
  SESSION_NAME_MAX_LENGTH,
  sessionDialogTitle,
  sessionLastOpened,
  sessionNameToSend,
  type AgentSessionChoice,
} from "../../models/agents";

export interface AgentLaunchMenuProps {
  projectName: string;
  local: LocalProjectRequest | null;
  agentTools: AgentToolsView | null;
  sessions: readonly AgentSessionRecord[];
  busy: boolean;
  pending: boolean;
  labeled?: boolean;
  onLaunch: (local: LocalProjectRequest, agent: string, choice: AgentSessionChoice) => void;
  /** Closes a surrounding popover after a launch. */
  onAction?: () => void;
}

const stop = (event: MouseEvent) => event.stopPropagation();

export function AgentLaunchMenu(props: AgentLaunchMenuProps) {
  const { projectName, local, agentTools, busy, pending } = props;
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [naming, setNaming] = useState<string | null>(null);
  const button = agentMenuButton({ local, agentTools, busy, pending });
  const label = `Open coding agent for ${projectName}`;
  const icon = pending ? <CircularProgress size={16} color="inherit" /> : <SmartToyOutlinedIcon fontSize="small" />;
  const open = (event: MouseEvent<HTMLElement>) => {
    event.stopPropagation();
    setAnchor(event.currentTarget);
  };
  const launch = (agent: string, choice: AgentSessionChoice) => {
    setAnchor(null);
    if (local) props.onLaunch(local, agent, choice);
    props.onAction?.();
  };

  return (
    <>
      <Tooltip title={button.tooltip}>
        <span>
          {props.labeled ? (
            <Button fullWidth size="small" color="secondary" startIcon={icon} disabled={button.disabled} aria-label={label} aria-haspopup="menu" onClick={open} sx={{ justifyContent: "flex-start" }}>
              Coding agent
            </Button>
          ) : (
            <IconButton size="small" color="secondary" disabled={button.disabled} aria-label={label} aria-haspopup="menu" onClick={open}>
              {icon}
            </IconButton>
          )}
        </span>
      </Tooltip>
      {anchor && (
        <Menu anchorEl={anchor} open onClose={() => setAnchor(null)} onClick={stop} slotProps={{ paper: { sx: { minWidth: 330, maxWidth: 440 } } }}>
          {(agentTools?.agents ?? []).map((agent, position) => {
            const disabled = agentEntriesDisabled(local, agent, busy);
            const own = props.sessions.filter((session) => session.agent === agent.id);
            return (
              <Fragment key={agent.id}>
                {position > 0 && <Divider />}
                <ListSubheader sx={{ fontWeight: 700, lineHeight: 2.5, bgcolor: "transparent" }}>{agentHeading(agent)}</ListSubheader>
                <MenuItem
                  disabled={disabled}
                  onClick={() => {
                    setAnchor(null);
                    setNaming(agent.id);
                  }}
                >
                  <ListItemText primary="New named session" secondary="Create and remember an exact session ID" />
                </MenuItem>
                {own.map((session) => (
                  <MenuItem key={String(session.id)} disabled={disabled} onClick={() => launch(agent.id, { action: "resume", sessionId: String(session.id) })}>
                    <ListItemText
                      primary={String(session.name ?? "")}
                      secondary={`Last opened ${sessionLastOpened(session)}`}
                      slotProps={{ primary: { noWrap: true }, secondary: { noWrap: true } }}
                    />
                  </MenuItem>
                ))}
                <MenuItem disabled={disabled} onClick={() => launch(agent.id, { action: "picker" })}>
                  <ListItemText primary="Choose external session…" secondary="Use the agent's native session picker" />
                </MenuItem>
              </Fragment>
            );
          })}
        </Menu>
      )}
      <SessionNameDialog
        open={naming !== null}
        agentId={naming ?? ""}
        agentTools={agentTools}
        projectName={projectName}
        projectKey={local ? `${local.rootId}\u0000${local.folder}` : ""}
        busy={busy}
        onClose={() => setNaming(null)}
        onSubmit={(name) => {
          const agent = naming;
          setNaming(null);
          if (agent !== null) launch(agent, { action: "new", name });
        }}
      />
    </>
  );
}

export interface SessionNameDialogProps {
  open: boolean;
  agentId: string;
  agentTools: AgentToolsView | null;
  projectName: string;
  /** The project the session is for; the field empties when it changes. */
  projectKey: string;
  busy: boolean;
  onClose: () => void;
  onSubmit: (name: string) => void;
}

export function SessionNameDialog(props: SessionNameDialogProps) {
  const [name, setName] = useState("");
  const identity = `${props.open}\u0000${props.agentId}\u0000${props.projectKey}`;
  const [seen, setSeen] = useState(identity);
  if (seen !== identity) {
    setSeen(identity);
    setName("");
  }
  const toSend = sessionNameToSend(name, props.busy);
  const submit = () => {
    if (toSend !== null) props.onSubmit(toSend);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" || event.repeat || event.nativeEvent.isComposing) return;
    event.preventDefault();
    submit();
  };
  return (
    <Dialog
      open={props.open}
      fullWidth
      maxWidth="xs"
      onClick={stop}
      onClose={() => {
        if (!props.busy) props.onClose();
      }}
    >
      <DialogTitle>{sessionDialogTitle(props.agentTools, props.agentId)}</DialogTitle>
      <DialogContent>
        <TextField
          autoFocus
          fullWidth
          margin="dense"
          label="Session name"
          value={name}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={onKeyDown}
          slotProps={{ htmlInput: { maxLength: SESSION_NAME_MAX_LENGTH } }}
          helperText={`Vantorel stores the generated session ID locally for ${props.projectName}.`}
        />
      </DialogContent>
      <DialogActions>
        <Button disabled={props.busy} onClick={props.onClose}>
          Cancel
        </Button>
        <Button variant="contained" disabled={toSend === null} onClick={submit}>
          Create session
        </Button>
      </DialogActions>
    </Dialog>
  );
}
