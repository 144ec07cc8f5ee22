// The two menus of a row: "More actions" in the actions column, and the Quick Launch panel the
// project cell's button and the row's context menu open. Every entry closes its menu first.

import { useState, type MouseEvent, type ReactNode } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Divider from "@mui/material/Divider";
import IconButton from "@mui/material/IconButton";
import ListItemText from "@mui/material/ListItemText";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import Popover from "@mui/material/Popover";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import FavoriteBorderIcon from "@mui/icons-material/FavoriteBorder";
import ManageSearchOutlinedIcon from "@mui/icons-material/ManageSearchOutlined";
import MoreVertIcon from "@mui/icons-material/MoreVert";
import PushPinOutlinedIcon from "@mui/icons-material/PushPinOutlined";
import RocketLaunchOutlinedIcon from "@mui/icons-material/RocketLaunchOutlined";
import AccountTreeOutlinedIcon from "@mui/icons-material/AccountTreeOutlined";
import PlayArrowOutlinedIcon from "@mui/icons-material/PlayArrowOutlined";
import type { ProjectConfigCommand } from "../../api/types";
import { commandArgvText, projectCommandBlocker, projectCommandKey } from "../../models/effectiveConfig";
import { issueChooserUrl, isEditableTarget } from "../../models/formats";
import type { ProjectRow } from "../../models/inventory";
import {
  archiveEntry,
  checkoutEntry,
  createAppIconEntry,
  deleteEntry,
  openFolderEntry,
  quickLaunchPending,
  trashEntry,
  vscodeEntry,
  favoriteEntry,
  gitSetupMenu,
  inspectChangesEntry,
  issueFormEntry,
  organizeEntry,
  pinEntry,
  quickIssueEntry,
  visibilityEntry,
  type EntryState,
} from "../../models/rowActions";
import type { AgentSessionRecord } from "../../api/types";
import { isAgentLaunchFor, isTodoPendingFor } from "../../models/agents";
import { AgentLaunchMenu } from "../project/AgentMenu";
import { ProjectResourcesMenu } from "../project/ResourceList";
import { TodoOpener } from "../project/TodoOpener";
import AutoAwesomeOutlinedIcon from "@mui/icons-material/AutoAwesomeOutlined";
import CodeOutlinedIcon from "@mui/icons-material/CodeOutlined";
import DownloadOutlinedIcon from "@mui/icons-material/DownloadOutlined";
import FolderOpenOutlinedIcon from "@mui/icons-material/FolderOpenOutlined";
import type { ActionsPanelRequest, ProjectRowContext } from "./rowContext";

function Entry({ state, label, color, onChoose }: { state: EntryState; label: string; color?: "error"; onChoose: () => void }) {
  return (
    <MenuItem disabled={state.disabled} onClick={onChoose} sx={color ? { color: `${color}.main` } : undefined}>
      <ListItemText primary={label} secondary={state.text === "" ? undefined : state.text} slotProps={{ secondary: { sx: { whiteSpace: "normal" } } }} />
    </MenuItem>
  );
}

export function MoreActionsMenu({ context }: { context: ProjectRowContext }) {
  const { row, actions, flags, marks, derived, store } = context;
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const label = `More actions for ${row.name}`;
  const choose = (run: () => void) => () => {
    setAnchor(null);
    run();
  };
  const organize = organizeEntry(flags, derived.metadata, store);
  const entries: ReactNode[] = [<Entry key="organize" label="Organize..." state={organize} onChoose={choose(() => actions.organize(row))} />];
  const repository = row.repo;
  if (repository) {
    const visibility = visibilityEntry(flags, row);
    const archive = archiveEntry(flags, row);
    entries.push(
      <Entry key="github" label="Open on GitHub" state={{ disabled: false, text: repository.url }} onChoose={choose(() => actions.openExternal(repository.url))} />,
      <Entry key="quick-issue" label="Quick issue..." state={quickIssueEntry(flags, row)} onChoose={choose(() => actions.quickIssue(row))} />,
      <Entry key="issue-form" label="Open GitHub issue form" state={issueFormEntry(flags, row)} onChoose={choose(() => actions.openExternal(issueChooserUrl(repository.url)))} />,
      <Divider key="github-separator" />,
      <Entry key="visibility" label={visibility.label} state={visibility} onChoose={choose(() => actions.visibility(repository.name, !repository.isPrivate))} />,
      <Entry key="archive" label={archive.label} state={archive} onChoose={choose(() => actions.archive(repository.name, !repository.isArchived))} />,
    );
  }
  if (row.local || repository) entries.push(<Divider key="destructive-separator" />);
  if (row.local) {
    entries.push(
      <Entry key="trash" label="Move local folder to Trash..." color="error" state={trashEntry(flags, marks, row, derived.protection)} onChoose={choose(() => actions.trash(row))} />,
    );
  }
  if (repository) {
    entries.push(
      <Entry key="delete" label="Delete from GitHub..." color="error" state={deleteEntry(flags, marks, derived.protection)} onChoose={choose(() => actions.deleteRepository(repository.name))} />,
    );
  }
  return (
    <>
      <Tooltip title={label}>
        <IconButton
          size="small"
          aria-label={label}
          aria-haspopup="menu"
          onClick={(event) => {
            event.stopPropagation();
            setAnchor(event.currentTarget);
          }}
          sx={{ opacity: 0.25, "tr:hover &, tr:focus-within &, &:focus-visible": { opacity: 1 } }}
        >
          <MoreVertIcon fontSize="small" />
        </IconButton>
      </Tooltip>
      {anchor && (
        <Menu
          anchorEl={anchor}
          open
          onClose={() => setAnchor(null)}
          onClick={(event) => event.stopPropagation()}
          onContextMenu={(event) => {
            event.stopPropagation();
            if (!isEditableTarget(event.target)) event.preventDefault();
          }}
          anchorOrigin={{ vertical: "bottom", horizontal: "right" }}
          transformOrigin={{ vertical: "top", horizontal: "right" }}
          slotProps={{ paper: { sx: { minWidth: 320, maxWidth: 380 } } }}
        >
          {entries}
        </Menu>
      )}
    </>
  );
}

/** The project cell's button that opens Quick Launch; shown on hover or keyboard focus. */
export function QuickLaunchButton({ context }: { context: ProjectRowContext }) {
  const { row, actions } = context;
  const pending = quickLaunchPending(context.marks, row);
  return (
    <Tooltip title={pending ? "A Quick Launch action is in progress" : "Open project tools"}>
      <IconButton
        size="small"
        aria-label={`Open Quick Launch for ${row.name}`}
        aria-haspopup="dialog"
        onClick={(event: MouseEvent<HTMLElement>) => {
          event.stopPropagation();
          actions.openActionsPanel({ row, title: "Quick Launch", anchorElement: event.currentTarget });
        }}
        sx={{ p: 0.25, opacity: pending ? 1 : 0, transition: "opacity 120ms", "tr:hover &, &:focus-visible": { opacity: 1 }, "& .MuiSvgIcon-root": { fontSize: 16 } }}
      >
        {pending ? <CircularProgress size={14} /> : <RocketLaunchOutlinedIcon />}
      </IconButton>
    </Tooltip>
  );
}

function PanelButton({
  state,
  label,
  icon,
  onClick,
  color,
  running = false,
}: {
  state: EntryState & { label?: string; pending?: boolean };
  label: string;
  icon: ReactNode;
  onClick: () => void;
  color?: "warning";
  running?: boolean;
}) {
  return (
    <Tooltip title={state.text} placement="left">
      <span>
        <Button
          fullWidth
          size="small"
          color={color}
          startIcon={state.pending || running ? <CircularProgress size={16} color="inherit" /> : icon}
          disabled={state.disabled}
          onClick={onClick}
          sx={{ justifyContent: "flex-start" }}
        >
          {label}
        </Button>
      </span>
    </Tooltip>
  );
}

/** The actions panel in its popover, for the row it was opened on. */
export function ActionsPanel({
  request,
  context,
  onClose,
}: {
  request: ActionsPanelRequest;
  context: Pick<ProjectRowContext, "flags" | "marks" | "actions" | "preferencesEnabled" | "pinned" | "favorite" | "store"> & {
    resources: ProjectRowContext["derived"]["metadata"]["resources"];
    sessions: readonly AgentSessionRecord[];
    /** The row's app-icon eligibility reason, or null when eligible. */
    appIconReason: string | null;
    /** The row's configured project commands and the key of the one running, if any. */
    commands: readonly ProjectConfigCommand[];
    projectCommandRunKey: string | null;
  };
  onClose: () => void;
}) {
  const { row, title } = request;
  const { flags, marks, actions } = context;
  const local = row.local ? { rootId: row.local.rootId, folder: row.local.folder } : null;
  const run = (work: () => void) => () => {
    onClose();
    work();
  };
  const pin = pinEntry(context.preferencesEnabled, context.pinned);
  const favorite = favoriteEntry(context.preferencesEnabled, context.favorite);
  const name = title === "Quick Launch" ? `Quick Launch for ${row.name}` : `Project actions for ${row.name}`;
  return (
    <Popover
      open
      onClose={onClose}
      {...(request.anchorElement
        ? { anchorEl: request.anchorElement, anchorOrigin: { vertical: "bottom", horizontal: "left" } as const }
        : { anchorReference: "anchorPosition" as const, anchorPosition: request.anchorPosition })}
      onClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        if (!isEditableTarget(event.target)) event.preventDefault();
      }}
      slotProps={{ paper: { role: "dialog", "aria-label": name, sx: { width: 340, p: 1.5, display: "flex", flexDirection: "column", gap: 0.5 } } }}
    >
      <Typography variant="subtitle2">{title}</Typography>
      <Typography variant="caption" color="text.secondary" noWrap>
        {row.name}
      </Typography>
      <Box sx={{ display: "flex", flexDirection: "column" }}>
        <PanelButton
          state={pin}
          label={pin.label}
          icon={<PushPinOutlinedIcon />}
          onClick={run(() => {
            if (context.preferencesEnabled) actions.togglePinned(row);
          })}
        />
        <PanelButton
          state={favorite}
          label={favorite.label}
          icon={<FavoriteBorderIcon />}
          onClick={run(() => {
            if (context.preferencesEnabled) actions.toggleFavorite(row);
          })}
        />
        <Divider sx={{ my: 0.5 }} />
        {local && (
          <PanelButton state={openFolderEntry(flags, row)} label="Open folder" icon={<FolderOpenOutlinedIcon />} onClick={run(() => actions.openFolder(local))} />
        )}
        {local && (
          <PanelButton state={vscodeEntry(flags, marks, row)} label="Open in Visual Studio Code" icon={<CodeOutlinedIcon />} onClick={run(() => actions.openInVscode(local))} />
        )}
        {row.local?.isGit && (
          <PanelButton state={inspectChangesEntry(flags)} label="Inspect local changes" icon={<ManageSearchOutlinedIcon />} onClick={run(() => actions.inspectChanges(row))} />
        )}
        {local && (
          <PanelButton
            state={createAppIconEntry(context.appIconReason, marks, marks.appIconActiveProjectIds.has(row.id))}
            label="Create App Icon"
            icon={<AutoAwesomeOutlinedIcon />}
            onClick={run(() => actions.createAppIcon(row))}
          />
        )}
        {row.local && (
          <ProjectCommandButtons row={row} commands={context.commands} runKey={context.projectCommandRunKey} flags={flags} onRun={(command) => run(() => actions.runProjectCommand(row, command))()} />
        )}
        {row.status === "github-only" && row.repo && (
          <PanelButton state={checkoutEntry(flags, marks, row)} label="Check out locally" icon={<DownloadOutlinedIcon />} onClick={run(() => actions.checkout(row.repo?.name ?? ""))} />
        )}
        <Divider sx={{ my: 0.5 }} />
        <AgentLaunchMenu
          projectName={row.name}
          local={local}
          agentTools={marks.agentTools}
          sessions={context.sessions}
          busy={marks.agentLaunchKey !== null}
          pending={local !== null && marks.agentLaunchKey !== null && isAgentLaunchFor(marks.agentLaunchKey, local)}
          labeled
          onLaunch={actions.launchAgent}
          onAction={onClose}
        />
        <TodoOpener
          projectName={row.name}
          local={local}
          agentTools={marks.agentTools}
          ready={flags.localActionsReady}
          busy={flags.localMutationBusy || marks.todoLaunchProject !== null}
          pending={isTodoPendingFor(marks.todoLaunchProject, local)}
          onOpen={actions.openTodo}
          labeled
          onAction={onClose}
        />
        <ProjectResourcesMenu
          project={row}
          resources={context.resources}
          disabled={!flags.metadataReady}
          manageDisabled={flags.metadataReadOnly || flags.metadataSaving}
          labeled
          onOpen={(url) => actions.openExternal(url)}
          onManage={(target) => actions.manageResources(target)}
          onAction={onClose}
        />
        <GitSetupMenuButton row={row} flags={flags} onInitialize={run(() => actions.initializeGit(row))} onPublish={(isPrivate) => run(() => actions.publish(row, isPrivate))()} />
      </Box>
    </Popover>
  );
}

function ProjectCommandButtons({
  row,
  commands,
  runKey,
  flags,
  onRun,
}: {
  row: ProjectRow;
  commands: readonly ProjectConfigCommand[];
  runKey: string | null;
  flags: ProjectRowContext["flags"];
  onRun: (command: ProjectConfigCommand) => void;
}) {
  const local = row.local;
  if (!local) return null;
  return (
    <>
      {commands.map((command) => {
        const key = projectCommandKey(local, command);
        const blocker = projectCommandBlocker(
          flags.localActionsReady,
          local.projectConfig?.fingerprint,
          local.directoryIdentity,
          flags.localMutationBusy,
          runKey,
          key,
          command.name,
        );
        return (
          <PanelButton
            key={command.index}
            state={{ disabled: blocker !== null, text: blocker ?? commandArgvText(command) }}
            label={command.name}
            icon={<PlayArrowOutlinedIcon />}
            color={command.destructive ? "warning" : undefined}
            running={runKey === key}
            onClick={() => onRun(command)}
          />
        );
      })}
    </>
  );
}

function GitSetupMenuButton({
  row,
  flags,
  onInitialize,
  onPublish,
}: {
  row: ProjectRow;
  flags: ProjectRowContext["flags"];
  onInitialize: () => void;
  onPublish: (isPrivate: boolean) => void;
}) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const menu = gitSetupMenu(flags, row);
  if (menu === null) return null;
  const choose = (work: () => void) => () => {
    setAnchor(null);
    work();
  };
  const entries: ReactNode[] = [];
  if (menu.initialize) {
    entries.push(<Entry key="initialize" label="Initialize Git repository" state={menu.initialize} onChoose={choose(onInitialize)} />);
  }
  if (menu.initialize && menu.publish) entries.push(<Divider key="separator" />);
  if (menu.publish) {
    const publish = menu.publish;
    entries.push(
      ...([true, false] as const).map((isPrivate) => (
        <Entry
          key={isPrivate ? "private" : "public"}
          label={`Publish as ${isPrivate ? "private" : "public"} repository…`}
          state={publish}
          onChoose={choose(() => onPublish(isPrivate))}
        />
      )),
    );
  }
  return (
    <>
      <Tooltip title={menu.tooltip} placement="left">
        <span>
          <Button
            fullWidth
            size="small"
            color="warning"
            aria-label={`Git actions for ${row.name}`}
            aria-haspopup="menu"
            startIcon={<AccountTreeOutlinedIcon />}
            disabled={menu.disabled}
            onClick={(event) => setAnchor(event.currentTarget)}
            sx={{ justifyContent: "flex-start" }}
          >
            Git setup
          </Button>
        </span>
      </Tooltip>
      {anchor && (
        <Menu anchorEl={anchor} open onClose={() => setAnchor(null)} slotProps={{ paper: { sx: { minWidth: 300 } } }}>
          {entries}
        </Menu>
      )}
    </>
  );
}
